#pragma once

// The bar-close countdown tag the chart overlay puts at the last close: a
// small left-pointing arrow and a 38 × 16 pill with the minutes and seconds
// left in the current bar, or "--:--" while the instrument's market is shut.
// Its text has its own one-second timer (from the next whole second) and
// repaints only itself, so the overlay is not redrawn for it. Main thread only.

#include <QColor>
#include <QPainterPath>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>

namespace velmora {

// The tag's point: a triangle whose tip is the middle of the left edge.
class LeftArrow {
public:
    LeftArrow() = delete;
    static QPainterPath path(const QRectF& r);
};

// The pill's text: counts down on its own timer.
class CountdownTextView : public QWidget {
    Q_OBJECT

public:
    struct Clock {
        std::function<double()> now;  // epoch seconds with fraction; system clock when empty
        // Whether the market of that kind is open at a whole second;
        // SessionTime::marketOpen when empty.
        std::function<bool(std::int64_t, bool isStock)> marketOpen;
    };

    explicit CountdownTextView(QWidget* parent = nullptr, Clock clock = {});

    // Each setting re-reads the time at once, as the host's update does.
    void configure(std::int64_t bucket, const QColor& fg, bool isStock);
    // The pill's colour under the text: an opaque one lets the text repaint
    // without waking the views below it.
    void setBackground(const QColor& bg);
    void tick();

    const QString& text() const { return text_; }
    std::int64_t bucket() const { return bucket_; }
    bool isStock() const { return isStock_; }
    int textChanges() const { return textChanges_; }

    // "%02d:%02d" of the whole seconds left in the bar of `bucket` seconds
    // (below 1 counts as 1) that holds t; bars line up with multiples of the
    // bucket since 1970.
    static QString countdownText(double t, std::int64_t bucket);
    static inline const QString kShut = QStringLiteral("--:--");
    static constexpr double kFontSize = 11;
    static constexpr double kTextHeight = 13;
    static constexpr double kRaise = 2.5;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double now() const;
    void startTimer();
    void setText(const QString& text);

    Clock clock_;
    QTimer timer_;
    QString text_;
    QColor fg_ = Qt::white;
    QColor bg_ = Qt::transparent;
    std::int64_t bucket_ = 60;
    bool isStock_ = false;
    int textChanges_ = 0;
};

class CountdownPill : public QWidget {
    Q_OBJECT

public:
    CountdownPill(std::int64_t bucket, QColor bg, QColor fg, bool isStock, QWidget* parent = nullptr,
                  CountdownTextView::Clock clock = {});

    // The host's rebuild: new settings reach the text at once.
    void update(std::int64_t bucket, QColor bg, QColor fg, bool isStock);
    CountdownTextView* textView() const { return text_; }

    static constexpr double kArrowW = 5;
    static constexpr double kArrowH = 10;
    static constexpr double kPillW = 38;
    static constexpr double kPillH = 16;
    static constexpr double kRadius = 3;
    // The text view sits inside the pill's straight middle, clear of the
    // rounded corners.
    static constexpr double kTextInset = kRadius;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor bg_;
    CountdownTextView* text_;
};

}  // namespace velmora
