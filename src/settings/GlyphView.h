#pragma once

// Symbol glyphs (SymbolGlyph) as widgets: one that only shows (and carries a
// tooltip), and one that is a button without a bezel.

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>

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

}  // namespace velmora
