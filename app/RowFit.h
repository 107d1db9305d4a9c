// Rows of controls that grow to fit their texts at the window's own font,
// instead of shrinking the font to fit the template's widths (measured for
// English in another font; translations run longer). In a row, the controls
// left of its edit grow to the right, those right of it grow to the left,
// and the edit gives up room for them, down to two thirds of its template
// width; past that, or in a row without an edit, the window grows.
#pragma once

#include <QRect>
#include <QWidget>

#include <algorithm>
#include <vector>

#include "EdgeLayout.h"

namespace quennet {

struct RowControl {
    QWidget* control;
    int neededWidth;  // its text's width and its frame's; unused for the row's edit
};

class RowFit {
public:
    // `controls` left to right, `edit` the index of the one that gives up room
    // (-1: none); `rightLimit` where a row without an edit must end at the
    // window's smallest size (the edge of the list above it).
    void AddRow(std::vector<RowControl> controls, int edit, int rightLimit = 0) {
        rows_.push_back({std::move(controls), edit, rightLimit});
    }

    // Places the rows' controls in `layout` and returns how much wider the
    // window's smallest size must be. `room`: what the window has beyond the
    // template's size at its smallest, which the edits and the list get.
    int Apply(EdgeLayout& layout, int room) const {
        int widen = 0;
        for (const Row& row : rows_) widen = std::max(widen, Fit(layout, row, room, 0, false));
        layout.Widen(widen);
        for (const Row& row : rows_) Fit(layout, row, room, widen, true);
        return widen;
    }

private:
    struct Row {
        std::vector<RowControl> controls;
        int edit;
        int rightLimit;
    };

    static int Right(const QRect& r) { return r.x() + r.width(); }

    // How much wider the window must be for the row; with `place`, also places it.
    static int Fit(EdgeLayout& layout, const Row& row, int room, int widened, bool place) {
        const int n = static_cast<int>(row.controls.size());
        std::vector<QRect> at(n), fitted(n);
        for (int i = 0; i < n; ++i) at[i] = layout.RectOf(row.controls[i].control);
        auto grown = [&](int i) { return std::max(at[i].width(), row.controls[i].neededWidth); };
        const int leftEnd = row.edit < 0 ? n : row.edit;
        for (int i = 0; i < leftEnd; ++i) {
            const int x = i == 0 ? at[0].x() : Right(fitted[i - 1]) + (at[i].x() - Right(at[i - 1]));
            fitted[i] = QRect(x, at[i].y(), grown(i), at[i].height());
        }
        for (int i = n - 1; i > row.edit && row.edit >= 0; --i) {
            const int right = i == n - 1 ? Right(at[i]) : fitted[i + 1].x() - (at[i + 1].x() - Right(at[i]));
            fitted[i] = QRect(right - grown(i), at[i].y(), grown(i), at[i].height());
        }
        int lacking = 0;
        if (row.edit >= 0) {
            const int e = row.edit;
            const int left = e > 0 ? Right(fitted[e - 1]) + (at[e].x() - Right(at[e - 1])) : at[e].x();
            const int right = e < n - 1 ? fitted[e + 1].x() - (at[e + 1].x() - Right(at[e])) : Right(at[e]);
            fitted[e] = QRect(left, at[e].y(), right - left, at[e].height());
            // The edit's template width was before the window widened for other rows.
            const int smallest = (at[e].width() - widened) * 2 / 3;
            lacking = smallest - (fitted[e].width() + room);
        } else if (n > 0) {
            lacking = Right(fitted[n - 1]) - (row.rightLimit + widened + room);
        }
        if (place)
            for (int i = 0; i < n; ++i) layout.SetRect(row.controls[i].control, fitted[i]);
        return std::max(0, lacking);
    }

    std::vector<Row> rows_;
};

}  // namespace quennet
