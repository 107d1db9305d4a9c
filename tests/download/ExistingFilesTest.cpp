// What Start and the workers make of a file already at a row's place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "ExistingFiles.h"

namespace quennet {
namespace {

namespace fs = std::filesystem;
using V = ExistingVerdict;
using P = ExistingFiles;

TEST(ExistingFiles, Verdicts) {
    const LocalFile none;
    const LocalFile there{true, 100, 1000};
    const struct {
        P policy;
        LocalFile local;
        ServerFile server;
        bool asked;
        V expected;
    } cases[] = {
        // The default never looks: a numbered copy whatever is there.
        {P::kNumberedCopy, there, {100, 1000}, false, V::kFetch},
        {P::kSkip, none, {100, 1000}, false, V::kFetch},
        {P::kUpdate, none, {100, 1000}, false, V::kFetch},
        // Same size, and the same time where the server gives one (2 s slack).
        {P::kSkip, there, {100, 1000}, false, V::kAlreadyThere},
        {P::kSkip, there, {100, 1002}, false, V::kAlreadyThere},
        {P::kSkip, there, {100, 998}, false, V::kAlreadyThere},
        {P::kSkip, there, {100, kUnknownTime}, false, V::kAlreadyThere},
        {P::kUpdate, there, {100, 1000}, false, V::kAlreadyThere},
        // Changed: skip keeps the file there and saves a numbered copy; update replaces it.
        {P::kSkip, there, {101, 1000}, false, V::kFetch},
        {P::kSkip, there, {100, 1003}, false, V::kFetch},
        {P::kUpdate, there, {101, 1000}, false, V::kReplace},
        {P::kUpdate, there, {100, 997}, false, V::kReplace},
        // No size in the listing: the server is asked, then its answer decides.
        {P::kSkip, there, {kUnknownSize, 1000}, false, V::kAskServer},
        {P::kUpdate, there, {kUnknownSize, kUnknownTime}, false, V::kAskServer},
        {P::kSkip, there, {100, kUnknownTime}, true, V::kAlreadyThere},
        {P::kSkip, there, {kUnknownSize, kUnknownTime}, true, V::kFetch},
        {P::kUpdate, there, {kUnknownSize, kUnknownTime}, true, V::kReplace},
        {P::kUpdate, there, {kUnknownSize, 1000}, true, V::kReplace},
        {P::kSkip, LocalFile{true, 0, 5}, {0, kUnknownTime}, false, V::kAlreadyThere},
    };
    int i = 0;
    for (const auto& c : cases) EXPECT_EQ(JudgeExisting(c.policy, c.local, c.server, c.asked), c.expected) << "case " << i++;
}

TEST(ExistingFiles, NamesOfTheChoices) {
    for (P p : {P::kNumberedCopy, P::kSkip, P::kUpdate}) {
        P read = P::kNumberedCopy;
        ASSERT_TRUE(ParseExistingFiles(ExistingFilesName(p), read));
        EXPECT_EQ(read, p);
    }
    P read = P::kSkip;
    EXPECT_FALSE(ParseExistingFiles("Skip", read));
    EXPECT_FALSE(ParseExistingFiles("", read));
    EXPECT_EQ(read, P::kSkip);
}

// Only a regular file at the place counts, reached without following a
// symbolic link on the way or at the end.
TEST(ExistingFiles, FinderSeesRegularFilesOnly) {
    const fs::path dir = fs::temp_directory_path() / ("quennet-existing-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "dest" / "sub");
    fs::create_directories(dir / "outside");
    std::ofstream(dir / "dest" / "sub" / "a.txt") << "12345";
    std::ofstream(dir / "outside" / "b.txt") << "1234567";
    fs::create_symlink(dir / "outside" / "b.txt", dir / "dest" / "sub" / "b.txt");
    fs::create_symlink(dir / "outside", dir / "dest" / "linked");
    fs::create_directories(dir / "dest" / "sub" / "folder.txt");
    std::ofstream(dir / "outside" / "c.txt") << "c";
    struct stat facts {};
    ASSERT_EQ(::stat((dir / "dest" / "sub" / "a.txt").c_str(), &facts), 0);

    LocalFileFinder finder((dir / "dest").u16string());
    const LocalFile a = finder.Find(u"sub/a.txt");
    EXPECT_TRUE(a.exists);
    EXPECT_EQ(a.size, 5);
    EXPECT_EQ(a.time, facts.st_mtim.tv_sec);
    EXPECT_FALSE(finder.Find(u"sub/b.txt").exists);         // a link to a file elsewhere
    EXPECT_FALSE(finder.Find(u"linked/c.txt").exists);      // through a linked folder
    EXPECT_FALSE(finder.Find(u"sub/folder.txt").exists);    // a folder of that name
    EXPECT_FALSE(finder.Find(u"missing/a.txt").exists);
    EXPECT_TRUE(finder.Find(u"sub/a.txt").exists);          // the folder opened again
    fs::remove_all(dir);
}

}  // namespace
}  // namespace quennet
