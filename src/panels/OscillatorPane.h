#pragma once
// The strip under the chart: six oscillator series bar for bar with the
// candles above, on a fixed -150..+150 scale, with grid, scale labels, value
// pills and a legend. It keeps nothing between passes and takes no input;
// model or viewport changes schedule one repaint per event-loop turn.
#include "feed/Records.h"
#include "state/AppModel.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <span>

class QPainter;

namespace velmora {

class OscillatorPane : public QWidget {
    Q_OBJECT
public:
    static const QColor cNQ;
    static const QColor cES;
    static const QColor cVIX;
    static const QColor cCALL;
    static const QColor cPUT;
    static const QColor cNET;

    // What one pass draws; the spans must outlive the pass.
    struct Inputs {
        const OscLines* lines = nullptr;
        std::span<const Candle> candles;
        Viewport vp;
        int timeframe = 1;
        // NQ, ES, VIX, CALL, PUT, NET
        std::array<bool, 6> show{true, true, true, true, true, true};
        QString primaryTitle = QStringLiteral("NQ");
        bool single = false;
    };

    explicit OscillatorPane(AppModel& model, QWidget* parent = nullptr);

    // One full pass on a W x H canvas, background included.
    static void paintPass(QPainter& p, const Inputs& in, double W, double H);

    Inputs inputs() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void schedule();

    QPointer<AppModel> model_;
    bool scheduled_ = false;
};

}  // namespace velmora
