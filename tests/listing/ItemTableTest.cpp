// The item table keeps its texts compactly and lets a walk append rows while
// other threads read the rows appended before.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ItemTable.h"

namespace quennet {
namespace {

TEST(ItemTable, TextsComeBackUnitForUnit) {
    const std::u16string cases[] = {
        u"",
        u"http://127.0.0.1/items/a",
        u"caf\u00e9/\u4e2d\u6587 \U0001F600.txt",
        u"lone \xD800 high",
        u"lone \xDFFF low at the end \xDC00",
        u"\xDCC3\xDCA9",  // escaped bytes that would read back as one character
        u"\xDBFF",
        std::u16string(70000, u'x'),  // longer than a text block's share
    };
    ItemTable table;
    for (const std::u16string& text : cases) table.Append(text, u"p/" + text, 7, 9);
    for (const std::u16string& text : cases) table.Append(u"a/" + text, text);
    const int32_t n = static_cast<int32_t>(std::size(cases));
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_EQ(table.Address(i), cases[i]) << i;
        EXPECT_EQ(table.RelativePath(i), u"p/" + cases[i]) << i;
        EXPECT_EQ(table.Size(i), 7);
        EXPECT_EQ(table.Time(i), 9);
        EXPECT_EQ(table.Address(n + i), u"a/" + cases[i]) << i;
        EXPECT_EQ(table.RelativePath(n + i), cases[i]) << i;
        EXPECT_EQ(table.Size(n + i), kUnknownSize);
        EXPECT_EQ(table.Time(n + i), kUnknownTime);
    }
}

TEST(ItemTable, RowsAcrossSegmentsAndAfterClear) {
    ItemTable table;
    constexpr int32_t kRows = 70000;  // past several segments
    for (int32_t i = 0; i < kRows; ++i) ASSERT_EQ(table.Append(u"u" + std::u16string(1, char16_t(u'a' + i % 26)), u"p", i), i);
    EXPECT_TRUE(table.SetState(kRows - 1, kCompleted));
    EXPECT_TRUE(table.SetBytesDone(kRows - 1, 5));
    EXPECT_TRUE(table.SetAlreadyThere(1023));
    EXPECT_TRUE(table.SetState(1024, kWaiting));
    for (int32_t i : {0, 1023, 1024, 3071, 3072, 65535, kRows - 1}) {
        EXPECT_EQ(table.Size(i), i);
        EXPECT_EQ(table.Address(i), u"u" + std::u16string(1, char16_t(u'a' + i % 26)));
    }
    EXPECT_EQ(table.CountInState(kCompleted), 2);
    EXPECT_EQ(table.CountInState(kWaiting), 1);
    EXPECT_TRUE(table.AlreadyThere(1023));
    EXPECT_FALSE(table.AlreadyThere(1024));
    EXPECT_EQ(table.BytesDone(kRows - 1), 5u);
    EXPECT_EQ(table.State(kRows), kNoEntry);

    // A new listing starts from fresh entries: no state, bytes or flag of the old one.
    table.Clear();
    EXPECT_EQ(table.State(0), kNoEntry);
    for (int32_t i = 0; i < 2000; ++i) table.Append(u"n", u"q");
    EXPECT_EQ(table.CountInState(kListed), 2000);
    EXPECT_EQ(table.BytesDone(1023), 0u);
    EXPECT_FALSE(table.AlreadyThere(1023));
    EXPECT_EQ(table.RelativePath(1999), u"q");
}

// The walk appends while a front end and workers read and change the rows
// it has appended (run under ThreadSanitizer too).
TEST(ItemTable, ReadersSeeWholeRowsWhileTheWalkAppends) {
    ItemTable table;
    constexpr int32_t kRows = 60000;
    std::atomic<bool> wrong{false};
    std::thread walk([&] {
        for (int32_t i = 0; i < kRows; ++i) {
            const std::u16string name = u"f" + std::u16string(1, char16_t(u'0' + i % 10));
            table.Append(u"http://h/" + name, name, i, -i);
            if (i == kRows / 2) table.SetAccess(RowAccess{false, true, true, "u", "p", {}, false, {}});
        }
    });
    auto read = [&](bool change) {
        int32_t seen = 0;
        while (seen < kRows) {
            const int32_t rows = table.rowCount();
            for (int32_t i = seen; i < rows; ++i) {
                const std::u16string name = u"f" + std::u16string(1, char16_t(u'0' + i % 10));
                if (table.RelativePath(i) != name || table.Address(i) != u"http://h/" + name || table.Size(i) != i ||
                    table.Time(i) != -i)
                    wrong = true;
                if (change) table.SetState(i, kWaiting);
            }
            seen = rows;
            (void)table.access();
        }
    };
    std::thread front([&] { read(true); });
    read(false);
    walk.join();
    front.join();
    EXPECT_FALSE(wrong.load());
    EXPECT_EQ(table.CountInState(kWaiting), kRows);
    EXPECT_EQ(table.access().user, "u");
}

}  // namespace
}  // namespace quennet
