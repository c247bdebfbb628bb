// velmora-login-hero: makes the login screen's picture from a screenshot of
// the program's own chart (./run.sh --screenshot, or the whole-program test's
// app-run-first.png): the chart area below the toolbar, darkened toward the
// left and bottom so that the tagline and the form read over it, scaled and
// saved as a compact JPEG.
//
//   velmora-login-hero SCREENSHOT.png OUT.jpg [x,y,w,h of the chart area]

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: velmora-login-hero SCREENSHOT.png OUT.jpg [x,y,w,h]\n");
        return 2;
    }
    const QImage shot(QString::fromLocal8Bit(argv[1]));
    if (shot.isNull()) {
        std::fprintf(stderr, "velmora-login-hero: cannot read %s\n", argv[1]);
        return 1;
    }
    // The chart below the toolbar, or the part named.
    QRect chart(0, 40, shot.width(), shot.height() - 40);
    if (argc > 3) {
        const QStringList v = QString::fromLocal8Bit(argv[3]).split(u',');
        if (v.size() == 4) chart = QRect(v[0].toInt(), v[1].toInt(), v[2].toInt(), v[3].toInt());
    }
    chart = chart.intersected(shot.rect());
    QImage art = shot.copy(chart)
                     .convertToFormat(QImage::Format_RGB32)
                     .scaled(1200, 800, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    art = art.copy((art.width() - 1200) / 2, (art.height() - 800) / 2, 1200, 800);

    QPainter p(&art);
    // Dark overall, darkest at the edges: a picture behind text.
    p.fillRect(art.rect(), QColor(0, 0, 0, 115));
    QRadialGradient vignette(QPointF(art.width() * 0.62, art.height() * 0.45), art.width() * 0.75);
    vignette.setColorAt(0.0, QColor(0, 0, 0, 0));
    vignette.setColorAt(1.0, QColor(0, 0, 0, 200));
    p.fillRect(art.rect(), vignette);
    QLinearGradient floor(0, art.height() * 0.55, 0, art.height());
    floor.setColorAt(0.0, QColor(0, 0, 0, 0));
    floor.setColorAt(1.0, QColor(0, 0, 0, 150));
    p.fillRect(art.rect(), floor);
    p.end();

    if (!art.save(QString::fromLocal8Bit(argv[2]), "JPG", 72)) {
        std::fprintf(stderr, "velmora-login-hero: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
