/*
 * Builds and runs the signed-out screen: a painted picture that takes the spare width, beside a
 * fixed column holding the wordmark, the form and a footer. The constructor creates the widgets
 * and wires both Return in a field and a click on the button to submit(). That reads the fields,
 * stores or forgets the address and hands the sign-in to the model. The way back is the model's
 * sessionChanged signal, which runs refresh(); it works out the button and the error text anew
 * from the model and the fields, so the view keeps no sign-in state of its own.
 */
#include "shell/LoginView.h"

#include "shell/Fonts.h"
#include "shell/Theme.h"
#include "state/AppModel.h"

#include <QCheckBox>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#ifndef VELMORA_EMAIL_PLACEHOLDER
// A build may define this and the domain below itself; each must be a string literal, because
// QStringLiteral is wrapped around it.
#define VELMORA_EMAIL_PLACEHOLDER "you@example.com"
#endif
#ifndef VELMORA_SITE_DOMAIN
#define VELMORA_SITE_DOMAIN "velmora.app"
#endif

namespace velmora {

namespace {

// Writes a colour in the form style sheets read, alpha as a fraction with three decimals: opaque
// black becomes rgba(0,0,0,1.000).
QString css(const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alphaF(), 0, 'f', 3);
}

// "Vel" light and white, "mora" semibold and green, on one baseline.
class Wordmark : public QWidget {
public:
    // The size is fixed from the same two fonts paintEvent() draws with, so a change to one must
    // be made in the other. Widths are rounded up and 2 is added, as painting starts at x = 1:
    // advances of 50.3 and 70.4 give 121 + 2 = 123.
    explicit Wordmark(QWidget* parent) : QWidget(parent) {
        const QFontMetricsF a(Font::saira(34, Font::Weight::light));
        const QFontMetricsF b(Font::saira(34, Font::Weight::semibold));
        setFixedSize(int(std::ceil(a.horizontalAdvance(QStringLiteral("Vel")) +
                                   b.horizontalAdvance(QStringLiteral("mora")))) +
                         2,
                     int(std::ceil(std::max(a.height(), b.height()))));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        const QFont light = Font::saira(34, Font::Weight::light);
        const QFont bold = Font::saira(34, Font::Weight::semibold);
        // The larger of the two ascents, so that neither weight is cut at the top while both share
        // the line.
        const double baseline = std::max(QFontMetricsF(light).ascent(), QFontMetricsF(bold).ascent());
        p.setFont(light);
        p.setPen(Color::white());
        p.drawText(QPointF(1, baseline), QStringLiteral("Vel"));
        const double x = 1 + QFontMetricsF(light).horizontalAdvance(QStringLiteral("Vel"));
        p.setFont(bold);
        p.setPen(Color::vlmGreen());
        p.drawText(QPointF(x, baseline), QStringLiteral("mora"));
    }
};

// The format is set before the text, so that tags in it show as typed instead of being guessed to
// be rich text. The parent owns the label.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

QString fieldStyle() {
    return QStringLiteral(
               "QLineEdit { background: %1; color: white; border: 1px solid %2;"
               " border-radius: 8px; padding: 11px; selection-background-color: %3; }")
        .arg(css(Color::vlmBG()), css(Color::systemGray(0.4)), css(Color::vlmGreen().darker(160)));
}

}  // namespace

// ---------------------------------------------------------------- hero art

