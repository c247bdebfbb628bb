/*
 * Paints a translucent rounded face behind whatever a card holds, and builds padded cards whose
 * content the caller adds.
 */
#include "panels/SimCard.h"

#include "shell/Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace velmora {

SimCard::SimCard(QWidget* parent) : QWidget(parent) {}

// The card owns the new layout, so the pointer handed back is for filling it and not for deleting;
// passing null skips it.
SimCard* SimCard::column(int spacing, QVBoxLayout** layout, QWidget* parent) {
    auto* card = new SimCard(parent);
    auto* l = new QVBoxLayout(card);
    l->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    l->setSpacing(spacing);
    // Spare height gathers under the content instead of spreading the items apart.
    l->setAlignment(Qt::AlignTop);
    if (layout) *layout = l;
    return card;
}

SimCard* SimCard::row(int spacing, QHBoxLayout** layout, QWidget* parent) {
    auto* card = new SimCard(parent);
    auto* l = new QHBoxLayout(card);
    l->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    l->setSpacing(spacing);
    if (layout) *layout = l;
    return card;
}

void SimCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Color::grey(kLevel, kOpacity));
    p.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
}

}  // namespace velmora
