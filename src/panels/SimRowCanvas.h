#pragma once

// Rows of texts, badges and small glyph buttons painted in one widget, for
// the simulator's lists (working orders, fills, round trips): a rebuild hands
// over plain row descriptions instead of making widgets per row, and a click
// runs the action of the item under it. Main thread only.

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QStaticText>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace velmora {

struct SimRowItem {
    enum class Kind { text, spacer, cross };

    Kind kind = Kind::text;
    QString text;
    QFont font;
    QColor color;
    // A filled box behind the text (badges, buttons).
    std::optional<QColor> fill;
    std::optional<QColor> outline;
    double radius = 0;
    double padX = 0;
    double padY = 0;
    // A box of this size instead of the text's own (0: the text's).
    QSizeF fixedSize;
    // Index into the canvas's actions; -1: not clickable.
    int action = -1;
    // A row too wide for the card takes the room from its texts of the
    // highest rank first (0: only when nothing ranked is left), each down to
    // `minWidth` (0: a token 12 points). A text given less than its width is
    // drawn smaller, then cut at the `elide` end.
    int giveWay = 0;
    double minWidth = 0;
    Qt::TextElideMode elide = Qt::ElideRight;

    static SimRowItem label(QString text, QFont font, QColor color);
    static SimRowItem spacer();
    static SimRowItem cross(double size, QColor color, int action);

    friend bool operator==(const SimRowItem&, const SimRowItem&) = default;
};

struct SimRow {
    double spacing = 8;
    std::vector<SimRowItem> items;

    friend bool operator==(const SimRow&, const SimRow&) = default;
};

class SimRowCanvas : public QWidget {
    Q_OBJECT

public:
    explicit SimRowCanvas(QWidget* parent = nullptr);

    void setRows(std::vector<SimRow> rows, std::vector<std::function<void()>> actions);
    void setRowSpacing(double spacing);
    const std::vector<SimRow>& rows() const { return rows_; }
    // The texts of a row's text items, left to right.
    QStringList texts(std::size_t row) const;
    // Where an item is drawn at the current width.
    QRectF itemRect(std::size_t row, std::size_t item) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Laid {
        std::vector<QRectF> rects;  // per item of each row, flattened
        std::vector<std::size_t> first;
        double height = 0;
        int width = -1;
    };
    QSizeF natural(const SimRowItem& item) const;
    const Laid& laid() const;
    int hitAction(QPointF pos) const;

    std::vector<SimRow> rows_;
    std::vector<std::function<void()>> actions_;
    std::vector<double> rowHeights_;
    std::vector<std::vector<QSizeF>> sizes_;
    // Each text laid out once per rebuild; paints only draw it.
    std::vector<std::vector<QStaticText>> texts_;
    double rowSpacing_ = 5;
    mutable Laid laid_;
    int pressed_ = -1;
};

}  // namespace velmora
