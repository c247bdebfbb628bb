#pragma once

// The application's own pop-up picker. SairaMenuLabel is its face: a dark pill
// of a fixed width with the text on the left and an up-down chevron on the
// right; a click anywhere on it opens a plain menu below it. SairaMenu is the
// picker over a list of (value, title) pairs bound to a selection the caller
// owns. Main thread only.

#include <QMenu>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

namespace velmora {

class SairaMenuLabel : public QWidget {
    Q_OBJECT

public:
    SairaMenuLabel(QString text, double width, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    // Repaints only when the text differs.
    void setText(const QString& text);
    double pillWidth() const { return width_; }
    // The room the text is painted in, left of the chevron.
    QRectF textRect() const;

    // Fills the menu each time it opens, so its entries are always the
    // current ones; none: the pill opens nothing.
    void setMenuFiller(std::function<void(QMenu&)> fill) { fill_ = std::move(fill); }
    // The menu while it is open.
    QMenu* openMenu() const { return menu_; }
    // Opens the menu as a click does (nothing while disabled).
    void popUp();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    int paints() const { return paints_; }

    static constexpr double kFontSize = 13;
    static constexpr double kPadX = 8;
    static constexpr double kPadY = 3;
    static constexpr double kRadius = 6;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    QString text_;
    double width_;
    std::function<void(QMenu&)> fill_;
    QPointer<QMenu> menu_;
    int paints_ = 0;
};

template <typename Value>
class SairaMenu : public SairaMenuLabel {
public:
    struct Option {
        Value value;
        QString title;
    };

    // `get` reads the caller's selection, `set` writes a choice into it.
    SairaMenu(std::vector<Option> options, std::function<Value()> get,
              std::function<void(const Value&)> set, double width, QWidget* parent = nullptr)
        : SairaMenuLabel(QString(), width, parent),
          options_(std::move(options)),
          get_(std::move(get)),
          set_(std::move(set)) {
        setMenuFiller([this](QMenu& menu) {
            for (const Option& o : options_) {
                const Value value = o.value;
                // Plain items: the current choice carries no check mark.
                QObject::connect(menu.addAction(o.title), &QAction::triggered, this,
                                 [this, value] { choose(value); });
            }
        });
        refresh();
    }

    // The title of the first option whose value is the selection; empty
    // when none is.
    static QString titleFor(const std::vector<Option>& options, const Value& selection) {
        for (const Option& o : options)
            if (o.value == selection) return o.title;
        return QString();
    }

    // Reads the selection again.
    void refresh() { setText(get_ ? titleFor(options_, get_()) : QString()); }
    void choose(const Value& value) {
        if (set_) set_(value);
        refresh();
    }
    const std::vector<Option>& options() const { return options_; }

private:
    std::vector<Option> options_;
    std::function<Value()> get_;
    std::function<void(const Value&)> set_;
};

}  // namespace velmora
