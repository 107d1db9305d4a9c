// The list's context menu on the selected rows (Download First, Stop
// Selected, Start Selected) in the window, against the sample service on
// 127.0.0.1 serving slowly enough to act while files run.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "CQuennetApp.h"
#include "CQuennetDlg.h"
#include "FileListModel.h"
#include "WindowDriving.h"

using namespace quennet;
using namespace quennet::test;

// Drives the main window through one run of four files and checks that the context menu's commands
// act on the selected rows, not on the ticked ones. Every step goes the same way: Select marks
// rows by file name, then Entries or Choose opens the menu through OpenMenu and reads or triggers
// its entries. The steps build on each other, since the part file left by stopping a.bin is what
// Start Selected later continues. The order in which files began comes from the table's journal,
// read after the run.
class WindowSelectionTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { LoadResources(); }

    void selectionCommandsActOnTheSelectedRowsOnly() {
        QTemporaryDir share, dest;
        // Only a.bin is large: it has to be still running while the menu is opened three times.
        // The small files wait behind it.
        for (const auto& [name, size] : {std::pair{"a.bin", 300000}, {"b.txt", 3000}, {"c.txt", 3000}, {"d.txt", 3000}})
            QVERIFY(Write(share.filePath(QString::fromLatin1(name)), size));
        QProcess server;
        QString base, folder;
        QVERIFY(StartShareServer(server, QStringLiteral(QUENNET_SHARE_SERVER),
                                 {QStringLiteral("--root"), share.path(), QStringLiteral("--rate"), QStringLiteral("60000")},
                                 base, folder));
        TranslationTable translations;
        CQuennetDlg dlg(AppObjects{translations, base.toStdU16String(), folder, QStringLiteral("./no-Language.xml")});
        dlg.folderEdit()->setText(dest.path());
        // With one file at a time the other three rows wait as long as a.bin runs, so the order
        // they begin in depends on the queue alone.
        dlg.SetFilesAtOnce(1);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QVERIFY(ListAndWait(dlg));
        QCOMPARE(dlg.fileList()->RowCount(), 4);

        // Nothing runs: only Start Selected may be chosen.
        Select(dlg, {"b.txt"});
        QCOMPARE(Entries(dlg), (QList<int>{0, 0, 1}));
        dlg.OnNMClickSelectAll();
        // The journal is switched on before Start, or the change that shows a.bin beginning could
        // be missing from the order checked below.
        dlg.table().KeepJournal(true);
        dlg.OnBnClickedStart();
        // Waits for bytes, not just for the state: stopping a.bin must leave a part on disk to
        // continue from.
        QTRY_VERIFY_WITH_TIMEOUT(dlg.table().BytesDone(Row(dlg, "a.bin")) > 0, 10000);

        // d.txt goes before b.txt and c.txt.
        Select(dlg, {"d.txt"});
        QCOMPARE(Entries(dlg), (QList<int>{1, 1, 0}));
        QVERIFY(Choose(dlg, QStringLiteral("Download First")));
        // c.txt waits: it is listed again, unticked; b.txt is not selected and goes on waiting.
        Select(dlg, {"c.txt"});
        QVERIFY(Choose(dlg, QStringLiteral("Stop Selected")));
        QCOMPARE(dlg.fileList()->CellText(Row(dlg, "c.txt"), kColumnStatus), QString());
        QVERIFY(!dlg.fileList()->IsRowChecked(Row(dlg, "c.txt")));
        QCOMPARE(dlg.fileList()->CellText(Row(dlg, "b.txt"), kColumnStatus), QStringLiteral("Waiting"));
        // The running one ends cancelled, its part kept; the rest of the run goes on.
        Select(dlg, {"a.bin"});
        QCOMPARE(Entries(dlg), (QList<int>{0, 1, 0}));
        QVERIFY(Choose(dlg, QStringLiteral("Stop Selected")));
        // b.txt is the last in the queue after a.bin and d.txt, so once it is completed the other
        // rows have their final status and can be compared without waiting.
        QTRY_COMPARE_WITH_TIMEOUT(dlg.fileList()->CellText(Row(dlg, "b.txt"), kColumnStatus), QStringLiteral("Completed"),
                                  20000);
        QCOMPARE(dlg.fileList()->CellText(Row(dlg, "a.bin"), kColumnStatus), QStringLiteral("Cancel"));
        QCOMPARE(dlg.fileList()->CellText(Row(dlg, "d.txt"), kColumnStatus), QStringLiteral("Completed"));
        QVERIFY(QFile::exists(dest.filePath(QStringLiteral("a.bin.tmp"))));
        QVERIFY(!QFile::exists(dest.filePath(QStringLiteral("c.txt"))));
        QStringList order;
        // A row can appear in the journal several times while it downloads, so only its first such
        // change counts. c.txt is missing from the expected order because it was taken out before
        // its turn.
        for (const RowSnapshot& change : dlg.table().TakeJournal()) {
            const QString name = QString::fromStdU16String(dlg.table().RelativePath(change.row));
            if (change.state == kDownloading && !order.contains(name)) order.append(name);
        }
        QCOMPARE(order, (QStringList{QStringLiteral("a.bin"), QStringLiteral("d.txt"), QStringLiteral("b.txt")}));

        // Start Selected continues the part of the stopped one, and starts nothing else.
        Select(dlg, {"a.bin", "c.txt"});
        // Unticked but selected: c.txt must start all the same, which shows that the command goes
        // by the selection.
        dlg.fileList()->SetRowChecked(Row(dlg, "c.txt"), false);
        QVERIFY(Choose(dlg, QStringLiteral("Start Selected")));
        QTRY_COMPARE_WITH_TIMEOUT(dlg.fileList()->CellText(Row(dlg, "a.bin"), kColumnStatus), QStringLiteral("Completed"),
                                  20000);
        QTRY_COMPARE_WITH_TIMEOUT(dlg.fileList()->CellText(Row(dlg, "c.txt"), kColumnStatus), QStringLiteral("Completed"),
                                  20000);
        // Comparing the whole content also checks the seam: a continuation at a wrong offset would
        // give other bytes or another length.
        QCOMPARE(Read(dest.filePath(QStringLiteral("a.bin"))), Read(share.filePath(QStringLiteral("a.bin"))));
        QVERIFY(!QFile::exists(dest.filePath(QStringLiteral("a.bin.tmp"))));
        dlg.reject();
    }

