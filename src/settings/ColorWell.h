#pragma once

// A colour well for a colour text of the configuration: a small swatch that
// shows the text's colour (white when the text is not a colour) and opens the
// colour picker on a click. A picked colour is written back as "#rrggbb" in
// lower case; until then the text stays as stored. Main thread only.

#include <QColorDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>



namespace velmora {

class ColorWell : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 34;
    static constexpr int kHeight = 16;

    ColorWell(std::function<QString()> get, std::function<void(const QString&)> set,
              QWidget* parent = nullptr);

    // The colour shown for a colour text.
    static QColor shownColor(const QString& text);
    // Reads the text again.
    void refresh();
    // Opens the picker as a click does; the picker belongs to the well, so it
    // goes when the well goes.
    void openPicker();
    QColorDialog* picker() const { return picker_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    std::function<QString()> get_;
    std::function<void(const QString&)> set_;
    QColor shown_;
    QPointer<QColorDialog> picker_;
};

}  // namespace velmora
