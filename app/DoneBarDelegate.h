// Paints the Done cell with a bar behind its text: how much of the file is
// there, where its size is known. The bar's length comes from the model's
// numbers (bytes done and the listed size), never from the cell's text.
#pragma once

#include <QStyledItemDelegate>
#include <optional>

namespace quennet {

class DoneBarDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The part of the row's file that is there, 0 to 1; none where its size
    // is unknown or the row has not begun.
    static std::optional<double> Fraction(const QModelIndex& index);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace quennet
