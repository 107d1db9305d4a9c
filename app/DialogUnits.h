// Positions and sizes given in dialog units, turned into pixels from the
// dialog font: a horizontal unit is a quarter of the font's average
// character width, a vertical unit an eighth of its character height.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QWidget>

#include <algorithm>

namespace quennet {

// Shrinks a control's font until its text fits the control's width: the
// template's widths were measured for narrower fonts, and translations run
// longer still.
// `text` is the plain text the control shows; `margin` the room its frame takes.
inline void FitText(QWidget* control, const QString& text, int margin, qreal smallestPointSize = 6.5) {
    QFont f = control->font();
    while (QFontMetrics(f).horizontalAdvance(text) + margin > control->width() && f.pointSizeF() > smallestPointSize) {
        f.setPointSizeF(std::max(smallestPointSize, f.pointSizeF() - 0.5));
        control->setFont(f);
    }
}

// Makes a label's text fit: first the label takes the free room to its right,
// up to `rightLimit` (the next control's left edge, or the window's margin),
// then its font shrinks as FitText does.
inline void FitTextInRoom(QWidget* control, const QString& text, int margin, int rightLimit) {
    const int wanted = QFontMetrics(control->font()).horizontalAdvance(text) + margin;
    if (wanted > control->width())
        control->resize(std::max(control->width(), std::min(wanted, rightLimit - control->x())), control->height());
    FitText(control, text, margin);
}

// Shrinks a word-wrapped label's font until its text fits the label's height.
inline void FitWrappedText(QWidget* control, qreal smallestPointSize = 6.5) {
    QFont f = control->font();
    while (control->heightForWidth(control->width()) > control->height() && f.pointSizeF() > smallestPointSize) {
        f.setPointSizeF(std::max(smallestPointSize, f.pointSizeF() - 0.5));
        control->setFont(f);
    }
}

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font) {
        const QFontMetrics metrics(font);
        // The average width of the 52 Latin letters, rounded, as dialog units define it.
        const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        baseX_ = (letters / 26 + 1) / 2;
        baseY_ = metrics.height();
    }
    int x(int units) const { return (units * baseX_ + 2) / 4; }
    int y(int units) const { return (units * baseY_ + 4) / 8; }
    QRect rect(int ux, int uy, int uw, int uh) const { return QRect(x(ux), y(uy), x(uw), y(uh)); }
    void place(QWidget* widget, int ux, int uy, int uw, int uh) const { widget->setGeometry(rect(ux, uy, uw, uh)); }

private:
    int baseX_;
    int baseY_;
};

}  // namespace quennet
