/*
 * Builds the About dialog as a single column of centred labels. The constructor takes its site,
 * address and date from the BuildSettings passed in, while the version comes from UpdateChecker.
 * creditLine() gives each label its font and palette, and setLink() then reads the colour back
 * from that palette, so it has to run after it.
 */
#include "shell/AboutPanel.h"

#include "BuildDay.h"

#include "cloud/UpdateChecker.h"
#include "shell/Fonts.h"

#include <QFontDatabase>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#ifndef VELMORA_WEBSITE_ADDRESS
// The fallbacks are string literals because current() wraps these macros in QStringLiteral, which
// accepts nothing else.
#define VELMORA_WEBSITE_ADDRESS ""
#endif
#ifndef VELMORA_SUPPORT_EMAIL
#define VELMORA_SUPPORT_EMAIL ""
#endif
#ifndef VELMORA_BUILD_DATE
#define VELMORA_BUILD_DATE ""
#endif

namespace velmora {

namespace {

QFont systemFont(double points, bool bold = false) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setPointSizeF(Font::qtPointSize(points));
    f.setBold(bold);
    return f;
}

// In the theme's label colour, or its secondary (dimmer) form; links too.
QLabel* creditLine(QWidget* parent, bool secondary = false) {
    auto* label = new QLabel(parent);
    label->setFont(systemFont(12));
    label->setAlignment(Qt::AlignHCenter);
    QPalette p = label->palette();
    QColor color = p.color(QPalette::WindowText);
    // Dimming by alpha keeps the theme's own hue, so it works on light and dark backgrounds alike.
    if (secondary) color.setAlphaF(0.55f);
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Link, color);
    label->setPalette(p);
    return label;
}

// The address as its own text, carrying a link to `target`, in the line's
// colour (rich text would otherwise take the application's link colour).
void setLink(QLabel* label, const QString& text, const QUrl& target) {
    label->setTextFormat(Qt::RichText);
    // HexRgb drops the alpha, so a link made on a secondary line would show at full strength; the
    // two link lines here use the primary colour.
    const QString color = label->palette().color(QPalette::WindowText).name(QColor::HexRgb);
    // Both the target and the text are escaped, so a quote or an ampersand in either cannot end
    // the attribute or be read as markup.
    label->setText(QStringLiteral("<a href=\"") +
                   target.toString(QUrl::FullyEncoded).toHtmlEscaped() +
                   QStringLiteral("\" style=\"color:") + color + QStringLiteral("\">") +
                   text.toHtmlEscaped() + QStringLiteral("</a>"));
    // Opens the link through the desktop's handler, with no slot of this dialog involved.
    label->setOpenExternalLinks(true);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
}

}  // namespace

AboutPanel::BuildSettings AboutPanel::BuildSettings::current() {
    // A date given to the build wins over the day it ran.
    const QString given = QStringLiteral(VELMORA_BUILD_DATE);
    // The order follows the fields of BuildSettings: site, address, date.
    return {QStringLiteral(VELMORA_WEBSITE_ADDRESS), QStringLiteral(VELMORA_SUPPORT_EMAIL),
            given.isEmpty() ? QStringLiteral(VELMORA_BUILD_DAY) : given};
}

QString AboutPanel::buildLine(const QString& buildDate) {
    return QStringLiteral("Build ") + (buildDate.isEmpty() ? QStringLiteral("—") : buildDate);
}

AboutPanel::AboutPanel(const BuildSettings& settings, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Velmora"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 24, 32, 24);
    column->setSpacing(4);

    const UpdateChecker::AppBuild app = UpdateChecker::AppBuild::current();
    auto* name = creditLine(this);
    name->setFont(systemFont(14, true));
    name->setTextFormat(Qt::PlainText);
    name->setText(QStringLiteral("Velmora"));
    auto* version = version_ = creditLine(this, true);
    version->setFont(systemFont(11));
    version->setTextFormat(Qt::PlainText);
    // The build number is optional and is read only when present: version 1.2 with build 34 reads
    // "Version 1.2 (34)", and without one "Version 1.2".
    version->setText(QStringLiteral("Version ") + app.version +
                     (app.build ? QStringLiteral(" (") + *app.build + QStringLiteral(")")
                                : QString()));
    column->addWidget(name);
    column->addWidget(version);
    column->addSpacing(12);

    site_ = creditLine(this);
    setLink(site_, settings.webSite, QUrl(settings.webSite));
    mail_ = creditLine(this);
    // Assembled from parts so that QUrl does the encoding of the address when setLink() asks for
    // the fully encoded form.
    QUrl mailto;
    mailto.setScheme(QStringLiteral("mailto"));
    mailto.setPath(settings.supportEmail);
    setLink(mail_, settings.supportEmail, mailto);
    build_ = creditLine(this, true);
    build_->setTextFormat(Qt::PlainText);
    build_->setText(buildLine(settings.buildDate));
    column->addWidget(site_);
    column->addWidget(mail_);
    column->addWidget(build_);
    // Comes last because the hint depends on every line added above. A hint 260 wide becomes 300,
    // one of 340 stays, and the height is the hint's own.
    setFixedSize(sizeHint().expandedTo(QSize(300, 0)));
}

}  // namespace velmora
