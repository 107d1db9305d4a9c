// Texts from a translation file, a listing or a server are shown as they
// are written: never read as markup, whatever tags they hold.
#pragma once

#include <QLabel>
#include <QString>
#include <Qt>

namespace quennet {

// A tooltip shows rich text when its text looks like markup: such a text is
// escaped (its lines and blanks kept); any other is left as it is.
inline QString PlainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

inline QLabel* PlainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace quennet
