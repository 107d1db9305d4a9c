// Mouse and keyboard as a person gives them: events sent to the X server
// (XTEST, by xdotool) that reach the window through the server, its window
// manager and Qt's own input handling, instead of events made inside Qt.
// The test's event loop keeps running while xdotool works, so the window
// answers as it would on a desktop.
#pragma once

#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace quennet::test {

class RealInput {
public:
    // Runs xdotool with `args`, events running meanwhile; false when it failed.
    static bool Run(const QStringList& args) {
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), args);
        if (!xdotool.waitForStarted(5000)) return false;
        if (!QTest::qWaitFor([&] { return xdotool.state() == QProcess::NotRunning; }, 10000)) {
            xdotool.kill();
            xdotool.waitForFinished();
            return false;
        }
        // Let the events it made arrive before the caller looks at their effect.
        QTest::qWait(30);
        return xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
    }

    // (No --sync on mousemove: it waits for the pointer to move, forever when it is already there.
    // The server takes the move and the click in order anyway.)
    // Moves the pointer to `local` in `widget` (its centre when omitted) and clicks `button` (1 left, 3 right).
    static bool Click(QWidget* widget, QPoint local = QPoint(-1, -1), int button = 1) {
        if (local == QPoint(-1, -1)) local = widget->rect().center();
        const QPoint at = widget->mapToGlobal(local);
        return Run({QStringLiteral("mousemove"), QString::number(at.x()),
                    QString::number(at.y()), QStringLiteral("click"), QString::number(button)});
    }

    // Types `text` into whatever has the keyboard focus.
    static bool Type(const QString& text) {
        return Run({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
    }

    // Presses keys by their X names ("space", "Tab", "ctrl+a").
    static bool Key(const QString& keys) { return Run({QStringLiteral("key"), keys}); }

    // Asks the window manager to give the top-level window of `widget` a new size.
    static bool Resize(QWidget* widget, QSize size) {
        return Run({QStringLiteral("windowsize"), QString::number(widget->window()->winId()), QString::number(size.width()),
                    QString::number(size.height())});
    }

    // Right-clicks `widget`, then clicks the item named `text` of the menu that opens. The menu runs
    // its own event loop until it closes, so the item is found and clicked from a timer in that loop.
    static bool ChooseFromContextMenu(QWidget* widget, const QString& text) {
        bool chose = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible()) return;
            for (QAction* action : menu->actions()) {
                if (action->text() != text) continue;
                poll.stop();
                const QPoint at = menu->mapToGlobal(menu->actionGeometry(action).center());
                QProcess::startDetached(QStringLiteral("xdotool"),
                                        {QStringLiteral("mousemove"), QString::number(at.x()),
                                         QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
                chose = true;
                return;
            }
        });
        poll.start();
        const bool clicked = Click(widget, QPoint(-1, -1), 3);
        const bool closed = QTest::qWaitFor([&] { return chose && !QApplication::activePopupWidget(); }, 10000);
        return clicked && closed;
    }
};

}  // namespace quennet::test
