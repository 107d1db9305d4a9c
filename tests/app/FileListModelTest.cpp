// The file list model over the item table: the numbers workers write show
// at the model's next tick, a failed row's reason is its status cell's
// tooltip, and the view sorts by the numbers the cells show.
#include <QtTest/QtTest>

#include <QSignalSpy>
#include <thread>

#include "FileListModel.h"
#include "FileListProxy.h"
#include "Progress.h"

using namespace quennet;

class FileListModelTest : public QObject {
    Q_OBJECT
private slots:
    void WorkersWriteNumbersTheModelShowsOnItsTick() {
        ItemTable table;
        table.Append(u"http://127.0.0.1/a.txt", u"a.txt", -1, kUnknownTime, u"txt");
        FileListModel model(table, [](const std::u16string& t) { return t == u"Error" ? u"Fehler" : t; });
        QCOMPARE(model.rowCount(), 0);
        model.Refresh();  // the rows the table has gained
        QCOMPARE(model.rowCount(), 1);
        const QModelIndex status = model.index(0, kColumnStatus);
        QVERIFY(!model.data(status, Qt::ToolTipRole).isValid());
        QCOMPARE(model.CellText(0, kColumnType), QStringLiteral("txt"));

        // A worker's writes wait for nobody: the model tells the view of them on its next tick.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        std::thread worker([&table] {
            table.SetState(0, kDownloading);
            table.SetAmount(0, 1536, true);
            table.Fail(0, RowFailure::kError, u"No space left on device");
        });
        worker.join();
        QCOMPARE(changed.count(), 0);
        model.Refresh();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 0);
        QCOMPARE(model.CellText(0, kColumnStatus), QStringLiteral("Fehler"));
        QCOMPARE(model.CellText(0, kColumnDone), QStringLiteral("1.5 KB"));
        QCOMPARE(model.data(status, Qt::ToolTipRole).toString(), QStringLiteral("No space left on device"));
        QVERIFY(model.data(status, Qt::DecorationRole).isValid());  // the warning mark beside it
        QCOMPARE(model.data(model.index(0, kColumnName), Qt::ToolTipRole).toString(), QStringLiteral("a.txt"));
        model.Refresh();
        QCOMPARE(changed.count(), 1);  // nothing new: nothing told

        // A new attempt clears the reason; while it waits to try again, the tooltip says why.
        table.Queue(0);
        table.SetState(0, kDownloading);
        table.SetTransferring(0);
        table.SetRetryWait(0, RetryWait{2000, u"HTTP 503"});
        model.Refresh();
        QCOMPARE(model.CellText(0, kColumnStatus), QStringLiteral("Downloading"));
        QCOMPARE(model.data(status, Qt::ToolTipRole).toString(), QStringLiteral("retrying in 2 s: HTTP 503"));
        QCOMPARE(model.FirstWaitNote(), QStringLiteral("retrying in 2 s: HTTP 503"));
        QVERIFY(!model.data(status, Qt::DecorationRole).isValid());

        // A new listing empties the table: the model follows at its tick, and reads nothing stale before.
        table.Clear();
        QVERIFY(!model.data(status, Qt::ToolTipRole).isValid());
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.Refresh();
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model.rowCount(), 0);
    }

    void DoneAndSpeedSortByTheirNumbers() {
        // Each row as a worker leaves it: bytes and speed in the table, their texts in the cells.
        const struct {
            const char16_t* name;
            int64_t done;  // -1: not started, the cells empty
            double speed;  // -1: none shown
            bool alreadyThere;
        } rows[] = {
            {u"two-mb", 2 << 20, 3 << 20, false},
            {u"waiting", -1, -1, false},
            {u"three-kb", 3 << 10, 500, false},
            {u"half-mb", 500 << 10, 2 << 10, false},
            {u"there", 1 << 20, -1, true},  // found in the destination: its size, no speed
        };
        ItemTable table;
        FileListModel model(table, [](const std::u16string& t) { return t; });
        for (const auto& row : rows) {
            const int32_t at = table.Append(u"http://127.0.0.1/f", row.name, row.alreadyThere ? row.done : -1);
            if (row.done < 0) continue;
            table.SetAmount(at, static_cast<uint64_t>(row.done), true);
            if (row.alreadyThere) table.SetAlreadyThere(at);
            if (row.speed >= 0) table.SetSpeed(at, row.speed);
        }
        model.Refresh();
        FileListProxy proxy(nullptr);
        proxy.setSourceModel(&model);
        const auto shownNames = [&] {
            QStringList names;
            for (int row : proxy.ShownRows()) names << model.CellText(row, kColumnName);
            return names;
        };
        // Empty speeds first, in the model's order.
        proxy.sort(kColumnSpeed, Qt::AscendingOrder);
        QCOMPARE(shownNames(), QStringList({"waiting", "there", "three-kb", "half-mb", "two-mb"}));
        proxy.sort(kColumnDone, Qt::AscendingOrder);
        QCOMPARE(shownNames(), QStringList({"waiting", "three-kb", "half-mb", "there", "two-mb"}));
        proxy.sort(kColumnDone, Qt::DescendingOrder);
        QCOMPARE(shownNames(), QStringList({"two-mb", "there", "half-mb", "three-kb", "waiting"}));
        QCOMPARE(model.CellText(4, kColumnSpeed), QString());
        QCOMPARE(model.CellText(2, kColumnSpeed), QStringLiteral("500.0 B/s"));
    }
};

QTEST_MAIN(FileListModelTest)
#include "FileListModelTest.moc"
