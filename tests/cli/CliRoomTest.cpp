// quennet-cli before files start: the listed bytes still to fetch against
// the destination's free space, on a small tmpfs mounted for the test.
#include <regex>

#include "../support/Mounts.h"
#include "CliFixture.h"

namespace {

using namespace quennet::test;

class CliRoomTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        std::ofstream(dir_ / "share" / "big.bin", std::ios::binary) << std::string(size_t{2} << 20, 'x');
    }
    void TearDown() override {
        if (mount_) mount_->Unmount();
        CliTest::TearDown();
    }
    // A tmpfs of `size` as the destination; the reason when it cannot be had.
    std::string MountDestination(const std::string& size) {
        mount_ = std::make_unique<ScopedMount>(ScopedMount::kTmpfs, dir_ / "dest", dir_ / "behind");
        return mount_->Mount(size);
    }
    std::vector<std::string> Left() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir_ / "dest"))
            if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir_ / "dest").string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::unique_ptr<ScopedMount> mount_;
};

// 2 MiB and some more to fetch into a 1 MiB drive: nothing starts (the top
// folder's rows are too much already, so its sub-folder's are never reached),
// and the message gives both figures; exit status 4.
TEST_F(CliRoomTest, FilesThatDoNotFitStartNothing) {
    const std::string why = MountDestination("1M");
    if (!why.empty()) GTEST_SKIP() << "no tmpfs can be mounted here: " << why;
    const std::string folder = StartShare();
    Process get = Cli({"--service", base_, "get", folder, "--to", (dir_ / "dest").string()}, "noroom");
    EXPECT_EQ(get.Wait(), 4) << get.err();
    EXPECT_NE(get.err().find("quennet-cli: the files still to download need 2.0 MB (2097158 bytes), but " +
                             (dir_ / "dest").string() + " has only 1024.0 KB (1048576 bytes) free: nothing more was "
                             "started (--ignore-free-space starts them all the same)\n"),
              std::string::npos)
        << get.err();
    // The walk may have listed the sub-folders too before the run stopped:
    // their rows are not started either, never counted as left out.
    EXPECT_TRUE(std::regex_search(get.out(), std::regex("0 completed, 0 failed, 0 cancelled, 0 skipped, [234] not started\n")))
        << get.out();
    EXPECT_EQ(Left(), std::vector<std::string>{});
}

// What fits starts; --ignore-free-space starts the rest too, which then
// fails at the full disk as before.
TEST_F(CliRoomTest, WhatFitsStartsAndTheFlagStartsTheRest) {
    const std::string why = MountDestination("1M");
    if (!why.empty()) GTEST_SKIP() << "no tmpfs can be mounted here: " << why;
    const std::string folder = StartShare();
    const std::string to = (dir_ / "dest").string();
    Process some = Cli({"--service", base_, "get", folder, "--to", to, "--select", "sub/*"}, "fits");
    EXPECT_EQ(some.Wait(), 0) << some.err();
    EXPECT_EQ(Left(), (std::vector<std::string>{"sub/b.bin", "sub/deeper/c.jpg"}));
    Process all = Cli({"--service", base_, "get", folder, "--to", to, "--ignore-free-space", "--select", "big.bin"},
                      "ignored");
    EXPECT_EQ(all.Wait(), 1) << all.err();
    EXPECT_NE(all.out().find("big.bin: No space left on device"), std::string::npos) << all.out();
    EXPECT_EQ(all.err().find("free:"), std::string::npos) << all.err();
}

}  // namespace
