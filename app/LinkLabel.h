// A text with one link that is a tab stop: Enter, Return and Space
// activate the link as a click does.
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
};

// Opens every activated link of `label` with the desktop's handler.
void OpenLinksWithDesktop(QLabel* label);

}  // namespace quennet
