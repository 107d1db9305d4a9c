// The window's first transfers and the connections they go out on, told by
// nginx's access log (each request with its connection's serial number) and
// a probe request of the test's own made after Start, before the first tick:
// a connection with a lower serial was opened before the transfers were asked.
#include <httplib.h>

#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "../support/Connections.h"
#include "CQuennetApp.h"
#include "CQuennetDlg.h"
#include "FileListModel.h"
#include "WebServers.h"
#include "WindowDriving.h"

using namespace quennet;
using namespace quennet::test;

namespace {

// Each path's connection serial, as nginx logged its GET.
std::map<std::string, int> ConnectionOfEachGet(const std::string& log) {
    std::map<std::string, int> serials;
    const std::regex line(R"re("GET (\S+) HTTP/1\.1" \d+ \d+ (\d+) )re");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        serials[(*it)[1]] = std::stoi((*it)[2]);
    return serials;
}

}  // namespace

class WindowConnectionsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { LoadResources(); }

    void firstTransfersRideConnectionsOpenedBefore_data() {
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("workers go on") << true;
        QTest::newRow("the tick hands out") << false;
    }
    void firstTransfersRideConnectionsOpenedBefore() {
        QFETCH(bool, atOnce);
        QTemporaryDir share, dest;
        const std::filesystem::path root = share.path().toStdString();
        for (const char* name : {"a.bin", "b.bin"}) std::ofstream(root / name) << std::string(200000, 'x');
        NginxServer nginx(root);
        QVERIFY2(nginx.started(), nginx.error().c_str());
        TranslationTable translations;
        CQuennetDlg dlg(AppObjects{translations, u"http://127.0.0.1:1",
                                   QString::fromStdString(nginx.base()) + QStringLiteral("/json/"),
                                   QStringLiteral("./no-Language.xml"), QString(), nullptr});
        dlg.folderEdit()->setText(dest.path());
        dlg.SetHandOutAtOnce(atOnce);
        QVERIFY(ListAndWait(dlg));
        QCOMPARE(dlg.fileList()->RowCount(), 2);
        dlg.OnNMClickSelectAll();
        const size_t before = ConnectionsTo(nginx.port()).size();  // the listing's, kept alive
        dlg.OnBnClickedStart();
        // No event runs here, so no tick hands a row out yet. Connections opened ahead are waited for.
        if (atOnce) {
            for (int i = 0; i < 500 && ConnectionsTo(nginx.port()).size() < before + 2; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        httplib::Client probe("127.0.0.1", nginx.port());
        QVERIFY(probe.Get("/probe"));
        QVERIFY(QTest::qWaitFor([&] { return dlg.table().CountInState(kCompleted) == 2; }, 20000));
        std::map<std::string, int> serials;
        QVERIFY(QTest::qWaitFor([&] {
            serials = ConnectionOfEachGet(nginx.accessLog());
            return serials.size() == 4;
        }));
        const int listing = serials["/json/"], probed = serials["/probe"];
        const int a = serials["/json/a.bin"], b = serials["/json/b.bin"];
        const QByteArray log = QByteArray::fromStdString(nginx.accessLog());
        if (atOnce) {
            // Workers keep connections of their own: both ride those opened at Start, before the probe.
            QVERIFY2(a < probed && b < probed && a != b, log.constData());
            QVERIFY2(a != listing && b != listing, log.constData());
        } else {
            // Workers share the process's connections and none is opened ahead: the first rides the
            // listing's, kept alive; the other rides it too once it is free, or connects after the probe.
            QVERIFY2(a == listing || b == listing, log.constData());
            QVERIFY2((a == listing || a > probed) && (b == listing || b > probed), log.constData());
        }
    }
};

QTEST_MAIN(WindowConnectionsTest)
#include "WindowConnectionsTest.moc"
