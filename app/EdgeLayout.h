// Controls placed from the template that follow the window's edges as it
// grows: a control tied to the left and right edges widens, one tied to the
// right edge only moves along, and the same for top and bottom.
#pragma once

#include <QRect>
#include <QSize>
#include <QWidget>
#include <vector>

namespace quennet {

enum Edge : int { kLeft = 1, kTop = 2, kRight = 4, kBottom = 8 };

class EdgeLayout {
public:
    void Add(QWidget* control, QRect atMinimum, int edges) { items_.push_back({control, atMinimum, edges}); }

    // Where a control stands at the window's smallest size; empty for one not added.
    QRect RectOf(const QWidget* control) const {
        for (const Item& item : items_)
            if (item.control == control) return item.atMinimum;
        return {};
    }
    void SetRect(const QWidget* control, QRect atMinimum) {
        for (Item& item : items_)
            if (item.control == control) item.atMinimum = atMinimum;
    }
    // The window's smallest size grows by `dx`: what is tied to the right edge follows it.
    void Widen(int dx) {
        for (Item& item : items_) {
            if (!(item.edges & kRight)) continue;
            if (item.edges & kLeft) item.atMinimum.setWidth(item.atMinimum.width() + dx);
            else item.atMinimum.translate(dx, 0);
        }
    }

    // `extra`: how much larger than its minimum the window is.
    void Apply(QSize extra) const {
        for (const Item& item : items_) {
            QRect r = item.atMinimum;
            if (item.edges & kRight) {
                if (item.edges & kLeft) r.setWidth(r.width() + extra.width());
                else r.translate(extra.width(), 0);
            }
            if (item.edges & kBottom) {
                if (item.edges & kTop) r.setHeight(r.height() + extra.height());
                else r.translate(0, extra.height());
            }
            item.control->setGeometry(r);
        }
    }

private:
    struct Item {
        QWidget* control;
        QRect atMinimum;
        int edges;
    };
    std::vector<Item> items_;
};

}  // namespace quennet
