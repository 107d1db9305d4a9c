/*
 * Turns the state of a run into session bus messages and an idle inhibitor. RunGoesOn is called
 * repeatedly: it holds or releases the inhibitor, works out a progress fraction and passes it to
 * SendLauncherUpdate, which drops repeats by comparing with the values sent last. RunEnded clears
 * those values with the launcher entry and may post a notification. The id in that call's reply is
 * kept, and the two slots match incoming signals against it.
 */
#include "DesktopBus.h"

#include <algorithm>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include "IdleInhibitor.h"

namespace quennet {
namespace {

const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kLauncherInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");
// Any path will do: the launchers listen to the interface, and tell programs apart by the uri.
const QString kLauncherPath = QStringLiteral("/com/canonical/unity/launcherentry/quennet");

}  // namespace

DesktopBus::DesktopBus(QObject* parent) : QObject(parent) {}

DesktopBus::~DesktopBus() = default;

QDBusConnection* DesktopBus::Bus() {
    // The connection is made once and kept, but its state is checked on every call; callers take
    // null as nothing to do.
    if (!bus_) bus_ = QDBusConnection::sessionBus();
    return bus_->isConnected() ? &*bus_ : nullptr;
}

void DesktopBus::SetKeepAwake(bool keep) {
    keepAwake_ = keep;
    // Turning it on takes no hold here: the next RunGoesOn with a download under way does.
    if (!keep && awake_) awake_->Hold(false);
}

void DesktopBus::RunGoesOn(const TransferSummary& summary, bool downloading) {
    if (downloading && keepAwake_) {
        // Made at the first download that needs it, then kept and reused through Hold.
        if (!awake_) awake_ = std::make_unique<IdleInhibitor>("Quennet", "Downloading files");
        awake_->Hold(true);
    } else if (awake_) {
        awake_->Hold(false);
    }
    // By the bytes where every size is known, else by the files.
    std::optional<double> progress;
    // 50 of 200 bytes gives 0.25. With the total unknown or zero, 3 of 4 ticked files give 0.75;
    // with no ticked files either, progress stays empty and the launcher is told to hide its bar.
    if (summary.bytesTotal && *summary.bytesTotal > 0)
        progress = static_cast<double>(summary.bytesDone) / static_cast<double>(*summary.bytesTotal);
    else if (summary.filesTicked > 0)
        progress = static_cast<double>(summary.filesDone) / summary.filesTicked;
    SendLauncherUpdate(progress, summary.active);
}

void DesktopBus::RunStopped() {
    if (awake_) awake_->Hold(false);
}

void DesktopBus::RunEnded(const QString& summary, const QString& outcome, bool windowActive) {
    RunStopped();
    // Nothing is sent if no update went out during the run. The state is reset even without a bus,
    // so the next run's first update is not taken for a repeat.
    if (launcherShown_) {
        if (QDBusConnection* bus = Bus()) {
            QDBusMessage update = QDBusMessage::createSignal(kLauncherPath, kLauncherInterface, QStringLiteral("Update"));
            update << QString::fromLatin1(kAppUri)
                   << QVariantMap{{QStringLiteral("progress-visible"), false}, {QStringLiteral("count-visible"), false}};
            bus->send(update);
        }
        launcherShown_ = false;
        shownPermille_ = -1;
        shownLeft_ = -1;
    }
    if (!windowActive && !outcome.isEmpty()) Notify(summary, outcome);
}

void DesktopBus::SendLauncherUpdate(std::optional<double> progress, qint64 filesLeft) {
    // Whole thousandths make small steps compare equal: 0.4567 becomes 456 and is sent as 0.456.
    // The clamp holds a count that overshoots its total at 1000, and -1 stands for no progress,
    // which no real value can equal.
    const int permille = progress ? static_cast<int>(std::clamp(*progress, 0.0, 1.0) * 1000) : -1;
    // Ten times a second at most, and only what changed: a launcher draws each one.
    if (launcherShown_ && permille == shownPermille_ && filesLeft == shownLeft_) return;
    QDBusConnection* bus = Bus();
    if (!bus) return;
    QVariantMap properties{{QStringLiteral("count"), filesLeft}, {QStringLiteral("count-visible"), filesLeft > 0},
                           {QStringLiteral("progress-visible"), progress.has_value()}};
    if (progress) properties.insert(QStringLiteral("progress"), permille / 1000.0);
    QDBusMessage update = QDBusMessage::createSignal(kLauncherPath, kLauncherInterface, QStringLiteral("Update"));
    update << QString::fromLatin1(kAppUri) << properties;
    bus->send(update);
    // Recorded only once there was a bus to send on; after the early return above, the next call
    // tries again.
    launcherShown_ = true;
    shownPermille_ = permille;
    shownLeft_ = filesLeft;
}

void DesktopBus::Notify(const QString& summary, const QString& body) {
    QDBusConnection* bus = Bus();
    if (!bus) return;
    // Done at the first notification; if the ActionInvoked connection is refused, the next one
    // tries again.
    if (!hooked_) {
        // From whichever process serves the notifications now: the id tells ours apart.
        hooked_ = bus->connect(QString(), kNotificationsPath, kNotifications, QStringLiteral("ActionInvoked"), this,
                               SLOT(OnActionInvoked(uint, QString)));
        bus->connect(QString(), kNotificationsPath, kNotifications, QStringLiteral("NotificationClosed"), this,
                     SLOT(OnNotificationClosed(uint, uint)));
    }
    // An id of 0 in notification_ asks for a new notification. The "default" action is the one
    // OnActionInvoked looks for, and the closing -1 leaves the display time to the server.
    QDBusMessage call = QDBusMessage::createMethodCall(kNotifications, kNotificationsPath, kNotifications,
                                                       QStringLiteral("Notify"));
    // The last one is replaced rather than stacked under a new one.
    call << QStringLiteral("Quennet") << notification_ << QStringLiteral("quennet") << summary << body
         << QStringList{QStringLiteral("default"), QStringLiteral("Quennet")}
         << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("quennet")}} << -1;
    // No service: the call fails once its reply is due, and nothing else happens.
    auto* watcher = new QDBusPendingCallWatcher(bus->asyncCall(call), this);
    // The id arrives later, through the event loop; a failed call leaves the old one in place. The
    // watcher is a child of this object, so a reply cannot reach the lambda after its destruction.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        const QDBusPendingReply<uint> reply = *done;
        if (reply.isValid()) notification_ = reply.value();
        done->deleteLater();
    });
}

void DesktopBus::OnActionInvoked(uint id, const QString& action) {
    // Signals about other programs' notifications can arrive here too. The test for 0 keeps an id
    // of 0 from matching while none of ours is showing.
    if (id != 0 && id == notification_ && action == QLatin1String("default")) emit notificationActivated();
}

void DesktopBus::OnNotificationClosed(uint id, uint) {
    // Forgetting the id makes the next Notify open a new notification instead of naming a closed
    // one.
    if (id == notification_) notification_ = 0;
}

}  // namespace quennet
