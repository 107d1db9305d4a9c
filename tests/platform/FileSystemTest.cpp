/*
 * Checks that files are created and moved without replacing anything or going through a symbolic
 * link, and that private files and folders are chosen as expected. The tests work by name through
 * a FolderHandle and then look at the outcome by path, so the handle's answers are not their own
 * proof. Failures arrive in different forms: an invalid handle with a text in error, an empty
 * path, -1 with errno set, or an errno value as the result of a move.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../support/Mounts.h"
#include "../support/ReadFile.h"
#include "FileSystem.h"
#include "FolderHandle.h"

using namespace quennet;
namespace fs = std::filesystem;

namespace {

class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("quennet-fs-" + std::to_string(::getpid()));
        // Clears what an earlier run with the same process id may have left.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(FileSystemTest, PrivateFilesAreNewAndOnlyOurs) {
    const std::string a = CreatePrivateFile(dir_.string(), "Quennet_Temp-", ".xml");
    const std::string b = CreatePrivateFile(dir_.string(), "Quennet_Temp-", ".xml");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    struct stat st;
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions: 0600 is read and write for the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fs::path(a).extension(), ".xml");
    EXPECT_TRUE(CreatePrivateFile((dir_ / "missing").string(), "x", ".xml").empty());
}

TEST_F(FileSystemTest, PrivateWorkDirectoryPrefersTheRuntimeDirectory) {
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    // Copied because setenv may invalidate the pointer that getenv gave.
    const std::string saved = before != nullptr ? before : "";
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    EXPECT_EQ(PrivateWorkDirectory(), dir_.string());
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "missing").c_str(), 1);
    // A runtime directory that does not exist is passed over for the temporary one.
    EXPECT_EQ(PrivateWorkDirectory(), TemporaryDirectory());
    // Unset and empty are kept apart when restoring. The checks above are EXPECTs, so a failed one
    // still gets here.
    if (before != nullptr) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(FileSystemTest, FolderHandlesNeverFollowLinksBelowThem) {
    std::string error;
    FolderHandle top = FolderHandle::Open(dir_.string(), error);
    ASSERT_TRUE(top.valid()) << error;
    fs::create_directories(dir_ / "elsewhere");
    fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "link");
    EXPECT_FALSE(top.OpenSub("link", true, error).valid());
    EXPECT_EQ(error, "\"link\" is a symbolic link");
    // A name must be one plain component; these would mean the folder itself, its parent or
    // something deeper.
    for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_FALSE(top.OpenSub(bad, true, error).valid()) << bad;

    FolderHandle sub = top.OpenSub("sub", true, error);
    ASSERT_TRUE(sub.valid()) << error;
    EXPECT_TRUE(top.OpenSub("sub", true, error).valid());  // made already: fine

    // Files are created exclusively, also never through a link.
    std::ofstream(dir_ / "sub" / "mine.txt") << "mine";
    // The link's target does not exist, so an open that followed the link would create it in the
    // other folder.
    fs::create_symlink(dir_ / "elsewhere" / "target", dir_ / "sub" / "dangling");
    EXPECT_EQ(sub.CreateFileExclusive("mine.txt"), -1);
    // Read straight after the call, before anything else can change errno.
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(sub.CreateFileExclusive("dangling"), -1);
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / "target"));
    const int fd = sub.CreateFileExclusive("new.tmp");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "data", 4), 4);
    ::close(fd);

    // Moves replace nothing.
    EXPECT_EQ(sub.MoveNoReplace("new.tmp", "mine.txt"), EEXIST);
    EXPECT_EQ(test::ReadFile(dir_ / "sub" / "mine.txt"), "mine");
    // Also shows that the refused move left its source in place.
    EXPECT_EQ(sub.MoveNoReplace("new.tmp", "new.txt"), 0);
    EXPECT_EQ(test::ReadFile(dir_ / "sub" / "new.txt"), "data");
    // The link itself counts as existing, although fs::exists, which follows links, would say no.
    EXPECT_TRUE(sub.Exists("dangling"));
    EXPECT_FALSE(sub.Exists("new.tmp"));
}

// File systems that refuse both renameat2's no-replace and hard links
// (fusefat, rclone mount): a move still replaces nothing. What each can
// hold is told by the file system where the C library knows it, and only there.
TEST_F(FileSystemTest, MovesOnFileSystemsWithoutNoReplaceOrLinks) {
    struct Case {
        test::ScopedMount::Kind kind;
        const char* name;
        uint64_t largest;
    };
    // The first limit is 2^32 - 1 bytes, the largest file FAT can hold; UINT64_MAX means no limit
    // is known.
    const Case cases[] = {
        {test::ScopedMount::kFusefat, "fusefat", 4294967295u},
        {test::ScopedMount::kRclone, "rclone mount", UINT64_MAX},
        {test::ScopedMount::kTmpfs, "tmpfs", UINT64_MAX},  // 32 bits by the C library's guess, yet no limit
    };
    std::string error;
    EXPECT_EQ(FolderHandle::Open(dir_.string(), error).LargestFile(), UINT64_MAX);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedMount mount(c.kind, dir_ / "mount", dir_ / "work");
        const std::string why = mount.Mount();
        // Leaves the whole test, so the cases after one that cannot be mounted are not run either.
        if (!why.empty()) GTEST_SKIP() << c.name << " cannot be mounted here: " << why;
        FolderHandle folder = FolderHandle::Open(mount.point().string(), error);
        ASSERT_TRUE(folder.valid()) << error;
        EXPECT_EQ(folder.LargestFile(), c.largest);
        for (const char* name : {"taken.txt", "new.tmp"}) {
            const int fd = folder.CreateFileExclusive(name);
            ASSERT_GE(fd, 0) << name << ": " << std::strerror(errno);
            // Each file gets the first three letters of its own name, "tak" or "new", so the
            // content tells which file is at a path after a move.
            ASSERT_EQ(::write(fd, name, 3), 3);
            ::close(fd);
        }
        EXPECT_EQ(folder.MoveNoReplace("new.tmp", "taken.txt"), EEXIST);
        EXPECT_EQ(test::ReadFile(mount.point() / "taken.txt"), "tak");
        EXPECT_EQ(folder.MoveNoReplace("new.tmp", "new.txt"), 0);
        EXPECT_EQ(test::ReadFile(mount.point() / "new.txt"), "new");
        EXPECT_FALSE(folder.Exists("new.tmp"));
        // Lets go of the folder first: a descriptor still open on the mount would keep it busy.
        folder = FolderHandle();
        mount.Unmount();
    }
}

}  // namespace