private:
    static bool Write(const QString& path, int size) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return false;
        QByteArray bytes(size, '\0');
        // The letters repeat every 23 bytes, a to w, so neighbouring bytes differ and a small
        // shift shows up in a comparison.
        for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
        return file.write(bytes) == size;
    }
    static QByteArray Read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Gives the row in the table, which is not the position in the view once that is sorted or
    // filtered; -1 when no path matches.
    static int Row(CQuennetDlg& dlg, const char* name) {
        for (int row = 0; row < dlg.fileList()->RowCount(); ++row)
            if (dlg.table().RelativePath(row) == QString::fromLatin1(name).toStdU16String()) return row;
        return -1;
    }
    static void Select(CQuennetDlg& dlg, std::initializer_list<const char*> names) {
        QItemSelectionModel* selection = dlg.listView()->selectionModel();
        selection->clearSelection();
        // Table rows are turned into view indexes by ViewIndex. The Rows flag widens each one to
        // its full row, and Select adds to the rows chosen before it in this loop.
        for (const char* name : names)
            selection->select(dlg.ViewIndex(Row(dlg, name), 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Opens the context menu over the list; `act` gets its entries while it is open.
    void OpenMenu(CQuennetDlg& dlg, const std::function<void(QMenu*)>& act) {
        // The timer is set before the event is sent, because it has to fire while the menu is open
        // and its event loop runs inside sendEvent. Callers let `act` write to their own locals,
        // so it must have run before OpenMenu returns. Without a popup `act` is not called and the
        // callers keep their starting values.
        QTimer::singleShot(50, this, [act] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            act(menu);
            menu->close();
        });
        QWidget* viewport = dlg.listView()->viewport();
        // The event goes to the dialog, not to the list, so the middle of the list is given in the
        // dialog's coordinates.
        const QPoint at = viewport->mapTo(&dlg, viewport->rect().center());
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, dlg.mapToGlobal(at));
        QApplication::sendEvent(&dlg, &event);
    }
    // Whether Download First, Stop Selected and Start Selected may be chosen (1) or not (0); -1: not there.
    QList<int> Entries(CQuennetDlg& dlg) {
        QList<int> enabled{-1, -1, -1};
        OpenMenu(dlg, [&](QMenu* menu) {
            const QStringList names{QStringLiteral("Download First"), QStringLiteral("Stop Selected"),
                                    QStringLiteral("Start Selected")};
            for (QAction* action : menu->actions())
                if (names.contains(action->text())) enabled[names.indexOf(action->text())] = action->isEnabled();
        });
        return enabled;
    }
    // Triggers the entry while the menu is still open; false when it is missing or disabled. After
    // the menu has closed the pointer is only compared with null, never followed.
    bool Choose(CQuennetDlg& dlg, const QString& text) {
        QAction* chosen = nullptr;
        OpenMenu(dlg, [&](QMenu* menu) {
            for (QAction* action : menu->actions())
                if (action->text() == text && action->isEnabled()) chosen = action;
            if (chosen) chosen->trigger();
        });
        return chosen != nullptr;
    }
};

QTEST_MAIN(WindowSelectionTest)
#include "WindowSelectionTest.moc"
