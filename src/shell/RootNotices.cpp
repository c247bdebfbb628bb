/*
 * Builds three notices inside a host window and keeps them in step with two sources, either of
 * which may be missing. A signal from a source leads to refresh(), which reads both again, sets
 * texts and visibility, then lays out and raises the notices. An event filter on the host repeats
 * the layout on a resize and the raising when a child is added. The OK and ✕ buttons hide nothing
 * themselves: they call the source, and its signal brings the change back through refresh().
 */
#include "shell/RootNotices.h"

#include "cloud/Announcements.h"
#include "cloud/CloudHttp.h"
#include "cloud/UpdateChecker.h"
#include "shell/Fonts.h"
#include "shell/RoundedBox.h"
#include "shell/Theme.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora {

namespace {

QColor amber() { return QColor::fromRgbF(1.0f, 0.76f, 0.03f); }

// With the format fixed to plain text, "<b>Hi</b>" shows its tags; QLabel's default would guess
// and render them. The colour goes into WindowText, the palette role a label draws its text with.
QLabel* plainLabel(QWidget* parent, const QFont& font, const QColor& color) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    return label;
}

// A plain button: its text on an optional rounded fill, padded.
class PillButton : public QAbstractButton {
public:
    struct Look {
        QFont font;
        QColor text;
        // None draws the text alone, and then the radius has no effect and a press shows no darker
        // shade.
        std::optional<QColor> fill;
        QMargins padding;
        double radius = 0;
    };

    PillButton(const QString& text, Look look, QWidget* parent)
        : QAbstractButton(parent), look_(std::move(look)) {
        setText(text);
        setFont(look_.font);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // The padding is added around the text's size: QMargins(26, 7, 26, 7) makes the button 52
    // wider and 14 higher than its text. The fixed size policy keeps layouts from stretching it.
    QSize sizeHint() const override {
        const QFontMetrics fm(look_.font);
        return QSize(fm.horizontalAdvance(text()), fm.height()).grownBy(look_.padding);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (look_.fill) {
            p.setPen(Qt::NoPen);
            p.setBrush(isDown() ? look_.fill->darker(115) : *look_.fill);
            p.drawRoundedRect(QRectF(rect()), look_.radius, look_.radius);
        }
        p.setFont(look_.font);
        p.setPen(look_.text);
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    Look look_;
};

// Dims the whole window and takes every click that is not the card's.
class AnnouncementLayer : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), Color::black(0.6));
    }
    // A mouse event arrives accepted and these empty bodies leave it so, which ends it here.
    // QWidget's own handlers would ignore it and pass it on to the host.
    void mousePressEvent(QMouseEvent*) override {}
    void mouseReleaseEvent(QMouseEvent*) override {}
    void mouseDoubleClickEvent(QMouseEvent*) override {}
    void wheelEvent(QWheelEvent*) override {}
};

class UpdateBanner : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor edge = Color::vlmGreen();
        edge.setAlphaF(0.5f);
        p.setPen(QPen(edge, 1));
        p.setBrush(Color::grey(0.07));
        // The outline is 1 wide and centred on the rectangle's edge, so the half-point inset keeps
        // all of it inside the widget instead of clipping its outer half.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

}  // namespace

RootNotices::RootNotices(QWidget& host, Announcements* announcements, UpdateChecker* updater)
    : QObject(&host), host_(host), announcements_(announcements), updater_(updater) {
    maintenance_ = plainLabel(&host, Font::saira(13), Color::black());
    maintenance_->setObjectName(QStringLiteral("maintenanceBanner"));
    maintenance_->setWordWrap(true);
    maintenance_->setAlignment(Qt::AlignCenter);
    maintenance_->setContentsMargins(16, 6, 16, 6);
    // Without this the label would not paint its Window colour, and the amber set below would not
    // show.
    maintenance_->setAutoFillBackground(true);
    QPalette amberPalette = maintenance_->palette();
    amberPalette.setColor(QPalette::Window, amber());
    maintenance_->setPalette(amberPalette);

    layer_ = new AnnouncementLayer(&host);
    layer_->setObjectName(QStringLiteral("announcementLayer"));
    // The card is a child of the layer, so it shows and hides with it, and its position is
    // relative to the layer.
    card_ = new RoundedBox({Color::grey(0.07), Color::grey(0.2), 12}, layer_);
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(26, 26, 26, 26);
    column->setSpacing(14);
    title_ = plainLabel(card_, Font::saira(17, Font::Weight::semibold), Color::white());
    title_->setWordWrap(true);
    title_->setAlignment(Qt::AlignCenter);
    message_ = plainLabel(card_, Font::saira(13), Color::grey(0.8));
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignCenter);
    ok_ = new PillButton(QStringLiteral("OK"),
                         {Font::saira(13, Font::Weight::semibold), Color::black(),
                          Color::vlmGreen(), QMargins(26, 7, 26, 7), 7},
                         card_);
    column->addWidget(title_);
    column->addWidget(message_);
    column->addWidget(ok_, 0, Qt::AlignHCenter);
    connect(ok_, &QAbstractButton::clicked, this, [this] {
        // The source is held by a QPointer and may be gone by the time of the click.
        if (announcements_) announcements_->dismissAnnouncement();
    });

    update_ = new UpdateBanner(&host);
    update_->setObjectName(QStringLiteral("updateBanner"));
    auto* row = new QHBoxLayout(update_);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(12);
    updateText_ = plainLabel(update_, Font::saira(13), Color::white());
    download_ = new PillButton(QStringLiteral("Download"),
                               {Font::saira(12, Font::Weight::semibold), Color::black(),
                                Color::vlmGreen(), QMargins(12, 4, 12, 4), 5},
                               update_);
    dismiss_ = new PillButton(QStringLiteral("✕"),
                              {Font::saira(12), Color::grey(0.6), std::nullopt, QMargins(), 0},
                              update_);
    row->addWidget(updateText_, 0, Qt::AlignVCenter);
    row->addWidget(download_, 0, Qt::AlignVCenter);
    row->addWidget(dismiss_, 0, Qt::AlignVCenter);
    connect(download_, &QAbstractButton::clicked, this, &RootNotices::openDownload);
    connect(dismiss_, &QAbstractButton::clicked, this, [this] {
        if (updater_) updater_->clearAvailable();
    });

    if (announcements_) {
        connect(announcements_, &Announcements::maintenanceChanged, this, &RootNotices::refresh);
        connect(announcements_, &Announcements::announcementChanged, this, &RootNotices::refresh);
    }
    if (updater_) connect(updater_, &UpdateChecker::availableChanged, this, &RootNotices::refresh);

    // Installed only after the notices are made: they are children of the host too, and an earlier
    // filter would run raiseNotices() on their ChildAdded events while some members were still
    // null.
    host.installEventFilter(this);
    // Shows what the sources already hold, without waiting for their next signal.
    refresh();
}

