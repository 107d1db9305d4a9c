/*
 * Makes a label's link usable from the keyboard while the label itself, not the link, holds the
 * focus. Space emits the same linkActivated signal as a click, so one handler, such as
 * OpenLinksWithDesktop's, serves both.
 */
#include "LinkLabel.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QUrl>

namespace quennet {

LinkLabel::LinkLabel(const QString& html, QWidget* parent) : QLabel(html, parent) {
    setTextFormat(Qt::RichText);
    // The label is the one Tab stop: Tab never walks into its link.
    setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    // Must follow setTextInteractionFlags, which sets a focus policy of its own and would take the
    // label out of the Tab order.
    setFocusPolicy(Qt::StrongFocus);
    setWordWrap(false);
}

QString LinkLabel::target() const {
    static const QRegularExpression href(QStringLiteral("href=\"([^\"]*)\""));
    const QRegularExpressionMatch match = href.match(text());
    return match.hasMatch() ? match.captured(1) : QString();
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
    // Keys on the number pad carry KeypadModifier, so it is masked out; otherwise the pad's Enter
    // would not count as plain.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && event->key() == Qt::Key_Space) {
        event->accept();
        emit linkActivated(target());
        return;
    }
    // Enter is nobody's here: not the link's, and not the window's either.
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // An accepted event stops here; an ignored one would go on to the parent widget.
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void LinkLabel::paintEvent(QPaintEvent* event) {
    // The text is painted first, so the frame lies on top of it.
    QLabel::paintEvent(event);
    if (!hasFocus()) return;
    QPainter painter(this);
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = contentsRect();
    focus.backgroundColor = palette().color(backgroundRole());
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
}

void OpenLinksWithDesktop(QLabel* label) {
    QObject::connect(label, &QLabel::linkActivated, label,
                     [](const QString& target) { QDesktopServices::openUrl(QUrl(target)); });
}

}  // namespace quennet
