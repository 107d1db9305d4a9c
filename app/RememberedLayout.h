// The window's size and the list's column widths, remembered between runs.
// What the settings file holds is checked: a size or a list of widths that
// makes no sense is left out, and the window keeps its own.
#pragma once

#include <QList>
#include <QSettings>
#include <QSize>
#include <QStringList>

namespace quennet {

struct RememberedLayout {
    QSize size;                // the window's size when not maximized; invalid: none kept
    bool maximized = false;
    QList<int> columnWidths;   // one a column, or none
    int fileNameGrowth = 0;    // what the File Name column had gained from the window's growth then
};

inline constexpr int kNarrowestColumn = 0;  // a column the user closed up stays closed
inline constexpr int kWidestColumn = 20000;
inline constexpr int kLargestWindow = 30000;

inline RememberedLayout LoadLayout(const QSettings& settings, int columnCount) {
    RememberedLayout layout;
    const QSize size = settings.value(QStringLiteral("windowSize")).toSize();
    if (size.width() > 0 && size.height() > 0 && size.width() <= kLargestWindow && size.height() <= kLargestWindow)
        layout.size = size;
    layout.maximized = settings.value(QStringLiteral("windowMaximized"), false).toBool();
    const QStringList widths = settings.value(QStringLiteral("columnWidths")).toStringList();
    bool sane = widths.size() == columnCount;
    QList<int> columns;
    for (const QString& text : widths) {
        bool number = false;
        const int width = text.toInt(&number);
        sane = sane && number && width >= kNarrowestColumn && width <= kWidestColumn;
        columns.append(width);
    }
    bool number = false;
    const int growth = settings.value(QStringLiteral("fileNameGrowth"), 0).toInt(&number);
    if (sane && number && growth >= 0 && growth <= kLargestWindow) {
        layout.columnWidths = columns;
        layout.fileNameGrowth = growth;
    }
    return layout;
}

inline void SaveLayout(QSettings& settings, const RememberedLayout& layout) {
    settings.setValue(QStringLiteral("windowSize"), layout.size);
    settings.setValue(QStringLiteral("windowMaximized"), layout.maximized);
    QStringList widths;
    for (int width : layout.columnWidths) widths.append(QString::number(width));
    settings.setValue(QStringLiteral("columnWidths"), widths);
    settings.setValue(QStringLiteral("fileNameGrowth"), layout.fileNameGrowth);
    settings.sync();
}

}  // namespace quennet
