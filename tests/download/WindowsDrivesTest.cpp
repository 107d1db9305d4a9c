// Destinations on the file systems USB drives come with (FAT, exFAT):
// names they refuse get look-alikes, names that differ only in letter case
// numbered names, and FAT's 4 GiB limit fails a file before it starts. The
// images are mounted through a loop device, by the kernel's driver where it
// has one and else by the FUSE one (exfat-fuse's mount is a fuseblk one, as
// ntfs-3g's is, and so stands for NTFS too); where neither can be had here
// the test says why and is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../support/Mounts.h"
#include "../support/ReadFile.h"
#include "Drives.h"
#include "ExistingFiles.h"
#include "FileNames.h"
#include "HostileServer.h"
#include "Utf8.h"

using namespace quennet;
namespace fs = std::filesystem;

namespace {

TEST(WindowsNames, RefusedCharactersTrailingDotsAndBlanks) {
    struct Case {
        const char16_t* name;
        const char16_t* windows;
    };
    const Case cases[] = {
        {u"plain.txt", u"plain.txt"},
        {u"a\"b*c:d<e>f?g\\h|i.txt", u"a\uFF02b\uFF0Ac\uFF1Ad\uFF1Ce\uFF1Ef\uFF1Fg\uFF3Ch\uFF5Ci.txt"},
        {u"12:30 Meeting?.doc", u"12\uFF1A30 Meeting\uFF1F.doc"},
        {u"bell\a.txt", u"bell\u2407.txt"},
        {u"\x01\x1f", u"\u2401\u241F"},
        {u"tab\there", u"tab\u2409here"},
        {u"report.", u"report"},
        {u"notes . . ", u"notes"},
        {u"draft .txt", u"draft .txt"},  // a blank inside the name stays
        {u" leading", u" leading"},      // so does one in front
        {u"...", u"_"},
        {u"  ", u"_"},
        {u"what?.", u"what\uFF1F"},
        {u"\uFF1Aalready", u"\uFF1Aalready"},  // a look-alike stays what it is
        {u"del\x7F", u"del\x7F"},  // FAT and NTFS take DEL
        {u"日本語:名前.txt", u"日本語\uFF1A名前.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.name));
        EXPECT_EQ(WindowsName(c.name), c.windows);
        EXPECT_EQ(PlaceName(c.name, true), c.windows);
        EXPECT_EQ(WindowsName(WindowsName(c.name)), c.windows);  // once is enough
    }
    // Elsewhere names stay as they are.
    EXPECT_EQ(PlaceName(u"a:b?.", false), u"a:b?.");
}

// A name shortened to the file system's limit ends in no blank there either,
// and the look-alikes, three bytes each, count in the limit.
TEST(WindowsNames, ShortenedNamesStayValid) {
    const std::u16string blanks = u"x" + std::u16string(254, u' ') + u"yz";
    EXPECT_EQ(PlaceName(blanks, true), u"x");
    EXPECT_EQ(PlaceName(blanks, false), u"x" + std::u16string(254, u' '));
    const std::u16string colons(100, u':');
    const std::u16string placed = PlaceName(colons + u".txt", true);
    EXPECT_EQ(placed, std::u16string(83, u'\uFF1A') + u".txt");
    EXPECT_LE(Utf16ToUtf8(placed).size(), kMaxNameBytes);
}

TEST(WindowsNames, CaseFolding) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        bool same;
    };
    const Case cases[] = {
        {u"Photo.JPG", u"photo.jpg", true},
        {u"ÄRGER.txt", u"ärger.txt", true},
        {u"Ÿ", u"ÿ", true},
        {u"ĹŇŽ", u"ĺňž", true},
        {u"ĀĶŊ", u"āķŋ", true},
        {u"ΑΒΓ", u"αβγ", true},
        {u"ЖЁЛ", u"жёл", true},
        {u"×", u"÷", false},  // signs, no letters
        {u"a.txt", u"b.txt", false},
        {u"ı", u"i", false},
        {u"日本", u"日本", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.a) + " / " + Utf16ToUtf8(c.b));
        EXPECT_EQ(CaseFolded(c.a) == CaseFolded(c.b), c.same);
    }
}

