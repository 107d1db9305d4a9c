// The file list model as the workers use it: a failed row's reason becomes
// its status cell's tooltip, set from the worker's own thread.
#include <QtTest/QtTest>

#include <thread>

#include "FileListModel.h"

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
};

QTEST_GUILESS_MAIN(FileListModelTest)
#include "FileListModelTest.moc"
