#pragma once

// The account card over the pane's top-right corner: the signed-in user's
// profile, the password-reset e-mail and sign-out. The pane makes a new card
// at every opening and places and fades it; the card loads the profile once
// it is first shown and writes nothing but the pane's flag and sign-out.

#include "cloud/AccountService.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace velmora {

class AppModel;
class Spinner;

class AccountPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 340;

    enum class Body { loading, profile, failure };

    explicit AccountPanel(AppModel& model, QWidget* parent = nullptr);
    ~AccountPanel() override;

    // The error text's colour.
    static QColor red();

    Body body() const;
    const std::optional<AccountInfo>& info() const { return info_; }
    const std::optional<QString>& error() const { return error_; }
    bool resetSent() const { return resetSent_; }
    bool resetPending() const { return resetPending_; }

    QAbstractButton* closeButton() const { return close_; }
    QPushButton* resetButton() const { return reset_; }
    QPushButton* logoutButton() const { return logout_; }
    QLabel* errorLabel() const { return errorText_; }
    // A failed reset while the profile rows are shown.
    QLabel* resetErrorLabel() const { return resetError_; }
    QWidget* spinner() const;
    // The profile rows' labels and values, top to bottom; empty while none show.
    QStringList rowLabels() const;
    QStringList rowValues() const;
    QWidget* rowValue(const QString& label) const;

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void load();
    void sendReset();
    void logout();
    void close();
    void refresh();
    void buildRows();
    QWidget* kv(const QString& label, const QString& value, double opacity = 1.0);
    QPushButton* actionButton(const QString& title);

    QPointer<AppModel> model_;
    std::optional<AccountInfo> info_;
    std::optional<QString> error_;
    bool resetSent_ = false;
    bool resetPending_ = false;
    bool loadStarted_ = false;

    QVBoxLayout* layout_ = nullptr;
    QAbstractButton* close_ = nullptr;
    QWidget* loadingRow_ = nullptr;
    Spinner* spinner_ = nullptr;
    QLabel* errorText_ = nullptr;
    QWidget* rows_ = nullptr;
    QPushButton* reset_ = nullptr;
    QPushButton* logout_ = nullptr;
    QLabel* resetError_ = nullptr;
};

}  // namespace velmora