TEST(WindowsNames, PlacePartsOfARow) {
    EXPECT_EQ(PlaceParts(u"Q1: plans./Draft?.txt", DriveKind::kExfat),
              (std::vector<std::u16string>{u"Q1\uFF1A plans", u"Draft\uFF1F.txt"}));
    EXPECT_EQ(PlaceParts(u"Q1: plans./Draft?.txt", DriveKind::kOrdinary),
              (std::vector<std::u16string>{u"Q1: plans.", u"Draft?.txt"}));
}

class WindowsDrivesTest : public test::HostileServerFixture {
protected:
    WindowsDrivesTest() : HostileServerFixture("quennet-windows-drives-") {}
    ~WindowsDrivesTest() override {
        if (mount_) mount_->Unmount();
    }
    // Mounts a fresh image of `kind` as the destination; the reason when it cannot be.
    std::string MountDestination(test::ScopedMount::Kind kind) {
        if (mount_) mount_->Unmount();
        fs::remove_all(destination_);
        mount_ = std::make_unique<test::ScopedMount>(kind, destination_, dir_ / "behind");
        return mount_->Mount("32M");
    }
    // The paths the server was asked for.
    std::vector<std::string> Asked() const {
        std::vector<std::string> paths;
        std::istringstream log(test::ReadFile(dir_ / "requests.txt"));
        for (std::string line; std::getline(log, line);) paths.push_back(line.substr(0, line.find(' ')));
        return paths;
    }

    std::unique_ptr<test::ScopedMount> mount_;
};

struct Drive {
    test::ScopedMount::Kind kind;
    const char* name;
};
constexpr Drive kDrives[] = {{test::ScopedMount::kFatImage, "FAT"}, {test::ScopedMount::kExfatImage, "exFAT"}};