LoginHeroArt::LoginHeroArt(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

const QPixmap& LoginHeroArt::hero() {
    // Loaded at the first call and shared by all instances. A QPixmap needs the GUI application to
    // exist, so nothing may call this during static initialisation.
    static const QPixmap picture(QStringLiteral(":/login-hero.jpg"));
    return picture;
}

void LoginHeroArt::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF area = rect();
    // Stays visible as the background when there is no picture; the shade and the two lines of
    // text are drawn either way.
    p.fillRect(area, Qt::black);
    if (const QPixmap& pic = hero(); !pic.isNull() && pic.width() > 0 && pic.height() > 0) {
        // Fill the area, keeping the aspect ratio; the overflow is clipped.
        const double scale = std::max(area.width() / pic.width(), area.height() / pic.height());
        // The larger ratio was taken, so one side fits exactly and the other may overhang. A
        // 1600x900 picture in an 800x900 area has ratios 0.5 and 1, is drawn at 1600x900 and,
        // being centred, loses 400 on the left and on the right.
        const QSizeF size(pic.width() * scale, pic.height() * scale);
        p.save();
        p.setClipRect(area);
        p.drawPixmap(QRectF(area.center() - QPointF(size.width() / 2, size.height() / 2), size),
                     pic, pic.rect());
        p.restore();
    }
    // Darkens the top, behind the text, and more lightly the bottom. In an area 900 high the black
    // fades out by 300, is absent until 600 and then rises to 0.35. It goes over the picture but
    // under the text, which keeps its full brightness.
    QLinearGradient shade(area.topLeft(), area.bottomLeft());
    shade.setColorAt(0.0, Color::black(0.78));
    shade.setColorAt(1.0 / 3.0, Qt::transparent);
    shade.setColorAt(2.0 / 3.0, Qt::transparent);
    shade.setColorAt(1.0, Color::black(0.35));
    p.fillRect(area, shade);

    const QFont top = Font::saira(26, Font::Weight::semibold);
    const QFont bottom = Font::saira(26, Font::Weight::light);
    const QFontMetricsF mt(top);
    const QFontMetricsF mb(bottom);
    const QString first = QStringLiteral("The edge you're missing");
    const QString second = QStringLiteral("to beat the market");
    // drawText() takes the baseline, so the ascent is added to the top margin of 40.
    double y = 40 + mt.ascent();
    p.setFont(top);
    p.setPen(Color::white());
    p.drawText(QPointF((area.width() - mt.horizontalAdvance(first)) / 2, y), first);
    // The second line sits 4 closer than its line box would put it.
    y += mt.descent() - 4 + mb.ascent();
    p.setFont(bottom);
    p.setPen(Color::vlmGreen());
    p.drawText(QPointF((area.width() - mb.horizontalAdvance(second)) / 2, y), second);
}

// ---------------------------------------------------------------- login view

