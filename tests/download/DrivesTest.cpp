// Destinations that are not an ordinary local disk: one that fills up, a
// FAT file system (fusefat) and a folder of rclone mount, both of which
// refuse renameat2's no-replace and hard links, and a read-only one. Each
// is mounted for the test; where that cannot be done here the test says
// why and is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../support/Mounts.h"
#include "../support/ReadFile.h"
#include "HostileServer.h"
#include "Utf8.h"

using namespace quennet;
namespace fs = std::filesystem;

namespace {

class DrivesTest : public test::HostileServerFixture {
protected:
    DrivesTest() : HostileServerFixture("quennet-drives-") {}
    ~DrivesTest() override {
        if (mount_) mount_->Unmount();
    }
    // Mounts a file system of `kind` as the destination; the reason when it cannot be.
    std::string MountDestination(test::ScopedMount::Kind kind, const std::string& size = "16M",
                                 const std::string& options = "") {
        mount_ = std::make_unique<test::ScopedMount>(kind, destination_, dir_ / "behind");
        return mount_->Mount(size, options);
    }
    // The requests for `path` in the server's log: where each asked to begin.
    std::vector<std::string> Requests(const std::string& path) const {
        std::vector<std::string> starts;
        std::istringstream log(test::ReadFile(dir_ / "requests.txt"));
        for (std::string line; std::getline(log, line);)
            if (line.rfind(path + " ", 0) == 0) starts.push_back(line.substr(path.size() + 1, line.find(' ', path.size() + 1) - path.size() - 1));
        return starts;
    }

    std::unique_ptr<test::ScopedMount> mount_;
};

// Files arrive under their own names on file systems where the final name
// can only be given by a plain rename; a file already there stays.
TEST_F(DrivesTest, FuseDestinationsGetTheirFiles) {
    for (const auto& [kind, name] : {std::pair{test::ScopedMount::kFusefat, "fusefat"},
                                     std::pair{test::ScopedMount::kRclone, "rclone mount"}}) {
        SCOPED_TRACE(name);
        const std::string why = MountDestination(kind);
        if (!why.empty()) GTEST_SKIP() << name << " cannot be mounted here: " << why;
        if (server_ == nullptr) Start(false);
        std::ofstream(Dest("taken.txt")) << "mine";
        table_.Clear();
        for (const char16_t* file : {u"one.txt", u"two.txt", u"taken.txt"}) AddRow(Utf8ToUtf16(base_ + "/plain"), file);
        Run();
        for (int32_t row = 0; row < table_.rowCount(); ++row) EXPECT_EQ(table_.State(row), kCompleted) << Reason(row);
        EXPECT_EQ(test::ReadFile(Dest("one.txt")), "plain");
        EXPECT_EQ(test::ReadFile(Dest("two.txt")), "plain");
        EXPECT_EQ(test::ReadFile(Dest("taken.txt")), "mine");
        EXPECT_EQ(test::ReadFile(Dest("taken(1).txt")), "plain");
        std::vector<std::string> left = Left();
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"one.txt", "taken(1).txt", "taken.txt", "two.txt"}));
        mount_->Unmount();
    }
}

// A disk that fills up says so, and keeps the part to be continued: a later
// run asks for the rest, not for the whole file again.
TEST_F(DrivesTest, AFullDiskKeepsThePartContinuable) {
    const std::string why = MountDestination(test::ScopedMount::kTmpfs, "256k");
    if (!why.empty()) GTEST_SKIP() << "no tmpfs can be mounted here: " << why;
    Start(false);
    const std::string big = test::BigFile();
    AddRow(Utf8ToUtf16(base_ + "/big"), u"big.bin", true, static_cast<int64_t>(big.size()));
    Run();
    EXPECT_EQ(table_.State(0), kFailed);
    EXPECT_EQ(Reason(0), "No space left on device");
    ASSERT_EQ(Left(), std::vector<std::string>{"big.bin.tmp"});
    const uintmax_t part = fs::file_size(Dest("big.bin.tmp"));
    ASSERT_GT(part, 0u);
    // Still full: the part is continued, fails at once, and stays as it was.
    Run();
    EXPECT_EQ(Reason(0), "No space left on device");
    EXPECT_EQ(Requests("/big"), (std::vector<std::string>{"None", std::to_string(part)}));
    EXPECT_EQ(fs::file_size(Dest("big.bin.tmp")), part);
    // With room, the rest arrives.
    ASSERT_TRUE(mount_->Remount("size=4M"));
    Run();
    EXPECT_EQ(table_.State(0), kCompleted) << Reason(0);
    EXPECT_TRUE(test::ReadFile(Dest("big.bin")) == big);
    EXPECT_EQ(Requests("/big").back(), std::to_string(part));
}

// A file larger than FAT holds fails before a byte is asked for, naming the limit.
TEST_F(DrivesTest, AFileLargerThanTheFileSystemHoldsFailsAtOnce) {
    const std::string why = MountDestination(test::ScopedMount::kFusefat);
    if (!why.empty()) GTEST_SKIP() << "fusefat cannot be mounted here: " << why;
    Start(false);
    AddRow(Utf8ToUtf16(base_ + "/big"), u"huge.iso", true, int64_t{5} << 30);
    AddRow(Utf8ToUtf16(base_ + "/plain"), u"small.txt", true, 5);
    Run();
    EXPECT_EQ(table_.State(0), kFailed);
    EXPECT_EQ(Reason(0), "larger than the destination's file system can hold (4294967295 bytes)");
    EXPECT_TRUE(Requests("/big").empty());
    EXPECT_EQ(table_.State(1), kCompleted) << Reason(1);
    EXPECT_EQ(Left(), std::vector<std::string>{"small.txt"});
}

// A destination folder that cannot be made is "Folder Not Exist", and the
// row's reason says why, as the system does.
TEST_F(DrivesTest, AFolderThatCannotBeMadeSaysWhy) {
    struct Case {
        const char* options;  // of the tmpfs, mounted again before the run
        const char* reason;
    };
    for (const Case& c : {Case{"ro", "Read-only file system"}, Case{"nr_inodes=1", "No space left on device"}}) {
        SCOPED_TRACE(c.options);
        const std::string why = MountDestination(test::ScopedMount::kTmpfs, "1M");
        if (!why.empty()) GTEST_SKIP() << "no tmpfs can be mounted here: " << why;
        if (server_ == nullptr) Start(false);
        ASSERT_TRUE(mount_->Remount(c.options));
        const std::u16string mounted = destination_;
        destination_ = mounted + u"/new/folder";
        table_.Clear();
        AddRow(Utf8ToUtf16(base_ + "/plain"), u"x.txt");
        Run();
        EXPECT_EQ(table_.State(0), kFailed);
        EXPECT_EQ(list_.CellText(0, kColumnStatus), u"Folder Not Exist");
        EXPECT_EQ(Reason(0), c.reason);
        destination_ = mounted;
        mount_->Unmount();
    }
}

}  // namespace
