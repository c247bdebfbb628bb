/*
 * A card of fixed width that shows the user's profile and offers a password reset and a logout.
 * Its state is `info_`, `error_` and the two reset flags: body() derives from them whether to show
 * loading, failure or the profile, and refresh() carries that into the widgets and fits the
 * height. Code that changes one of these fields must call refresh() afterwards. The first show
 * starts load(); its answer and that of sendReset() arrive in callbacks that set the fields and
 * refresh. Each use of `model_` checks it first.
 */
#include "settings/AccountPanel.h"

#include "cloud/FirebaseRESTAuth.h"
#include "settings/GlyphView.h"
#include "settings/PanelLabel.h"
#include "settings/Spinner.h"
#include "settings/ValueLabel.h"
#include "shell/Fonts.h"
#include "shell/Theme.h"
#include "state/AppModel.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace velmora {

namespace {

constexpr int kPadding = 16;
constexpr int kSpacing = 14;
constexpr int kRowSpacing = 6;
constexpr int kLabelWidth = 96;
constexpr int kButtonSpacing = 8;
constexpr double kRadius = 8;

// The locale's date of middling length ("Jan 6, 2025", "06.01.2025" style
// locales keep their order): its long pattern without the weekday and with
// the month's short name.
QString mediumDate(const QDate& date) {
    const QLocale locale;
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    // US English "dddd, MMMM d, yyyy" loses "dddd, " here and becomes "MMM d, yyyy" below; German
    // "dddd, d. MMMM yyyy" ends as "d. MMM yyyy". The single "d" of the day stays, as only four in
    // a row match.
    pattern.remove(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*")));
    pattern.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    pattern = pattern.trimmed();
    // A locale whose long pattern leaves nothing over still gets a date.
    if (pattern.isEmpty()) return locale.toString(date, QLocale::ShortFormat);
    return locale.toString(date, pattern);
}

const char* const kButtonStyle =
    "QPushButton { padding: 7px 10px; border: 1px solid rgba(255,255,255,38);"
    " border-radius: 5px; background: rgba(255,255,255,20); color: rgba(255,255,255,225); }"
    "QPushButton:hover { background: rgba(255,255,255,30); }"
    "QPushButton:pressed { background: rgba(255,255,255,45); }"
    "QPushButton:disabled { color: rgba(142,142,147,170); background: rgba(255,255,255,10); }";

}  // namespace

// About 239, 83, 80 in bytes; made on the first call and then shared.
QColor AccountPanel::red() {
    static const QColor color = QColor::fromRgbF(0.937f, 0.325f, 0.314f);
    return color;
}

// Makes everything but the profile rows, which have to wait for the fetched data. The rows, the
// spinner and the load error share the place between header and buttons.
AccountPanel::AccountPanel(AppModel& model, QWidget* parent) : QWidget(parent), model_(&model) {
    // The corners outside the rounded shape of paintEvent() stay see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setFont(Font::saira(12));
    setFixedWidth(kWidth);

    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout_->setSpacing(kSpacing);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(makeLabel(QStringLiteral("ACCOUNT"), Font::saira(13, Font::Weight::semibold),
                                Color::grey(0.53), this));
    header->addStretch(1);
    close_ = new GlyphButton(QStringLiteral("xmark"), 11, Color::systemGray(), this);
    close_->setToolTip(QStringLiteral("Close"));
    connect(close_, &QAbstractButton::clicked, this, &AccountPanel::close);
    header->addWidget(close_);
    layout_->addLayout(header);

    loadingRow_ = new QWidget(this);
    auto* loading = new QHBoxLayout(loadingRow_);
    loading->setContentsMargins(0, 0, 0, 0);
    loading->addStretch(1);
    spinner_ = new Spinner(loadingRow_);
    loading->addWidget(spinner_);
    loading->addStretch(1);
    layout_->addWidget(loadingRow_);

    errorText_ = makeLabel({}, Font::saira(12), red(), this);
    // A wrapped message makes the card's height depend on its width, which sizeHint() takes into
    // account.
    errorText_->setWordWrap(true);
    layout_->addWidget(errorText_);

    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(kButtonSpacing);
    reset_ = actionButton(QStringLiteral("Reset Password"));
    connect(reset_, &QPushButton::clicked, this, &AccountPanel::sendReset);
    logout_ = actionButton(QStringLiteral("Logout"));
    connect(logout_, &QPushButton::clicked, this, &AccountPanel::logout);
    buttons->addWidget(reset_);
    buttons->addWidget(logout_);
    layout_->addLayout(buttons);

    // `error_` has two places: a failed load takes the place of the body, while an error beside a
    // loaded profile stands here, under the buttons.
    resetError_ = makeLabel({}, Font::saira(12), red(), this);
    resetError_->setWordWrap(true);
    layout_->addWidget(resetError_);

    // Until this runs, the spinner and both error lines would all count as visible.
    refresh();
}

AccountPanel::~AccountPanel() = default;

// Both buttons stretch to the card's width and keep their natural height.
QPushButton* AccountPanel::actionButton(const QString& title) {
    auto* button = new QPushButton(title, this);
    button->setStyleSheet(QString::fromLatin1(kButtonStyle));
    button->setFont(Font::saira(12));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// `rows_` must exist by now, as it becomes the row's parent and is what the row queries search.
QWidget* AccountPanel::kv(const QString& label, const QString& value, double opacity) {
    auto* row = new QWidget(rows_);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    // The row's opacity is folded into its colours: the card itself fades
    // through an effect, and effects do not nest well.
    QLabel* name = makeLabel(label, Font::saira(12), Color::grey(0.45, opacity), row);
    // One width for every name, so the values start at the same x.
    name->setFixedWidth(kLabelWidth);
    // rowLabels() finds the names by this object name.
    name->setObjectName(QStringLiteral("label"));
    auto* shown = new ValueLabel(value, row);
    shown->setFont(Font::saira(12));
    setTextColor(shown, Color::grey(0.8, opacity));
    shown->setObjectName(QStringLiteral("value"));
    // Aligned to the top, so the name stays level with the start of a value taller than itself.
    h->addWidget(name, 0, Qt::AlignTop);
    h->addWidget(shown, 1, Qt::AlignTop);
    return row;
}

// Does its work once, on the first refresh() that finds `info_` set; later calls return at once,
// so the rows keep the values of that moment.
void AccountPanel::buildRows() {
    if (rows_ != nullptr || !info_) return;
    rows_ = new QWidget(this);
    auto* v = new QVBoxLayout(rows_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(kRowSpacing);
    v->addWidget(kv(QStringLiteral("Email"), model_ ? model_->userEmail() : QString()));
    if (info_->memberSince) {
        // The day is the user's own: 23:30 UTC on 5 January is already 6 January an hour further
        // east.
        v->addWidget(kv(QStringLiteral("Member Since"),
                        mediumDate(info_->memberSince->toLocalTime().date())));
    }
    // A missing name and an empty one both leave the row out.
    if (info_->fullName && !info_->fullName->isEmpty())
        v->addWidget(kv(QStringLiteral("Name"), *info_->fullName));
    v->addWidget(kv(QStringLiteral("User ID"), info_->uid, 0.5));
    // In the body's place: after the header, before the buttons.
    layout_->insertWidget(1, rows_);
    // A layout shows a new child of a visible widget only on a later turn;
    // the card measures its height now.
    rows_->show();
}

// The profile is asked for first, so an error that comes after it was loaded, such as a failed
// reset, does not hide the rows.
AccountPanel::Body AccountPanel::body() const {
    if (info_) return Body::profile;
    if (error_) return Body::failure;
    return Body::loading;
}

QWidget* AccountPanel::spinner() const { return spinner_; }

QStringList AccountPanel::rowLabels() const {
    QStringList out;
    if (rows_ == nullptr) return out;
    for (const QLabel* l : rows_->findChildren<QLabel*>(QStringLiteral("label"))) out << l->text();
    return out;
}

QStringList AccountPanel::rowValues() const {
    QStringList out;
    if (rows_ == nullptr) return out;
    for (const ValueLabel* l : rows_->findChildren<ValueLabel*>()) out << l->value();
    return out;
}

// Pairs name and value by position, which holds because kv() gives each row exactly one of both.
// With Email, Name and User ID shown, "User ID" is index 2 in both lists; an unknown name gives -1
// and so null.
QWidget* AccountPanel::rowValue(const QString& label) const {
    if (rows_ == nullptr) return nullptr;
    const QStringList labels = rowLabels();
    const QList<ValueLabel*> values = rows_->findChildren<ValueLabel*>();
    const qsizetype i = labels.indexOf(label);
    return i >= 0 && i < values.size() ? values[i] : nullptr;
}

// Can be called at any time after construction: it sets every state-dependent widget anew from the
// fields.
void AccountPanel::refresh() {
    const Body b = body();
    buildRows();
    loadingRow_->setVisible(b == Body::loading);
    errorText_->setVisible(b == Body::failure);
    errorText_->setText(b == Body::failure ? error_.value_or(QString()) : QString());
    resetError_->setVisible(b == Body::profile && error_.has_value());
    resetError_->setText(b == Body::profile ? error_.value_or(QString()) : QString());
    reset_->setText(resetSent_ ? QStringLiteral("Reset email sent ✓")
                               : QStringLiteral("Reset Password"));
    // One request at a time: a second press would send a second e-mail.
    reset_->setEnabled(!resetSent_ && !resetPending_);
    // The layout has to take in the changed visibility and texts before sizeHint() measures it.
    layout_->activate();
    resize(sizeHint());
    update();
}

// With wrapped text the height is only right when asked for at the card's real width; the plain
// size hint would assume another one.
QSize AccountPanel::sizeHint() const {
    const int h = layout_->hasHeightForWidth() ? layout_->totalHeightForWidth(kWidth)
                                               : layout_->totalSizeHint().height();
    return {kWidth, h};
}

void AccountPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (loadStarted_) return;
    // Set before the load and not cleared again, so hiding and showing the card starts no second
    // fetch.
    loadStarted_ = true;
    load();
}

// The answer sets either `info_` or `error_`, and either one ends the loading state.
void AccountPanel::load() {
    if (!model_) return;
    AccountService::fetch(model_->auth(), this, [this](const AccountService::FetchResult& r) {
        if (r.ok()) info_ = r.info;
        else error_ = QStringLiteral("Could not load account: ") + r.error->description;
        refresh();
    });
}

void AccountPanel::sendReset() {
    // Guards the call itself, whatever state the button is in.
    if (!model_ || resetSent_ || resetPending_) return;
    // Marked and refreshed before the request goes out, so the button is already disabled while it
    // runs.
    resetPending_ = true;
    refresh();
    AccountService::sendPasswordReset(
        model_->auth().endpoints(), model_->userEmail(), this,
        [this](const AccountService::ResetResult& r) {
            // Cleared on both outcomes: after a failure the button can be pressed again, after a
            // success `resetSent_` keeps it disabled.
            resetPending_ = false;
            if (r.ok()) resetSent_ = true;
            else error_ = QStringLiteral("Reset failed: ") + r.error->description;
            refresh();
        });
}

// Only tells the model; the card does not hide itself here.
void AccountPanel::close() {
    if (model_) model_->setAccountPanelOpen(false);
}

// Signing out takes the whole pane view down, this card with it: both steps
// run after the click has returned.
void AccountPanel::logout() {
    if (!model_) return;
    // The lambda holds the model and not `this`, since the card may be gone when it runs, and it
    // checks the model again for the same reason. Being queued on the model, the call is dropped
    // if the model is destroyed first.
    QMetaObject::invokeMethod(
        model_,
        [m = model_] {
            if (!m) return;
            m->setAccountPanelOpen(false);
            m->signOut();
        },
        Qt::QueuedConnection);
}

void AccountPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A one-pixel pen is centred on its path. Half a pixel inwards, the line fills whole pixels
    // and is not cut at the edge: at a height of 200 it runs from 0.5 to 199.5.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, kRadius, kRadius);
    // Opaque, as every other card: the chart's labels beneath would read
    // through "Logout" and the profile rows.
    p.fillPath(shape, Color::grey(0.066));
    p.setPen(QPen(Color::grey(0.16), 1));
    p.drawPath(shape);
}

}  // namespace velmora