LoginView::LoginView(AppModel& model, QWidget* parent) : QWidget(parent), model_(&model) {
    setAttribute(Qt::WA_StyledBackground, true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new LoginHeroArt(this), 1);

    auto* column = new QWidget(this);
    column->setFixedWidth(420);
    // Without this the palette's Window colour set below would not be painted.
    column->setAutoFillBackground(true);
    QPalette pal = column->palette();
    pal.setColor(QPalette::Window, Color::vlmPanel());
    column->setPalette(pal);
    row->addWidget(column);

    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    // This stretch and the equal one after the form share the spare height, which centres the
    // block above the footer.
    stack->addStretch(1);
    stack->addWidget(new Wordmark(column), 0, Qt::AlignHCenter);
    auto* subtitle = plainLabel(QStringLiteral("Real-time Gamma Exposure for Futures"),
                                Font::saira(13), Color::systemGray(), column);
    // Adds to the layout's spacing: the form starts 16 + 14 = 30 below the subtitle's text.
    subtitle->setContentsMargins(0, 0, 0, 14);
    stack->addWidget(subtitle, 0, Qt::AlignHCenter);

    auto* form = new QWidget(column);
    form->setFixedWidth(300);
    auto* fields = new QVBoxLayout(form);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(12);

    email_ = new QLineEdit(form);
    email_->setPlaceholderText(QStringLiteral(VELMORA_EMAIL_PLACEHOLDER));
    password_ = new QLineEdit(form);
    password_->setEchoMode(QLineEdit::Password);
    password_->setPlaceholderText(QStringLiteral("Password"));
    for (QLineEdit* field : {email_, password_}) {
        field->setFont(Font::saira(13));
        field->setStyleSheet(fieldStyle());
        field->setFrame(false);
        fields->addWidget(field);
        // Return reaches submit() even while the button is disabled, which is why submit() repeats
        // the button's checks.
        connect(field, &QLineEdit::returnPressed, this, &LoginView::submit);
        connect(field, &QLineEdit::textChanged, this, &LoginView::refresh);
    }

    remember_ = new QCheckBox(QStringLiteral("Remember me"), form);
    remember_->setFont(Font::saira(12));
    // Ticked in every new view, whether or not an address is stored, so clearing it does not carry
    // over to the next one.
    remember_->setChecked(true);
    remember_->setStyleSheet(QStringLiteral("QCheckBox { color: %1; }").arg(css(Color::systemGray())));
    fields->addWidget(remember_);

    // Verbatim: the service's message is shown as plain text, never markup.
    error_ = plainLabel(QString(), Font::saira(12), Color::vlmRed(), form);
    error_->setWordWrap(true);
    error_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    fields->addWidget(error_);

    connect_ = new QPushButton(form);
    connect_->setFont(Font::saira(14, Font::Weight::semibold));
    connect_->setDefault(true);
    connect_->setCursor(Qt::PointingHandCursor);
    connect_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: black; border: none;"
                       " border-radius: 8px; padding: 12px; }"
                       "QPushButton:disabled { background: %2; color: rgba(0,0,0,0.6); }")
            .arg(css(Color::vlmGreen()), css(QColor::fromRgbF(0.0f, 1.0f, 0.533f, 0.45f))));
    connect(connect_, &QPushButton::clicked, this, &LoginView::submit);
    fields->addWidget(connect_);
    stack->addWidget(form, 0, Qt::AlignHCenter);

    stack->addStretch(1);
    auto* footer = plainLabel(QStringLiteral(VELMORA_SITE_DOMAIN), Font::saira(11),
                              Color::translucentWhite(0.35), column);
    footer->setContentsMargins(0, 6, 0, 26);
    stack->addWidget(footer, 0, Qt::AlignHCenter);

    // The remembered address, when there is one.
    const QString last = model.userDefaults().value(kLastEmailKey).toString();
    if (!last.isEmpty()) {
        // Fires textChanged and so refresh(), which uses the button and the error label; this must
        // stay below their creation.
        email_->setText(last);
        remember_->setChecked(true);
    }

    connect(&model, &AppModel::sessionChanged, this, &LoginView::refresh);
    // Gives the button its first caption and enabled state, and hides the empty error label.
    refresh();
}

void LoginView::refresh() {
    // The guarded pointer turns null if the model is destroyed first.
    if (!model_) return;
    const bool busy = model_->signingIn();
    connect_->setText(busy ? QStringLiteral("Connecting…") : QStringLiteral("Connect"));
    connect_->setEnabled(!busy && !email_->text().isEmpty() && !password_->text().isEmpty());
    const std::optional<QString>& err = model_->authError();
    // A hidden label takes no room in the layout, so the button moves up when there is no error.
    error_->setVisible(err.has_value());
    error_->setText(err.value_or(QString()));
}

void LoginView::submit() {
    if (!model_) return;
    // Nothing is trimmed: an address of blanks is an address.
    const QString email = email_->text();
    const QString password = password_->text();
    // A second Return while a sign-in is running ends here, before the stored address is touched.
    if (email.isEmpty() || password.isEmpty() || model_->signingIn()) return;
    const bool remember = remember_->isChecked();
    QSettings& defaults = model_->userDefaults();
    // Written before the outcome is known, so a failed sign-in still leaves the address
    // remembered. With the box clear, an address stored earlier is removed as well.
    if (remember) defaults.setValue(kLastEmailKey, email);
    else defaults.remove(kLastEmailKey);
    model_->signIn(email, password, remember);
}

}  // namespace velmora
