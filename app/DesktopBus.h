// What the window tells the desktop while a run goes on and when it ends:
// the run's progress and the files left on the launcher
// (com.canonical.Unity.LauncherEntry, which KDE's task manager, Dash to Dock
// and Plank show), a notification of how it ended when the window is not
// the active one (org.freedesktop.Notifications; activating it raises the
// window), and an idle inhibitor while files download. Every bus call is
// asynchronous: where no service answers nothing happens, and the window
// never waits for a bus.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "TransferSummary.h"

namespace quennet {

class IdleInhibitor;

class DesktopBus : public QObject {
    Q_OBJECT
public:
    explicit DesktopBus(QObject* parent = nullptr);
    ~DesktopBus() override;

    // Whether an idle inhibitor is held while files download ("Keep the
    // Computer Awake While Downloading"); off lets go of one held now.
    void SetKeepAwake(bool keep);
    // On the tick of a run that goes on: its progress on the launcher, and
    // the inhibitor while `downloading` (not after Stop).
    void RunGoesOn(const TransferSummary& summary, bool downloading);
    // Stop: the inhibitor goes at once, though transfers end at their next report.
    void RunStopped();
    // The run has ended: the launcher shows it no more, and the notification
    // says `outcome` unless the window is the active one.
    void RunEnded(const QString& summary, const QString& outcome, bool windowActive);

    // The launcher's entry of the program, as its desktop file names it.
    static constexpr char kAppUri[] = "application://quennet.desktop";

signals:
    // The notification was activated: the window comes to the front.
    void notificationActivated();

private slots:
    void OnActionInvoked(uint id, const QString& action);
    void OnNotificationClosed(uint id, uint reason);

private:
    // The session bus, connected at first need; none when there is no session bus.
    QDBusConnection* Bus();
    void SendLauncherUpdate(std::optional<double> progress, qint64 filesLeft);
    void Notify(const QString& summary, const QString& body);

    std::optional<QDBusConnection> bus_;
    bool hooked_ = false;       // listens to the notifications' signals
    uint notification_ = 0;     // the id of ours while it shows
    bool launcherShown_ = false;
    int shownPermille_ = -1;    // what the launcher shows, to send only a change
    qint64 shownLeft_ = -1;
    bool keepAwake_ = true;
    std::unique_ptr<IdleInhibitor> awake_;
};

}  // namespace quennet