RootNotices::~RootNotices() = default;

std::optional<QUrl> RootNotices::downloadLink(const QString& text) {
    // Strict mode leaves the URL invalid when the text is malformed, where the default tolerant
    // mode would try to repair it.
    const QUrl url(text, QUrl::StrictMode);
    if (!CloudHttp::isOfferableLink(url)) return std::nullopt;
    return url;
}

bool RootNotices::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &host_) {
        switch (event->type()) {
        case QEvent::Resize:
            layoutNotices();
            break;
        case QEvent::ChildAdded:
            // A stage view made after the notices would cover them.
            raiseNotices();
            break;
        default:
            break;
        }
    }
    // The host still handles its own event; the filter only reacts to it.
    return QObject::eventFilter(watched, event);
}

void RootNotices::refresh() {
    const std::optional<QString> maintenance =
        announcements_ ? announcements_->maintenance() : std::nullopt;
    maintenance_->setText(maintenance.value_or(QString()));
    // Presence decides, not the text: an empty message still shows the banner, and only none hides
    // it.
    maintenance_->setVisible(maintenance.has_value());

    const std::optional<Announcements::Alert> alert =
        announcements_ ? announcements_->announcement() : std::nullopt;
    if (alert) {
        title_->setText(alert->title);
        message_->setText(alert->message);
    }
    // When the alert goes, the old texts stay in the labels, hidden with the layer.
    layer_->setVisible(alert.has_value());

    const std::optional<UpdateChecker::Info> offer =
        updater_ ? updater_->available() : std::nullopt;
    if (offer)
        updateText_->setText(QStringLiteral("Velmora ") + offer->version +
                             QStringLiteral(" is available"));
    update_->setVisible(offer.has_value());

    // Comes after the texts are set, because the heights and the update banner's width are worked
    // out from them.
    layoutNotices();
    raiseNotices();
}

void RootNotices::layoutNotices() {
    const int w = host_.width();
    const int h = host_.height();

    // An empty notice still shows as an empty strip one line high.
    const int lineHeight = QFontMetrics(maintenance_->font()).height() + 12;
    // The 12 in lineHeight equals the label's margins of 6 above and 6 below: a font 16 high gives
    // a strip of at least 28, and text that wraps makes it higher.
    maintenance_->setGeometry(0, 0, w, std::max(maintenance_->heightForWidth(w), lineHeight));

    layer_->setGeometry(0, 0, w, h);
    // In a window 1000 wide the card is 420 wide at x 290; in one 300 wide it fills the width at x
    // 0. The height is measured for that final width, as the text wraps to it, and is cut to the
    // window's.
    const int cardW = std::min(kCardMaxWidth, w);
    const int cardH = std::min(card_->heightForWidth(cardW), h);
    card_->setGeometry((w - cardW) / 2, (h - cardH) / 2, cardW, cardH);

    update_->adjustSize();
    // An offer that wants 500 in a window 400 wide gets 400 at x 0, so its left edge never falls
    // outside the window.
    const QSize banner = update_->sizeHint().boundedTo(QSize(w, h));
    update_->setGeometry((w - banner.width()) / 2, kUpdateBannerTop, banner.width(),
                         banner.height());
}

// Each raise() puts its widget above the ones before, so the order of these calls is the stacking
// order. With the update offer last, its buttons can still be clicked while an announcement blocks
// the rest.
void RootNotices::raiseNotices() {
    maintenance_->raise();
    layer_->raise();
    update_->raise();
}

void RootNotices::openDownload() {
    // The offer is read again at the click, since it may have been withdrawn. A link that
    // downloadLink() turns down opens nothing, and the banner stays.
    if (!updater_ || !updater_->available()) return;
    if (const std::optional<QUrl> url = downloadLink(updater_->available()->url))
        QDesktopServices::openUrl(*url);
}

}  // namespace velmora