// Every file arrives, under a name the drive holds, with its own bytes; the
// server is asked for its own names; names that differ only in letter case
// (in the listing, or from a file there) get numbered names.
TEST_F(WindowsDrivesTest, NamesTheDriveRefusesGetLookAlikes) {
    Start(false);
    std::vector<std::string> skipped;
    for (const Drive& drive : kDrives) {
        SCOPED_TRACE(drive.name);
        const std::string why = MountDestination(drive.kind);
        if (!why.empty()) {
            skipped.push_back(std::string(drive.name) + ": " + why);
            continue;
        }
        const DriveKind kind = DriveKindOf(Utf16ToUtf8(destination_));
        std::cout << "[ info ] " << drive.name << " image mounted as " << mount_->Type() << ", taken for "
                  << DriveKindName(kind) << "\n";
        ASSERT_TRUE(TakesWindowsNames(kind)) << mount_->Type();
        if (drive.kind == test::ScopedMount::kFatImage) {
            EXPECT_EQ(kind, DriveKind::kFat);
        }
        std::ofstream(Dest("Taken.TXT")) << "mine";
        fs::remove(dir_ / "requests.txt");
        table_.Clear();
        struct Row {
            const char* path;       // on the server
            const char16_t* name;   // in the listing
            const char* saved;      // in the destination
        };
        const Row rows[] = {
            {"/named/a%3Ab%3F.txt", u"a:b?.txt", "a：b？.txt"},
            {"/named/quote%22star%2Apipe%7C", u"quote\"star*pipe|<>", "quote＂star＊pipe｜＜＞"},
            {"/named/trail.", u"trail. .", "trail"},
            {"/named/Case.txt", u"Case.txt", "Case.txt"},
            {"/named/case.txt", u"case.txt", "case(1).txt"},
            {"/named/CASE.txt", u"CASE.txt", "CASE(2).txt"},
            {"/named/taken.txt", u"taken.txt", "taken(1).txt"},
            {"/named/Q1%3A/f.txt", u"Q1:/f?.txt", "Q1：/f？.txt"},
            {"/named/bell", u"bell\a", "bell␇"},
        };
        // fusefat takes no name beyond ASCII (it answers EPERM): there only the rows whose names stay ASCII.
        const bool asciiOnly = mount_->Type() == "fuse.fusefat";
        if (asciiOnly) std::cout << "[ info ] fusefat writes ASCII names only: the look-alikes are not tried on it\n";
        std::vector<Row> tried;
        for (const Row& row : rows)
            if (!asciiOnly || std::all_of(row.saved, row.saved + std::strlen(row.saved), [](char c) { return c > 0; }))
                tried.push_back(row);
        for (const Row& row : tried) AddRow(Utf8ToUtf16(base_ + row.path), row.name);
        // One at a time: which of the names that differ in case comes first decides the numbers.
        scheduler().SetMaxRunning(1);
        Run();
        for (int32_t i = 0; i < table_.rowCount(); ++i) {
            const Row& row = tried[i];
            SCOPED_TRACE(row.saved);
            EXPECT_EQ(table_.State(i), kCompleted) << Reason(i);
            EXPECT_EQ(test::ReadFile(Dest(row.saved)), std::string("own bytes of ") + row.path);
        }
        EXPECT_EQ(test::ReadFile(Dest("Taken.TXT")), "mine");
        std::vector<std::string> asked = Asked(), expected;
        std::vector<std::string> left = Left(), saved = {"Taken.TXT"};
        for (const Row& row : tried) {
            expected.push_back(row.path);
            saved.push_back(std::string(row.saved).substr(0, std::string(row.saved).find('/')));
        }
        std::sort(asked.begin(), asked.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(asked, expected);
        std::sort(left.begin(), left.end());
        std::sort(saved.begin(), saved.end());
        EXPECT_EQ(left, saved);
    }
    if (!skipped.empty()) {
        std::string all;
        for (const std::string& s : skipped) all += "\n  " + s;
        if (skipped.size() == std::size(kDrives)) GTEST_SKIP() << "no image could be mounted here:" << all;
        std::cout << "[ info ] not tried:" << all << "\n";
    }
}

// On FAT a file of more than 4 GiB - 1 byte fails before a byte is asked
// for; exFAT takes it.
TEST_F(WindowsDrivesTest, FatRefusesFilesOfMoreThanFourGiB) {
    Start(false);
    std::vector<std::string> skipped;
    for (const Drive& drive : kDrives) {
        SCOPED_TRACE(drive.name);
        const std::string why = MountDestination(drive.kind);
        if (!why.empty()) {
            skipped.push_back(std::string(drive.name) + ": " + why);
            continue;
        }
        fs::remove(dir_ / "requests.txt");
        table_.Clear();
        AddRow(Utf8ToUtf16(base_ + "/named/huge.iso"), u"huge.iso", true, kFatLargestFile + 1);
        AddRow(Utf8ToUtf16(base_ + "/named/largest.iso"), u"largest.iso", true, kFatLargestFile);
        Run();
        EXPECT_EQ(table_.State(0), kFailed);
        // Every one fails, but only FAT before it starts; the others when
        // the server sends fewer bytes than listed.
        if (drive.kind == test::ScopedMount::kFatImage) {
            EXPECT_EQ(Reason(0), "too large for this drive (FAT32 holds files up to 4 GiB)");
            EXPECT_EQ(Asked(), std::vector<std::string>{"/named/largest.iso"});
        } else {
            EXPECT_NE(Reason(0), "too large for this drive (FAT32 holds files up to 4 GiB)");
            EXPECT_EQ(Asked().size(), 2u);
        }
        EXPECT_EQ(table_.State(1), kFailed);
        EXPECT_NE(Reason(1), "too large for this drive (FAT32 holds files up to 4 GiB)");
        // What came of the file the server cut short stays to be continued; FAT's was never begun.
        const std::vector<std::string> left = Left();
        EXPECT_EQ(std::count(left.begin(), left.end(), "huge.iso.tmp"), drive.kind == test::ScopedMount::kFatImage ? 0 : 1);
    }
    if (skipped.size() == std::size(kDrives)) GTEST_SKIP() << "no image could be mounted here: " << skipped[0];
    for (const std::string& why : skipped) std::cout << "[ info ] not tried: " << why << "\n";
}

// An ordinary folder, and one still to be made below it, keep Linux' names.
TEST(DriveKinds, OrdinaryFoldersAndMissingOnes) {
    const fs::path dir = fs::temp_directory_path() / ("quennet-drive-kind-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    EXPECT_EQ(DriveKindOf(dir.string()), DriveKind::kOrdinary);
    EXPECT_EQ(DriveKindOf((dir / "not/yet/there").string()), DriveKind::kOrdinary);
    EXPECT_EQ(DriveKindOf(""), DriveKind::kOrdinary);
    uint64_t free = 0;
    EXPECT_TRUE(FreeSpaceOf((dir / "not/yet").string(), free));
    EXPECT_GT(free, 0u);
    fs::remove_all(dir);
}

}  // namespace
