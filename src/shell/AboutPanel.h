#pragma once

// "About Velmora": the program's name and version and three centred credit
// lines, the product web site and the support address as links and the
// build date. The site, the address and the date are settings of the build
// (CMake cache variables VELMORA_WEBSITE_ADDRESS, VELMORA_SUPPORT_EMAIL and
// VELMORA_BUILD_DATE, which when empty is the day the program was built);
// the version is the project's. Main thread only.

#include <QDialog>
#include <QString>

class QLabel;

namespace velmora {

class AboutPanel : public QDialog {
    Q_OBJECT

public:
    struct BuildSettings {
        QString webSite;
        QString supportEmail;
        QString buildDate;  // empty: not known

        // What this program was built with.
        static BuildSettings current();
    };

    explicit AboutPanel(const BuildSettings& settings = BuildSettings::current(),
                        QWidget* parent = nullptr);

    // "Build " and the date, or "Build —" without one.
    static QString buildLine(const QString& buildDate);

    QLabel* versionLine() const { return version_; }
    QLabel* siteLine() const { return site_; }
    QLabel* mailLine() const { return mail_; }
    QLabel* buildDateLine() const { return build_; }

private:
    QLabel* version_ = nullptr;
    QLabel* site_ = nullptr;
    QLabel* mail_ = nullptr;
    QLabel* build_ = nullptr;
};

}  // namespace velmora
