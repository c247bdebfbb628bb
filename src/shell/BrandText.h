#pragma once

// The product wordmark: "Vel" in white and "mora" in the accent green, filled
// and stroked a little heavier, Saira 27 with 1.7 of letter spacing (the
// system font when Saira is missing). BrandMark is the same wordmark
// stretched upwards, half transparent, on a dark rounded plate; the pane lays
// it over the oscillator strip. Neither takes the mouse. Both are drawn once
// per size and pixel ratio and then copied. Main thread only.

#include "shell/CachedPicture.h"

#include <QFont>
#include <QWidget>

class QPainter;

namespace velmora {

class BrandText : public QWidget {
    Q_OBJECT

public:
    explicit BrandText(QWidget* parent = nullptr);

    static constexpr double kSize = 27;
    static constexpr double kKerning = 1.7;
    // The stroke of the second run: 5 % of the font size.
    static constexpr double kStrokeFraction = 0.05;

    static QFont font();
    // The wordmark's natural size.
    static QSizeF naturalSize();
    // Draws the two runs with the top left of the wordmark at the origin.
    static void paintWordmark(QPainter& p);

    QSize sizeHint() const override;
    const CachedPicture& picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    CachedPicture picture_;
};

class BrandMark : public QWidget {
    Q_OBJECT

public:
    explicit BrandMark(QWidget* parent = nullptr);

    static constexpr double kScaleY = 1.12;
    static constexpr double kOpacity = 0.5;
    static constexpr double kPadX = 7;
    static constexpr double kRadius = 8;
    static constexpr double kPlateAlpha = 0.7;

    QSize sizeHint() const override;
    const CachedPicture& picture() const { return picture_; }
    // The plate and the wordmark over an area of `size` at the origin.
    static void paintMark(QPainter& p, QSizeF size);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    CachedPicture picture_;
};

}  // namespace velmora
