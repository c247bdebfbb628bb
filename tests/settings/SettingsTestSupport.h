#pragma once

// Driving the settings panel's rows the way a person does: clicks on boxes
// and menu entries, keys in fields and sliders, a colour picked in the
// picker. Rows are found by the names of the fields they edit.

#include "settings/ColorWell.h"
#include "settings/ConfigNumberField.h"
#include "settings/ConfigPanelView.h"
#include "settings/ConfigSlider.h"
#include "shell/SairaMenu.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QDir>
#include <QImage>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>

namespace velmora::test {

template <typename W>
W* row(const QWidget& view, const QString& name) {
    W* w = view.findChild<W*>(name);
    EXPECT_NE(w, nullptr) << qPrintable(name);
    return w;
}

// Brings a row into the scrolling area's view, so clicks land on it.
inline void reveal(const ConfigPanelView& view, QWidget* w) {
    view.scrollArea()->ensureWidgetVisible(w, 0, 0);
    QCoreApplication::processEvents();
}

inline void clickBox(const ConfigPanelView& view, QAbstractButton* box) {
    reveal(view, box);
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

// Opens a picker with a click and clicks the entry with this title.
inline bool choose(const ConfigPanelView& view, SairaMenuLabel* menu, const QString& title) {
    reveal(view, menu);
    QTest::mouseClick(menu, Qt::LeftButton, {}, QPoint(10, menu->height() / 2));
    QMenu* open = menu->openMenu();
    if (open == nullptr) return false;
    EXPECT_TRUE(QTest::qWaitForWindowExposed(open));
    for (QAction* a : open->actions()) {
        if (a->text() == title) {
            QTest::mouseClick(open, Qt::LeftButton, {}, open->actionGeometry(a).center());
            return true;
        }
    }
    open->close();
    return false;
}

// Types into a field and commits with Return.
inline void typeInto(const ConfigPanelView& view, QLineEdit* field, const QString& text,
                     bool pressReturn = true) {
    reveal(view, field);
    // Qt's own notion of the active window: the display is shared with
    // other tests' windows.
    QApplication::setActiveWindow(field->window());
    field->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
    if (pressReturn) QTest::keyClick(field, Qt::Key_Return);
}

// Picks a colour in the well's picker and confirms it.
inline void pickColour(const ConfigPanelView& view, ColorWell* well, const QColor& colour) {
    reveal(view, well);
    QTest::mouseClick(well, Qt::LeftButton, {}, QPoint(10, 8));
    QColorDialog* picker = well->picker();
    ASSERT_NE(picker, nullptr);
    picker->setCurrentColor(colour);
    picker->accept();
}

// The names of the settings that differ between two records.
inline QSet<QString> changedKeys(const GexConfig& before, const GexConfig& after) {
    const QJsonObject a = before.toJsonObject();
    const QJsonObject b = after.toJsonObject();
    QSet<QString> keys;
    for (auto it = a.begin(); it != a.end(); ++it)
        if (b.value(it.key()) != it.value()) keys.insert(it.key());
    for (auto it = b.begin(); it != b.end(); ++it)
        if (!a.contains(it.key())) keys.insert(it.key());
    return keys;
}

inline QString saveSettingsShot(const QImage& image, const QString& name) {
    const QString dir = QStringLiteral(VELMORA_TEST_OUTPUT_DIR "/settings");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    EXPECT_TRUE(image.save(path)) << qPrintable(path);
    return path;
}

}  // namespace velmora::test
