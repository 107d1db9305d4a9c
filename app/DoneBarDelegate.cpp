/*
 * Draws a progress bar inside a table cell whose model answers kDoneFractionRole; a cell without
 * that number is left to the base class. The painting goes in layers from one copy of the style
 * option: the item panel, a translucent bar, then the cell's content. Before the last layer the
 * copy loses its selected state and background brush, so the style does not cover the bar again.
 */
#include "DoneBarDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "FileListModel.h"

namespace quennet {

std::optional<double> DoneBarDelegate::Fraction(const QModelIndex& index) {
    const QVariant fraction = index.data(kDoneFractionRole);
    if (!fraction.isValid()) return std::nullopt;
    // A value outside 0 to 1 would draw the bar past its groove.
    return std::clamp(fraction.toDouble(), 0.0, 1.0);
}

void DoneBarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const std::optional<double> fraction = Fraction(index);
    if (!fraction) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The row's own background (its selection) first, then the bar, then the text over both.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &cell, painter, widget);
    const QRect groove = cell.rect.adjusted(2, 2, -2, -2);
    // A groove 96 pixels wide at 0.25 gives a bar of 24; a part that rounds to 0 pixels draws
    // none.
    const int length = static_cast<int>(std::lround(groove.width() * *fraction));
    if (length > 0) {
        const bool selected = cell.state & QStyle::State_Selected;
        QColor bar = cell.palette.color(selected ? QPalette::HighlightedText : QPalette::Highlight);
        bar.setAlphaF(selected ? 0.3f : 0.35f);
        painter->fillRect(QRect(groove.topLeft(), QSize(length, groove.height())), bar);
    }
    // The text over both as the style draws it, with no second background over the bar.
    if (cell.state & QStyle::State_Selected) {
        // Without the selected state the style draws with the Text colour, so that role takes the
        // highlighted brush first.
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            cell.palette.setBrush(group, QPalette::Text, cell.palette.brush(group, QPalette::HighlightedText));
        cell.state &= ~QStyle::State_Selected;
    }
    cell.backgroundBrush = Qt::NoBrush;
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
}

}  // namespace quennet
