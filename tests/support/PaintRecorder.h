/*
 * Turns painting into a list of texts by pairing a paint device with an engine that drops shapes
 * and images. QPainter fetches the engine from the device, sends it state changes and text items,
 * and the engine appends each text to the device's list at its transformed position. Recordings
 * add up over several paints until clear() is called.
 */
#pragma once

// A paint device that keeps the texts drawn on it, with where they were
// drawn, and nothing else: what a layer paints can be read as words instead
// of guessed from pixels. Paint a widget into it with QWidget::render() or
// hand a layer's own paint function a QPainter on it.

#include <QFont>
#include <QPaintDevice>
#include <QSize>
#include <QTransform>
#include <QPaintEngine>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QTextItem>

#include <memory>
#include <vector>

namespace velmora::test {

class PaintRecorder : public QPaintDevice {
public:
    struct Text {
        QString text;
        QPointF at;  // the baseline's start, in device coordinates
        QFont font;
    };

    // The engine only stores the device pointer here, so passing `this` during construction does
    // no harm.
    explicit PaintRecorder(QSize size) : size_(size), engine_(std::make_unique<Engine>(this)) {}
    ~PaintRecorder() override = default;

    const std::vector<Text>& texts() const { return texts_; }
    QStringList words() const {
        QStringList out;
        for (const Text& t : texts_) out << t.text;
        return out;
    }
    // Matches a whole text item: a drawn "NQ 5" is not found by asking for "NQ".
    bool drew(const QString& text) const { return words().contains(text); }
    void clear() { texts_.clear(); }

    QPaintEngine* paintEngine() const override { return engine_.get(); }

protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth: return size_.width();
        case PdmHeight: return size_.height();
        // Millimetres at 96 dots per inch, in whole numbers: 25.4 / 96 is 254 / 960, so 960 pixels
        // give 254 mm.
        case PdmWidthMM: return size_.width() * 254 / 960;
        case PdmHeightMM: return size_.height() * 254 / 960;
        case PdmNumColors: return 0x7fffffff;
        case PdmDepth: return 32;
        // A fixed density makes point sizes come out alike on any screen: 12 points are 16 pixels.
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    class Engine : public QPaintEngine {
    public:
        // Claims every feature so that QPainter passes text on as text instead of emulating what
        // the engine lacks with shapes or images.
        explicit Engine(PaintRecorder* device) : QPaintEngine(AllFeatures), device_(device) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState& state) override {
            // State comes as changes only, so the transform is read when flagged and kept for the
            // texts that follow.
            if (state.state() & DirtyTransform) transform_ = state.transform();
        }
        void drawTextItem(const QPointF& p, const QTextItem& item) override {
            // The point arrives in the painter's coordinates. Under a shift of (10, 20), a text at
            // (5, 15) is kept at (15, 35).
            device_->texts_.push_back({item.text(), transform_.map(p), item.font()});
        }
        // Text already rendered into a pixmap or image ends here too and is not recorded.
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
        void drawRects(const QRectF*, int) override {}
        void drawRects(const QRect*, int) override {}
        void drawLines(const QLineF*, int) override {}
        void drawLines(const QLine*, int) override {}
        void drawEllipse(const QRectF&) override {}
        void drawPoints(const QPointF*, int) override {}
        Type type() const override { return User; }

    private:
        PaintRecorder* device_;
        QTransform transform_;
    };

    QSize size_;
    // Declared before engine_, so the list outlives the engine that appends to it.
    std::vector<Text> texts_;
    std::unique_ptr<Engine> engine_;
};

}  // namespace velmora::test
