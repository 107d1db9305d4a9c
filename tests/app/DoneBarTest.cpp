// The Done cell's bar: its length comes from the rows' numbers in the item
// table (bytes done, listed size), whatever the cell's text says, and it is
// painted behind the text that far.
#include <QImage>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QtTest/QtTest>
#include <optional>

#include "DoneBarDelegate.h"
#include "FileListModel.h"

using namespace quennet;

namespace {

struct Row {
    const char16_t* name;
    int64_t size;        // as listed; -1: unknown
    int64_t done;        // bytes so far; -1: not begun, the cell empty
    const char16_t* text;  // what the cell shows: "--" where the answer gave no size
    bool alreadyThere;
    std::optional<double> fraction;
};

const Row kRows[] = {
    {u"quarter", 4000, 1000, u"1.0 KB", false, 0.25},
    {u"half", 1 << 20, 1 << 19, u"--", false, 0.5},  // the server sent no length: the text has no number
    {u"size unknown", -1, 5000, u"4.9 KB", false, std::nullopt},
    {u"not begun", 4000, -1, u"", false, std::nullopt},
    {u"already there", 4000, 0, u"3.9 KB", true, 1.0},
    {u"grew past its size", 1000, 3000, u"2.9 KB", false, 1.0},
    {u"empty file", 0, 0, u"0.0 KB", false, 1.0},
};

}  // namespace

class DoneBarTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        table_ = std::make_unique<ItemTable>();
        model_ = std::make_unique<FileListModel>(*table_, [](const std::u16string& t) { return t; });
        for (const Row& row : kRows) {
            const int32_t at = table_->Append(u"http://127.0.0.1/f", row.name, row.size);
            if (row.done < 0) continue;
            // A file found there shows its own size.
            table_->SetAmount(at, static_cast<uint64_t>(row.alreadyThere ? row.size : row.done),
                              std::u16string_view(row.text) != u"--");
            if (row.alreadyThere) table_->SetAlreadyThere(at);
        }
        model_->Refresh();
        for (int row = 0; row < static_cast<int>(std::size(kRows)); ++row)
            QCOMPARE(model_->CellText(row, kColumnDone), QString::fromStdU16String(kRows[row].text));
    }

    void fractionFromTheNumbers() {
        for (int row = 0; row < static_cast<int>(std::size(kRows)); ++row) {
            const std::optional<double> fraction = DoneBarDelegate::Fraction(model_->index(row, kColumnDone));
            QCOMPARE(fraction.has_value(), kRows[row].fraction.has_value());
            if (fraction) QCOMPARE(*fraction, *kRows[row].fraction);
        }
        // Only the Done cell has a bar.
        QVERIFY(!DoneBarDelegate::Fraction(model_->index(0, kColumnSpeed)));
        // The numbers move, the text stays: the bar follows the numbers.
        table_->SetBytesDone(0, 3000);
        QCOMPARE(*DoneBarDelegate::Fraction(model_->index(0, kColumnDone)), 0.75);
    }

    void paintedBehindTheTextThatFar() {
        QTableView view;
        view.setModel(model_.get());
        DoneBarDelegate delegate;
        QStyleOptionViewItem option;
        option.initFrom(&view);
        option.widget = &view;
        option.rect = QRect(0, 0, 202, 20);
        const QColor base = view.palette().color(QPalette::Base);
        const auto barEnds = [&](int row) {
            QImage image(option.rect.size(), QImage::Format_RGB32);
            image.fill(base);
            QPainter painter(&image);
            delegate.paint(&painter, option, model_->index(row, kColumnDone));
            painter.end();
            // The last column of the bar along the bottom edge, below the text.
            int last = -1;
            for (int x = 0; x < image.width(); ++x)
                if (QColor(image.pixel(x, option.rect.height() - 3)) != base) last = x;
            return last;
        };
        // 2 pixels of margin each side, 198 of bar at most.
        QCOMPARE(barEnds(0), 2 + 50 - 1);   // a quarter, whatever "99.9 MB" says
        QCOMPARE(barEnds(1), 2 + 99 - 1);   // a half
        QCOMPARE(barEnds(2), -1);           // no size: no bar
        QCOMPARE(barEnds(3), -1);           // not begun
        QCOMPARE(barEnds(4), 2 + 198 - 1);  // whole
    }

private:
    std::unique_ptr<ItemTable> table_;
    std::unique_ptr<FileListModel> model_;
};

QTEST_MAIN(DoneBarTest)
#include "DoneBarTest.moc"
