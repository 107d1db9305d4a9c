// A run that survives the window: the window's process killed (SIGKILL) in
// the middle of a run against the sample service on 127.0.0.1, a window
// opened again on what it kept, Start, and every file ends byte for byte
// with no numbered copy and its part continued. A kept file the program
// cannot read is ignored with one line on standard error.
#include <QApplication>
#include <QDir>
#include <QTest>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "../support/ChildProcess.h"
#include "../support/ReadFile.h"
#include "../support/ShareServer.h"
#include "CQuennetApp.h"
#include "CQuennetDlg.h"
#include "FileListModel.h"
#include "KeptRun.h"
#include "ModalAnswerers.h"
#include "Utf8.h"
#include "WindowDriving.h"

using namespace quennet;
namespace fs = std::filesystem;

namespace {

constexpr char kChildSwitch[] = "--run-until-killed";
const char* const kFiles[] = {"big1.bin", "sub/big2.bin", "sub/deeper/big3.bin", "small.txt", "sub/small2.txt"};

std::string Contents(const std::string& name) {
    if (name.find("big") == std::string::npos) return "the small file " + name;
    std::string bytes(400000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31 + name.size() + i / 4096) & 0xFF);
    return bytes;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The kept file with its digest made again after a test changed it.
QByteArray Resealed(const QByteArray& text) {
    const QByteArray body = text.left(text.lastIndexOf("end\t"));
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : body) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    return body + "end\t" + QByteArray::number(static_cast<qulonglong>(hash), 16).rightJustified(16, '0') + "\n";
}

// The largest part below `folder`: how far the file furthest on has come.
uintmax_t LargestPart(const fs::path& folder) {
    uintmax_t largest = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".tmp") largest = std::max(largest, fs::file_size(it->path(), ec));
    return largest;
}

std::set<std::string> FilesBelow(const fs::path& folder) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (!entry.is_directory()) files.insert(fs::relative(entry.path(), folder).string());
    return files;
}

// The window of the process that is killed: lists, ticks every row, starts, and runs until the end comes.
int RunUntilKilled(int argc, char** argv) {
    if (argc != 6) return 64;
    QApplication app(argc, argv);
    LoadResources();
    TranslationTable translations;
    CQuennetDlg dlg(AppObjects{translations, QString::fromLocal8Bit(argv[2]).toStdU16String(),
                               QString::fromLocal8Bit(argv[3]), QStringLiteral("./no-Language.xml"),
                               QString::fromLocal8Bit(argv[4]), nullptr, QString::fromLocal8Bit(argv[5])});
    dlg.show();
    if (!test::ListAndWait(dlg)) return 65;
    dlg.OnNMClickSelectAll();
    dlg.OnBnClickedStart();
    return app.exec();
}

}  // namespace

class KeptRunWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        LoadResources();
        dir_ = fs::temp_directory_path() / ("quennet-kept-window-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        for (const char* name : kFiles) {
            fs::create_directories((dir_ / "share" / name).parent_path());
            std::ofstream(dir_ / "share" / name, std::ios::binary) << Contents(name);
        }
    }
    void cleanupTestCase() { fs::remove_all(dir_); }

    void aKilledWindowsRunGoesOnWhereItWas() {
        test::ShareServer share;
        // 200 kB a second a transfer: the big files take two seconds each, two at a time.
        QVERIFY(share.Start(dir_ / "share", dir_ / "share-logs", {"--rate", "200000", "--log"}));
        const fs::path dest = dir_ / "dest";
        const fs::path kept = dir_ / "data" / "kept-run";
        {
            test::Process window({QCoreApplication::applicationFilePath().toStdString(), kChildSwitch, share.base,
                                  share.resid, dest.string(), kept.string()},
                                 dir_, {"QT_QPA_PLATFORM=offscreen"});
            // In the middle of the run: a file completed and kept so, another one well on its way.
            const bool midRun = QTest::qWaitFor(
                [&] { return Count(test::ReadFile(kept), "\nr\tC\t") > 0 && LargestPart(dest) >= 100000; }, 60000);
            QVERIFY2(midRun, window.err().c_str());
            window.Signal(SIGKILL);
            QCOMPARE(window.Wait(), 128 + SIGKILL);
        }
        const std::string keptText = test::ReadFile(kept);
        const size_t keptCompleted = Count(keptText, "\nr\tC\t");
        QVERIFY(keptCompleted < std::size(kFiles));
        const uintmax_t part = LargestPart(dest);

        TranslationTable translations;
        CQuennetDlg dlg(AppObjects{translations, Utf8ToUtf16(share.base), QString(), QStringLiteral("./no-Language.xml"),
                                   QString(), nullptr, QString::fromStdString(kept.string())});
        // The run as it was: its rows, ticked; the completed ones completed; its address and destination.
        QCOMPARE(dlg.table().rowCount(), static_cast<int32_t>(std::size(kFiles)));
        QCOMPARE(static_cast<size_t>(dlg.table().CountInState(kCompleted)), keptCompleted);
        for (int32_t row = 0; row < dlg.table().rowCount(); ++row) QVERIFY(dlg.fileList()->IsRowChecked(row));
        QCOMPARE(dlg.residEdit()->text(), QString::fromStdString(share.resid));
        QCOMPARE(dlg.folderEdit()->text(), QString::fromStdString(dest.string()));

        std::vector<std::string> donePaths;  // what the server was asked for, for each completed row
        for (int32_t row = 0; row < dlg.table().rowCount(); ++row) {
            if (dlg.table().State(row) != kCompleted) continue;
            const std::string address = Utf16ToUtf8(dlg.table().Address(row));
            donePaths.push_back(address.substr(share.base.size(), address.find('?') - share.base.size()));
        }

        test::BoxAnswerer boxes(QMessageBox::Ok);
        dlg.OnBnClickedStart();
        QVERIFY(QTest::qWaitFor([&] { return dlg.table().CountInState(kCompleted) == dlg.table().rowCount(); }, 60000));
        QVERIFY(QTest::qWaitFor([&] { return !dlg.run().Busy(); }, 10000));
        // Every file once, byte for byte: no numbered copy, no part left.
        std::set<std::string> expected(std::begin(kFiles), std::end(kFiles));
        QCOMPARE(FilesBelow(dest), expected);
        for (const char* name : kFiles) QVERIFY2(test::ReadFile(dest / name) == Contents(name), name);
        // The part the killed window left was continued.
        const std::string log = share.process->err();
        QVERIFY2(log.find("Range: bytes=" + std::to_string(part) + "-") != std::string::npos, log.c_str());
        // The files completed before were fetched once: not again after the window came back.
        for (const std::string& path : donePaths) {
            const std::regex asked("(^|\n)GET " + std::regex_replace(path, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
                                   "[ \n]");
            const auto count = std::distance(std::sregex_iterator(log.begin(), log.end(), asked), std::sregex_iterator());
            QVERIFY2(count == 1, (path + " was asked for " + std::to_string(count) + " times").c_str());
        }
        QCOMPARE(boxes.texts, QStringList());
        // Done: closing keeps nothing.
        dlg.reject();
        QVERIFY(!fs::exists(kept));
    }

    // Closed the ordinary way in the middle of a run: kept at the close, with its settings.
    void aClosedWindowKeepsItsRun() {
        test::ShareServer share;
        QVERIFY(share.Start(dir_ / "share", dir_ / "closed-logs", {"--rate", "200000"}));
        const fs::path dest = dir_ / "closed-dest";
        const QString kept = QString::fromStdString((dir_ / "closed-kept-run").string());
        TranslationTable translations;
        int32_t done = 0;
        {
            CQuennetDlg dlg(AppObjects{translations, Utf8ToUtf16(share.base), QString::fromStdString(share.resid),
                                       QStringLiteral("./no-Language.xml"), QString::fromStdString(dest.string()),
                                       nullptr, kept});
            dlg.SetFilesAtOnce(4);
            dlg.SetExistingFiles(ExistingFiles::kUpdate);
            QVERIFY(test::ListAndWait(dlg));
            dlg.OnNMClickSelectAll();
            dlg.fileList()->SetRowChecked(0, false);
            dlg.OnBnClickedStart();
            QVERIFY(QTest::qWaitFor([&] { return dlg.table().CountInState(kCompleted) > 0; }, 30000));
            dlg.reject();
            done = dlg.table().CountInState(kCompleted);
            QVERIFY(done < dlg.table().rowCount() - 1);
        }
        CQuennetDlg again(AppObjects{translations, Utf8ToUtf16(share.base), QString(), QStringLiteral("./no-Language.xml"),
                                     QString(), nullptr, kept});
        QCOMPARE(again.table().rowCount(), static_cast<int32_t>(std::size(kFiles)));
        QCOMPARE(again.table().CountInState(kCompleted), done);
        QVERIFY(!again.fileList()->IsRowChecked(0));
        for (int32_t row = 1; row < again.table().rowCount(); ++row) QVERIFY(again.fileList()->IsRowChecked(row));
        QCOMPARE(again.run().settings().filesAtOnce, 4);
        QCOMPARE(again.run().settings().existing, ExistingFiles::kUpdate);
        QCOMPARE(again.folderEdit()->text(), QString::fromStdString(dest.string()));
        // Nothing waits or runs until Start.
        QCOMPARE(again.table().CountInState(kWaiting) + again.table().CountInState(kDownloading), 0);
    }

    // The program itself, as its main() starts it, with its data folder of the test's own.
    void aKeptRunThatCannotBeReadIsIgnoredWithOneLine_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("why");
        ItemTable table;
        table.SetTicked(table.Append(u"http://127.0.0.1:9/a", u"a", 5), true);
        bool unfinished = false;
        const QByteArray good = QByteArray::fromStdString(FormatKeptRun(KeptRunHead(), table, unfinished));
        QTest::newRow("cut short") << good.left(good.size() / 2) << QStringLiteral("it is cut short");
        QTest::newRow("another version") << QByteArray(good).replace("run 1", "run 7")
                                         << QStringLiteral("it is of another version (7)");
        QTest::newRow("no kept run") << QByteArray("\x89PNG\r\n\x1a\n") << QStringLiteral("it is no kept run");
        QTest::newRow("a changed byte") << QByteArray(good).replace("\tL\t1\t", "\tC\t1\t")
                                        << QStringLiteral("its digest does not match (cut short or changed)");
        QTest::newRow("a name that climbs out")
            << Resealed(QByteArray(good).replace("\t0:a\t", "\t0:../a\t"))
            << QStringLiteral("a row's name would lead outside the destination");
    }
    void aKeptRunThatCannotBeReadIsIgnoredWithOneLine() {
        QFETCH(QByteArray, text);
        QFETCH(QString, why);
        const fs::path home = dir_ / "home";
        fs::remove_all(home);
        fs::create_directories(home / "data" / "quennet");
        std::ofstream(home / "data" / "quennet" / "kept-run", std::ios::binary) << text.toStdString();
        test::Process program({QUENNET_PROGRAM}, home,
                              {"QT_QPA_PLATFORM=offscreen", "HOME=" + home.string(),
                               "XDG_DATA_HOME=" + (home / "data").string(),
                               "XDG_CONFIG_HOME=" + (home / "config").string()});
        const bool said = QTest::qWaitFor([&] { return program.err().find("is ignored") != std::string::npos; }, 20000);
        program.Signal(SIGKILL);
        program.Wait();
        QVERIFY2(said, program.err().c_str());
        const std::string err = program.err();
        QCOMPARE(Count(err, "quennet: the run kept in "), size_t{1});
        QVERIFY2(std::regex_search(err, std::regex("(^|\n)quennet: the run kept in .*/data/quennet/kept-run is ignored: " +
                                                   std::regex_replace(why.toStdString(), std::regex("[()]"), "\\$&"))),
                 err.c_str());
    }

    // In the window: nothing of it is shown.
    void aTruncatedKeptRunShowsNothing() {
        const fs::path kept = dir_ / "truncated-kept-run";
        std::ofstream(kept, std::ios::binary) << "Quennet kept run 1\ninput\thttp://127.0.0.1:9/\nrows\t3\nr\tL\t1";
        TranslationTable translations;
        CQuennetDlg dlg(AppObjects{translations, u"http://127.0.0.1:9", QStringLiteral("typed"),
                                   QStringLiteral("./no-Language.xml"), QString(), nullptr,
                                   QString::fromStdString(kept.string())});
        QCOMPARE(dlg.table().rowCount(), 0);
        QCOMPARE(dlg.residEdit()->text(), QStringLiteral("typed"));
    }

private:
    fs::path dir_;
};

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == kChildSwitch) return RunUntilKilled(argc, argv);
    QApplication app(argc, argv);
    KeptRunWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "KeptRunWindowTest.moc"
