// What Start counts against the destination's free space: the listed bytes
// still to fetch, less the parts already there, and nothing for what is done.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../support/Mounts.h"
#include "FreeSpace.h"
#include "ItemTable.h"

using namespace quennet;
namespace fs = std::filesystem;

namespace {

class FreeSpaceTest : public ::testing::Test {
protected:
    FreeSpaceTest() {
        dir_ = fs::temp_directory_path() / ("quennet-free-space-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "dest" / "sub");
    }
    ~FreeSpaceTest() override { fs::remove_all(dir_); }
    std::u16string Destination() const { return (dir_ / "dest").u16string(); }
    void Write(const char* relative, size_t bytes) {
        std::ofstream(dir_ / "dest" / relative, std::ios::binary) << std::string(bytes, 'x');
    }

    fs::path dir_;
    ItemTable table_;
};

TEST_F(FreeSpaceTest, BytesStillToFetch) {
    struct Row {
        const char16_t* path;
        int64_t size;
        bool ticked;
        ItemState state;
        uint64_t done;        // bytes a running transfer has so far
        int64_t countsNumbered;  // what it needs with numbered copies
        int64_t countsSkip;      // and with --existing skip
    };
    Write("there.txt", 500);     // the server's file: the same size
    Write("sub/part.bin.tmp", 300);  // a part an earlier run left
    Write("changed.txt", 10);
    const Row rows[] = {
        {u"new.bin", 1000, true, kListed, 0, 1000, 1000},
        {u"unticked.bin", 1000, false, kListed, 0, 0, 0},
        {u"done.bin", 1000, true, kCompleted, 0, 0, 0},
        {u"failed.bin", 1000, true, kFailed, 0, 1000, 1000},
        {u"unknown.bin", kUnknownSize, true, kListed, 0, 0, 0},
        {u"sub/part.bin", 1000, true, kWaiting, 0, 700, 700},
        {u"running.bin", 1000, false, kDownloading, 400, 600, 600},  // a running row counts ticked or not
        {u"there.txt", 500, true, kListed, 0, 500, 0},
        {u"changed.txt", 20, true, kListed, 0, 20, 20},
    };
    int64_t numbered = 0, skip = 0;
    for (const Row& row : rows) {
        const int32_t i = table_.Append(u"http://127.0.0.1:1/x", row.path, row.size);
        table_.SetTicked(i, row.ticked);
        if (row.state != kListed) table_.SetState(i, row.state);
        if (row.done > 0) table_.SetBytesDone(i, row.done);
        SCOPED_TRACE(std::string(row.path, row.path + std::char_traits<char16_t>::length(row.path)));
        EXPECT_EQ(BytesStillToFetch(table_, i, i + 1, Destination(), ExistingFiles::kNumberedCopy),
                  static_cast<uint64_t>(row.countsNumbered));
        EXPECT_EQ(BytesStillToFetch(table_, i, i + 1, Destination(), ExistingFiles::kSkip),
                  static_cast<uint64_t>(row.countsSkip));
        numbered += row.countsNumbered;
        skip += row.countsSkip;
    }
    EXPECT_EQ(BytesStillToFetch(table_, 0, table_.rowCount(), Destination(), ExistingFiles::kNumberedCopy),
              static_cast<uint64_t>(numbered));
    EXPECT_EQ(BytesStillToFetch(table_, 0, table_.rowCount(), Destination(), ExistingFiles::kUpdate),
              static_cast<uint64_t>(skip));
    // A destination still to be made needs it all.
    EXPECT_EQ(BytesStillToFetch(table_, 0, 1, (dir_ / "not" / "yet").u16string(), ExistingFiles::kSkip), 1000u);
}

TEST_F(FreeSpaceTest, CheckRoomAgainstASmallDrive) {
    test::ScopedMount mount(test::ScopedMount::kTmpfs, dir_ / "small", dir_ / "behind");
    const std::string why = mount.Mount("1M");
    if (!why.empty()) GTEST_SKIP() << "no tmpfs can be mounted here: " << why;
    const std::u16string small = (dir_ / "small").u16string();
    const RoomCheck fits = CheckRoom(1 << 20, small);
    EXPECT_TRUE(fits.known);
    EXPECT_EQ(fits.free, 1u << 20);
    EXPECT_TRUE(fits.Fits());
    const RoomCheck tooMuch = CheckRoom((1 << 20) + 1, small + u"/below/it");
    EXPECT_FALSE(tooMuch.Fits());
    EXPECT_EQ(NoRoomQuestion(tooMuch, [](const std::u16string& t) { return t; }, u","),
              u"The files still to download need 1,0 MB, but the destination folder has only 1024,0 KB free. "
              u"Start anyway?");
    // A translation may put the figures the other way round.
    EXPECT_EQ(NoRoomQuestion(tooMuch, [](const std::u16string&) { return std::u16string(u"%2 < %1"); }),
              u"1024.0 KB < 1.0 MB");
    mount.Unmount();
}

}  // namespace
