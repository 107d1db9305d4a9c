#include "LinkLabel.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QUrl>

namespace quennet {

LinkLabel::LinkLabel(const QString& html, QWidget* parent) : QLabel(html, parent) {
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setFocusPolicy(Qt::StrongFocus);
    setWordWrap(false);
}

QString LinkLabel::target() const {
    static const QRegularExpression href(QStringLiteral("href=\"([^\"]*)\""));
    const QRegularExpressionMatch match = href.match(text());
    return match.hasMatch() ? match.captured(1) : QString();
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
    const bool activates = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                           event->key() == Qt::Key_Space;
    if (activates && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        emit linkActivated(target());
        return;
    }
    QLabel::keyPressEvent(event);
}

void OpenLinksWithDesktop(QLabel* label) {
    QObject::connect(label, &QLabel::linkActivated, label,
                     [](const QString& target) { QDesktopServices::openUrl(QUrl(target)); });
}

}  // namespace quennet
