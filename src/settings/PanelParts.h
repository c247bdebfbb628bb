#pragma once

// Small pieces the account card and the templates panel are built from: a
// symbol glyph as a widget, a borderless glyph button, a spinning progress
// mark, a one-line value that shortens in the middle yet copies whole, and
// a label in a given font and colour.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>

class QTimer;

namespace velmora {

// A symbol glyph (SymbolGlyph) of a size and colour; shows its tooltip only.
class GlyphView : public QWidget {
    Q_OBJECT
public:
    GlyphView(QString name, double size, QColor color, QWidget* parent = nullptr);
    void setGlyph(const QString& name, const QColor& color);
    const QString& glyph() const { return name_; }
    const QColor& color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    double size_;
    QColor color_;
};

// A glyph that is a button, without a bezel.
class GlyphButton : public QAbstractButton {
    Q_OBJECT
public:
    GlyphButton(QString name, double size, QColor color, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    double size_;
    QColor color_;
};

// The small indeterminate progress mark; turns only while shown.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* timer_;
    int step_ = 0;
};

// One line of selectable text, shortened in the middle to its width. What is
// shown may be shortened, so copying takes the whole value.
class ValueLabel : public QLabel {
    Q_OBJECT
public:
    explicit ValueLabel(QString value, QWidget* parent = nullptr);
    const QString& value() const { return value_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void copyValue() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void elide();
    QString value_;
};

// A plain-text label in a font and colour.
QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color,
                  QWidget* parent = nullptr);
void setTextColor(QWidget* widget, const QColor& color);

}  // namespace velmora
