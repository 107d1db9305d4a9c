// A text with one link that is one tab stop, with a focus frame while it
// has the focus: Space activates the link as a click does; Enter does nothing.
#pragma once

#include <QLabel>

namespace quennet {

class LinkLabel : public QLabel {
    Q_OBJECT
public:
    LinkLabel(const QString& html, QWidget* parent);
    // The target of the first link in the text.
    QString target() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// Opens every activated link of `label` with the desktop's handler.
void OpenLinksWithDesktop(QLabel* label);

}  // namespace quennet
