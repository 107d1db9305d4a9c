// quennet-cli into an exFAT image (through exfat-fuse a fuseblk mount, as
// NTFS drives are): names such a drive refuses are saved as their
// look-alikes, and names that differ only in case are numbered.
#include "../support/Mounts.h"
#include <iostream>
#include <map>

#include "CliFixture.h"

namespace {

using namespace quennet::test;

class CliDrivesTest : public CliTest {
protected:
    void TearDown() override {
        if (mount_) mount_->Unmount();
        CliTest::TearDown();
    }
    std::unique_ptr<ScopedMount> mount_;
};

TEST_F(CliDrivesTest, NamesAWindowsDriveRefusesGetLookAlikes) {
    fs::remove_all(dir_ / "share");
    fs::create_directories(dir_ / "share" / "Q1: plans.");
    std::ofstream(dir_ / "share" / "Q1: plans." / "what?.txt") << "what";
    std::ofstream(dir_ / "share" / "Report.TXT") << "upper";
    std::ofstream(dir_ / "share" / "report.txt") << "lower";
    const std::string folder = StartShare();
    if (mount_) mount_->Unmount();
    mount_ = std::make_unique<ScopedMount>(ScopedMount::kExfatImage, dir_ / "dest", dir_ / "behind");
    const std::string why = mount_->Mount("32M");
    if (!why.empty()) GTEST_SKIP() << "no exFAT image can be mounted here: " << why;
    std::cout << "[ info ] exFAT image mounted as " << mount_->Type() << "\n";
    Process get =
        Cli({"--service", base_, "get", folder, "--to", (dir_ / "dest").string(), "--parallel", "1"}, "get");
    EXPECT_EQ(get.Wait(), 0) << get.out() << get.err();
    EXPECT_NE(get.out().find("3 completed, 0 failed"), std::string::npos) << get.out();
    EXPECT_EQ(ReadFile(dir_ / "dest" / "Q1： plans" / "what？.txt"), "what");
    // The listing's order decides which of the two keeps its name; the
    // drive's own lookups ignore case, so the names are read from the folder.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir_ / "dest"))
        if (e.is_regular_file()) files[e.path().filename().string()] = ReadFile(e.path());
    const std::map<std::string, std::string> upperFirst = {{"Report.TXT", "upper"}, {"report(1).txt", "lower"}};
    const std::map<std::string, std::string> lowerFirst = {{"report.txt", "lower"}, {"Report(1).TXT", "upper"}};
    EXPECT_TRUE(files == upperFirst || files == lowerFirst) << get.out();
}

}  // namespace
