// The directory of the window's hand-over socket: $XDG_RUNTIME_DIR when it is
// ours alone, else one of our own under the temporary directory; never a
// place someone else made or can reach.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "PrivateDirectory.h"

using namespace quennet;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh tree whose "parent" folder plays the temporary directory. Own() is the
// path that UserPrivateDirectory has to choose, or refuse, inside it.
class PrivateDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("quennet-private-" + std::to_string(::getpid()));
        // A run that ended early may have left a tree under the same process id, and its modes
        // would spoil the cases.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "parent");
        ::chmod(dir_.c_str(), 0700);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Own() const { return (dir_ / "parent" / ("quennet-" + std::to_string(::getuid()))).string(); }
    fs::path dir_;
};

// Uses lstat, so a symbolic link is reported as a link and not as the folder it points to. A path
// that does not exist gives 0, which is neither a directory nor mode 0700.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

}  // namespace

TEST_F(PrivateDirectoryTest, RuntimeDirectoryWhenItIsOursAlone) {
    const fs::path runtime = dir_ / "runtime";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    EXPECT_EQ(UserPrivateDirectory(runtime.c_str(), (dir_ / "parent").string()), runtime.string());
    EXPECT_FALSE(fs::exists(Own()));  // nothing made when it is not needed
}

TEST_F(PrivateDirectoryTest, OwnDirectoryWhereTheRuntimeDirectoryWillNotDo) {
    const fs::path open = dir_ / "open";
    fs::create_directory(open);
    ::chmod(open.c_str(), 0755);
    const fs::path target = dir_ / "target";
    fs::create_directory(target);
    ::chmod(target.c_str(), 0700);
    fs::create_directory_symlink(target, dir_ / "link");
    // Named strings, because the loop below keeps only pointers into them.
    const std::string relative = "relative", link = (dir_ / "link").string(), missing = (dir_ / "missing").string();
    // The cast gives the list a single element type. The first pass finds no own directory and has
    // it made; the five later passes find it there and must accept it again.
    for (const char* runtime : {static_cast<const char*>(nullptr), "", open.c_str(), link.c_str(), missing.c_str(),
                                relative.c_str()}) {
        SCOPED_TRACE(runtime ? runtime : "(unset)");
        EXPECT_EQ(UserPrivateDirectory(runtime, (dir_ / "parent").string()), Own());
        EXPECT_TRUE(S_ISDIR(ModeOf(Own())));
        EXPECT_EQ(ModeOf(Own()) & 0777, 0700u);
    }
}

TEST_F(PrivateDirectoryTest, NoPlaceWhereTheOwnDirectoryIsNotPrivate) {
    const fs::path target = dir_ / "target";
    fs::create_directory(target);
    ::chmod(target.c_str(), 0700);
    struct Case {
        const char* what;
        // Puts something unsuitable at `own`; only the link case uses `target`.
        void (*make)(const std::string& own, const fs::path& target);
    };
    const Case cases[] = {
        {"open to others", [](const std::string& own, const fs::path&) {
             fs::create_directory(own);
             ::chmod(own.c_str(), 0755);
         }},
        {"open to the group", [](const std::string& own, const fs::path&) {
             fs::create_directory(own);
             ::chmod(own.c_str(), 0770);
         }},
        {"a link to a private directory",
         [](const std::string& own, const fs::path& to) { fs::create_directory_symlink(to, own); }},
        {"a file", [](const std::string& own, const fs::path&) { std::ofstream(own) << "x"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes a link itself and not what it points to, so `target` outlives the cases.
        fs::remove_all(Own());
        c.make(Own(), target);
        EXPECT_EQ(UserPrivateDirectory(nullptr, (dir_ / "parent").string()), "");
        // The refusal must not repair anything: tightening the 0755 folder to 0700 and then using
        // it would fail here.
        EXPECT_NE(ModeOf(Own()) & 0777, 0700u) << "left as it was found";
    }
    // An empty parent gives no directory, and a missing parent is not created on the way.
    EXPECT_EQ(UserPrivateDirectory(nullptr, ""), "");
    EXPECT_EQ(UserPrivateDirectory(nullptr, (dir_ / "no such parent").string()), "");
}

TEST_F(PrivateDirectoryTest, AnotherUsersDirectoryIsNotOurs) {
    // Only root can give a directory away; elsewhere the owner check has no case to see.
    if (::getuid() != 0) GTEST_SKIP() << "needs root to make a directory of another user";
    fs::create_directory(Own());
    ::chmod(Own().c_str(), 0700);
    // The mode stays 0700, so the owner is the only thing left that can cause the refusal.
    ASSERT_EQ(::chown(Own().c_str(), 65534, 65534), 0);
    EXPECT_EQ(UserPrivateDirectory(nullptr, (dir_ / "parent").string()), "");
    const fs::path runtime = dir_ / "runtime";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
    // The same owner rule holds for the check that is made on a runtime directory.
    EXPECT_FALSE(IsPrivateDirectory(runtime.string()));
}
