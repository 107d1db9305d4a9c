// The file list model as the workers use it: a failed row's reason becomes
// its status cell's tooltip, set from the worker's own thread; the view's
// order by the numbers the cells show.
#include <QtTest/QtTest>

#include <thread>

#include "FileListModel.h"
#include "FileListProxy.h"
#include "Progress.h"

using namespace quennet;

class FileListModelTest : public QObject {
    Q_OBJECT
private slots:
    void ReasonIsTheStatusTooltip() {
        ItemTable table;
        table.Append(u"http://127.0.0.1/a.txt", u"a.txt", -1);
        FileListModel model(table);
        model.AppendRow();
        const QModelIndex status = model.index(0, kColumnStatus);
        QVERIFY(!model.data(status, Qt::ToolTipRole).isValid());

        // A worker's change waits for the model's thread, which runs the event loop meanwhile.
        std::thread worker([&model] {
            model.SetStatusReason(0, u"No space left on device");
            model.SetCellText(0, kColumnStatus, u"Error");
        });
        QTRY_COMPARE(model.CellText(0, kColumnStatus), QStringLiteral("Error"));
        worker.join();
        QCOMPARE(model.data(status, Qt::ToolTipRole).toString(), QStringLiteral("No space left on device"));
        QCOMPARE(model.data(model.index(0, kColumnName), Qt::ToolTipRole).toString(), QStringLiteral("a.txt"));

        model.SetStatusReason(0, u"");  // a new attempt clears it
        QVERIFY(!model.data(status, Qt::ToolTipRole).isValid());
        model.SetStatusReason(5, u"out of range");  // ignored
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
        FileListModel model(table);
        for (const auto& row : rows) {
            const int32_t at = table.Append(u"http://127.0.0.1/f", row.name, row.alreadyThere ? row.done : -1);
            model.AppendRow();
            if (row.done < 0) continue;
            if (row.alreadyThere) table.SetAlreadyThere(at);
            else table.SetBytesDone(at, static_cast<uint64_t>(row.done));
            model.SetCellText(at, kColumnDone, FormatSize(static_cast<uint64_t>(row.done)));
            if (row.speed >= 0) {
                table.SetSpeed(at, row.speed);
                model.SetCellText(at, kColumnSpeed, FormatSpeed(row.speed).text);
            }
        }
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

QTEST_GUILESS_MAIN(FileListModelTest)
#include "FileListModelTest.moc"
