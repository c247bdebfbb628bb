#pragma once

// What a window shows while its pane is signed out: a picture on the left
// and, on the right, the wordmark and the sign-in form. Submitting remembers
// or forgets the e-mail address and starts the pane's sign-in; progress and
// errors come back from the model.

#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velmora {

class AppModel;

class LoginHeroArt : public QWidget {
    Q_OBJECT
public:
    explicit LoginHeroArt(QWidget* parent = nullptr);
    // The picture among the program's resources (":/login-hero.jpg"), read
    // once; null when there is none.
    static const QPixmap& hero();

protected:
    void paintEvent(QPaintEvent* e) override;
};

class LoginView : public QWidget {
    Q_OBJECT
public:
    static inline const QString kLastEmailKey = QStringLiteral("vlm.lastEmail");

    explicit LoginView(AppModel& model, QWidget* parent = nullptr);

    // Validates the form and starts the sign-in; returns at once.
    void submit();

    QLineEdit* emailField() const { return email_; }
    QLineEdit* passwordField() const { return password_; }
    QCheckBox* rememberBox() const { return remember_; }
    QPushButton* connectButton() const { return connect_; }
    QLabel* errorLabel() const { return error_; }

private:
    void refresh();

    QPointer<AppModel> model_;
    QLineEdit* email_ = nullptr;
    QLineEdit* password_ = nullptr;
    QCheckBox* remember_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* connect_ = nullptr;
};

}  // namespace velmora
