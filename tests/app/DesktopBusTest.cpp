// What the window tells the desktop, on buses of the test's own: the
// notification of a run's end as dunst (a real notification service, on the
// test's X server) received it and its activation, the launcher's progress
// as dbus-monitor saw it, and the idle inhibitor as a stand-in for logind
// (quennet-bus-standin) saw it; and that nothing waits where no service runs.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <memory>

#include "../support/PrivateBus.h"
#include "CQuennetApp.h"
#include "CQuennetDlg.h"
#include "WindowDriving.h"

using namespace quennet;
using namespace quennet::test;

namespace {

// The buses, made before the application so that every connection of the process goes to them.
struct Buses {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("quennet-desktop-" + std::to_string(::getpid()));
    PrivateBus session, system;
    bool Start() {
        std::filesystem::remove_all(dir);
        if (!session.Start(dir / "session") || !system.Start(dir / "system")) return false;
        setenv("DBUS_SESSION_BUS_ADDRESS", session.address.c_str(), 1);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", system.address.c_str(), 1);
        return true;
    }
    ~Buses() {
        session.daemon.reset();
        system.daemon.reset();
        std::filesystem::remove_all(dir);
    }
};
Buses* g_buses = nullptr;

QString Run(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The last Update signal in dbus-monitor's output, from its header on.
QString LastUpdate(const QString& monitored) {
    const int at = monitored.lastIndexOf(QStringLiteral("member=Update"));
    return at < 0 ? QString() : monitored.mid(at);
}

// dbus-monitor's text of a dict entry of the signal's properties: `name` and its variant.
QRegularExpression Property(const char* name, const QString& value) {
    return QRegularExpression(QStringLiteral("string \"%1\"\\s+variant\\s+%2").arg(QLatin1String(name), value));
}

}  // namespace

class DesktopBusTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        LoadResources();
        QVERIFY(g_buses != nullptr);
        for (const auto& [name, size] : {std::pair{"a.bin", 300000}, {"b.txt", 2000}, {"c.txt", 2000}}) {
            QFile file(share_.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(size, 'q'));
        }
        QVERIFY(StartShareServer(server_, QStringLiteral(QUENNET_SHARE_SERVER),
                                 {QStringLiteral("--root"), share_.path(), QStringLiteral("--rate"), QStringLiteral("200000")},
                                 base_, folder_));
    }

    void aRunThatEndsBehindAnotherWindowTellsTheDesktop() {
        Process dunst({"/usr/bin/dunst", "-config", QUENNET_SUPPORT_DIR "/dunstrc"}, Dir("dunst"));
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(
                                     QStringLiteral("org.freedesktop.Notifications")),
                                 10000);
        Process monitor({"/usr/bin/dbus-monitor", "--address", g_buses->session.address,
                         "type='signal',interface='com.canonical.Unity.LauncherEntry'"},
                        Dir("monitor"));
        QVERIFY(!WaitForOutput(monitor, "NameLost|NameAcquired").empty());
        Process login({QUENNET_BUS_STANDIN, "login1", g_buses->system.address}, Dir("login1"));
        QVERIFY(!WaitForOutput(login, "ready\n").empty());

        QTemporaryDir dest;
        auto dlg = Dialog(dest.path());
        QVERIFY(dlg->keepAwake());  // by default
        QWidget other;
        other.setWindowTitle(QStringLiteral("another program"));
        other.resize(200, 100);
        other.show();
        other.activateWindow();
        QTRY_VERIFY(other.isActiveWindow());
        dlg->OnNMClickSelectAll();
        dlg->OnBnClickedStart();
        // Held while the files download.
        QTRY_VERIFY_WITH_TIMEOUT(QString::fromStdString(login.out()).contains(QStringLiteral(
                                     "inhibit what=idle who=Quennet why=Downloading files mode=block\n")),
                                 10000);
        QTRY_COMPARE_WITH_TIMEOUT(dlg->statusLine()->text(), QStringLiteral("3 completed"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(QString::fromStdString(login.out()).endsWith(QStringLiteral("released\n")), 10000);
        QCOMPARE(QString::fromStdString(login.out()).count(QStringLiteral("inhibit")), 1);

        // The launcher saw the run's progress and files left, then nothing more of it.
        QTRY_VERIFY_WITH_TIMEOUT(LastUpdate(QString::fromStdString(monitor.out()))
                                     .contains(Property("progress-visible", QStringLiteral("boolean false"))),
                                 10000);
        const QString monitored = QString::fromStdString(monitor.out());
        QVERIFY2(monitored.contains(QStringLiteral("string \"application://quennet.desktop\"")), qPrintable(monitored));
        QVERIFY2(monitored.contains(Property("progress-visible", QStringLiteral("boolean true"))), qPrintable(monitored));
        QVERIFY2(monitored.contains(Property("count", QStringLiteral("int64 3"))), qPrintable(monitored));
        QVERIFY2(monitored.contains(QRegularExpression(QStringLiteral("string \"progress\"\\s+variant\\s+double 0\\.\\d+"))),
                 qPrintable(monitored));
        QVERIFY(LastUpdate(monitored).contains(Property("count-visible", QStringLiteral("boolean false"))));

        // dunst shows how the run ended; its activation brings the window to the front.
        QTRY_COMPARE_WITH_TIMEOUT(Run(QStringLiteral("dunstctl"), {QStringLiteral("count"), QStringLiteral("displayed")}).trimmed(),
                                  QStringLiteral("1"), 10000);
        QVERIFY(!dlg->isActiveWindow());
        Run(QStringLiteral("dunstctl"), {QStringLiteral("action"), QStringLiteral("0")});
        QTRY_VERIFY_WITH_TIMEOUT(dlg->isActiveWindow(), 10000);
        // Closed, it is in dunst's history with what it said.
        Run(QStringLiteral("dunstctl"), {QStringLiteral("close")});
        QTRY_VERIFY_WITH_TIMEOUT(Run(QStringLiteral("dunstctl"), {QStringLiteral("history")}).contains(QStringLiteral("3 completed")),
                                 10000);
        const QString history = Run(QStringLiteral("dunstctl"), {QStringLiteral("history")});
        QVERIFY2(history.contains(QStringLiteral("Downloads ended")), qPrintable(history));
        QVERIFY2(history.contains(QStringLiteral("\"Quennet\"")), qPrintable(history));

        // Turned off (and remembered as such): a run holds nothing; the window is active: no notification.
        dlg->SetKeepAwake(false);
        QVERIFY(!dlg->keepAwake());
        QVERIFY(ListAndWait(*dlg));  // rows to fetch again, saved as numbered copies
        dlg->OnNMClickSelectAll();
        dlg->OnBnClickedStart();
        QTRY_VERIFY_WITH_TIMEOUT(dlg->statusLine()->text().contains(QStringLiteral("files done")), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(dlg->statusLine()->text(), QStringLiteral("3 completed"), 20000);
        QCOMPARE(QString::fromStdString(login.out()).count(QStringLiteral("inhibit")), 1);
        QCOMPARE(Run(QStringLiteral("dunstctl"), {QStringLiteral("count"), QStringLiteral("displayed")}).trimmed(),
                 QStringLiteral("0"));
        dlg->reject();
    }

    void theScreenSaverWhereLogindIsAbsent() {
        Process saver({QUENNET_BUS_STANDIN, "screensaver", g_buses->session.address}, Dir("screensaver"));
        QVERIFY(!WaitForOutput(saver, "ready\n").empty());
        QTemporaryDir dest;
        auto dlg = Dialog(dest.path());
        dlg->OnNMClickSelectAll();
        dlg->OnBnClickedStart();
        QTRY_COMPARE_WITH_TIMEOUT(dlg->statusLine()->text(), QStringLiteral("3 completed"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(saver.out()),
                                  QStringLiteral("ready\ninhibit who=Quennet why=Downloading files cookie=1\n"
                                                 "uninhibit cookie=1\n"),
                                  10000);
        // Stop lets go at once, though the transfer ends at its next report.
        QVERIFY(ListAndWait(*dlg));  // rows to fetch again, saved as numbered copies
        dlg->OnNMClickSelectAll();
        dlg->OnBnClickedStart();
        QTRY_VERIFY_WITH_TIMEOUT(QString::fromStdString(saver.out()).contains(QStringLiteral("cookie=2\n")), 10000);
        dlg->OnBnClickedStop();
        QTRY_VERIFY_WITH_TIMEOUT(QString::fromStdString(saver.out()).endsWith(QStringLiteral("uninhibit cookie=2\n")), 10000);
        dlg->reject();
    }

    void keepAwakeIsAContextMenuSettingRemembered() {
        QTemporaryDir dir;
        QSettings settings(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        {
            CQuennetDlg dlg(AppObjects{translations_, base_.toStdU16String(), folder_, QStringLiteral("./no-Language.xml"),
                                       QString(), &settings});
            QVERIFY(dlg.keepAwake());
            bool found = false;
            QTimer::singleShot(50, this, [&] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (!menu) return;
                for (QAction* action : menu->actions()) {
                    if (action->text() != QStringLiteral("Keep the Computer Awake While Downloading")) continue;
                    found = action->isCheckable() && action->isChecked();
                    action->trigger();
                }
                menu->close();
            });
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), dlg.mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(&dlg, &event);
            QVERIFY(found);
            QVERIFY(!dlg.keepAwake());
        }
        CQuennetDlg again(AppObjects{translations_, base_.toStdU16String(), folder_, QStringLiteral("./no-Language.xml"),
                                     QString(), &settings});
        QVERIFY(!again.keepAwake());
    }

    void noServiceNoNotificationAndNoWait() {
        // No notification service, no launcher, no inhibitor on either bus: the run ends as ever.
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")));
        QTemporaryDir dest;
        auto dlg = Dialog(dest.path());
        QWidget other;
        other.show();
        other.activateWindow();
        QTRY_VERIFY(other.isActiveWindow());
        dlg->OnNMClickSelectAll();
        dlg->OnBnClickedStart();
        QTRY_COMPARE_WITH_TIMEOUT(dlg->statusLine()->text(), QStringLiteral("3 completed"), 20000);
        dlg->reject();
    }

private:
    std::filesystem::path Dir(const char* name) {
        const std::filesystem::path dir = g_buses->dir / (std::to_string(++runs_) + name);
        std::filesystem::create_directories(dir);
        return dir;
    }
    std::unique_ptr<CQuennetDlg> Dialog(const QString& dest) {
        auto dlg = std::make_unique<CQuennetDlg>(
            AppObjects{translations_, base_.toStdU16String(), folder_, QStringLiteral("./no-Language.xml")});
        dlg->folderEdit()->setText(dest);
        dlg->show();
        dlg->activateWindow();
        if (!QTest::qWaitForWindowExposed(dlg.get()) || !ListAndWait(*dlg)) return nullptr;
        return dlg;
    }

    TranslationTable translations_;
    QTemporaryDir share_;
    QProcess server_;
    QString base_, folder_;
    int runs_ = 0;
};

int main(int argc, char** argv) {
    Buses buses;
    if (!buses.Start()) {
        std::fputs("dbus-daemon did not start\n", stderr);
        return 1;
    }
    g_buses = &buses;
    QApplication app(argc, argv);
    DesktopBusTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "DesktopBusTest.moc"
