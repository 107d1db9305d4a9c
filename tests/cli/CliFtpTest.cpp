// quennet-cli against FTP folders on 127.0.0.1 (FtpServers.h): the awkward
// tree listed and fetched byte for byte from proftpd (MLSD, each file with
// its listed time) and vsftpd (LIST); a user name and password from the
// address, --user with --password-file and ~/.netrc, never printed; and the
// server's own words where it refuses the login.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "AwkwardTree.h"
#include "CliFixture.h"
#include "FtpServers.h"

namespace quennet::test {
namespace {

using Kind = FtpServer::Kind;
using Login = FtpServer::Login;

class CliFtpTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        fs::permissions(dir_, fs::perms(0755));
        files_ = AwkwardTree();
        ASSERT_EQ(WriteTree(dir_ / "root", files_), "");
    }
    // Every file of the tree below `to`, byte for byte, under a name that names it.
    void ExpectTree(const fs::path& to, bool listedTimes) {
        size_t found = 0;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(to, ec)) {
            if (e.is_directory()) continue;
            const std::string name = fs::relative(e.path(), to).generic_string();
            for (const TreeFile& f : files_) {
                if (!SamePath(f.path, name)) continue;
                ++found;
                EXPECT_EQ(ReadFile(e.path()), f.content) << Printable(name);
                if (listedTimes) {
                    struct stat mine {}, theirs {};
                    ASSERT_EQ(::stat(e.path().c_str(), &mine), 0);
                    ASSERT_EQ(::stat((dir_ / "root" / f.path).c_str(), &theirs), 0);
                    EXPECT_EQ(mine.st_mtime, theirs.st_mtime) << Printable(name);
                }
            }
        }
        EXPECT_EQ(found, files_.size());
    }
    std::vector<TreeFile> files_;
};

TEST_F(CliFtpTest, ListAndGetEveryFileOfTheTree) {
    for (Kind kind : {Kind::kProftpd, Kind::kVsftpd}) {
        FtpServer server(kind, dir_ / "root");
        SCOPED_TRACE(FtpServer::Name(kind));
        ASSERT_TRUE(server.started()) << server.error();
        Process list = Cli({"list", server.url() + "/"}, "list");
        ASSERT_EQ(list.Wait(), 0) << list.err();
        std::istringstream lines(list.out());
        size_t listed = 0;
        for (std::string line; std::getline(lines, line);) ++listed;
        EXPECT_EQ(listed, files_.size()) << list.out();
        const fs::path to = dir_ / (std::string("to-") + FtpServer::Name(kind));
        Process get = Cli({"get", server.url() + "/", "--to", to.string(), "-q"}, "get");
        ASSERT_EQ(get.Wait(), 0) << get.out() << get.err();
        // MLSD's time, or MDTM's where LIST gave none.
        ExpectTree(to, true);
    }
}

// A server that takes four connections from one host, asked for eight files at once while the
// listing still runs: each request waits for one of the four, and every file arrives.
TEST_F(CliFtpTest, AtMostFourConnectionsToAServer) {
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(WriteTree(dir_ / "many", {{"d" + std::to_string(i % 8) + "/f" + std::to_string(i) + ".bin",
                                             std::string(200000 + i, static_cast<char>('a' + i % 26))}}),
                  "");
    FtpServer server(Kind::kProftpd, dir_ / "many", Login::kAnonymous, FtpServer::Tls::kNone, 4);
    ASSERT_TRUE(server.started()) << server.error();
    const fs::path to = dir_ / "to";
    Process get = Cli({"get", server.url() + "/", "--to", to.string(), "--parallel", "8", "--folders-at-once", "8"},
                      "get");
    EXPECT_EQ(get.Wait(), 0) << get.out() << get.err();
    for (int i = 0; i < 40; ++i) {
        const std::string name = "d" + std::to_string(i % 8) + "/f" + std::to_string(i) + ".bin";
        EXPECT_EQ(ReadFile(to / name), std::string(200000 + i, static_cast<char>('a' + i % 26))) << name;
    }
    EXPECT_EQ(server.errorLog().find("maximum number of clients"), std::string::npos) << server.errorLog();
}

// A transfer broken off by Ctrl-C leaves its .tmp part; the next get continues it with REST.
TEST_F(CliFtpTest, ABrokenOffFileIsContinuedWithRest) {
    std::string big(3 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
    ASSERT_EQ(WriteTree(dir_ / "big", {{"big.bin", big}}), "");
    FtpServer server(Kind::kProftpd, dir_ / "big");
    ASSERT_TRUE(server.started()) << server.error();
    const fs::path to = dir_ / "dest";
    Process first = Cli({"get", server.url() + "/", "--to", to.string(), "--limit-rate", "500k"}, "first");
    const fs::path temp = to / "big.bin.tmp";
    for (int i = 0; i < 1000 && !(fs::exists(temp) && fs::file_size(temp) > 100000); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(temp));
    first.Signal(SIGINT);
    EXPECT_EQ(first.Wait(std::chrono::seconds(10)), 130) << first.out() << first.err();
    const uintmax_t part = fs::file_size(temp);
    ASSERT_LT(part, big.size());
    Process again = Cli({"get", server.url() + "/", "--to", to.string()}, "again");
    ASSERT_EQ(again.Wait(), 0) << again.out() << again.err();
    EXPECT_EQ(ReadFile(to / "big.bin"), big);
    EXPECT_FALSE(fs::exists(temp));
    // proftpd logs each command: the rest was asked for from where the part ended.
    EXPECT_NE(server.accessLog().find("\"REST " + std::to_string(part) + "\" 350"), std::string::npos)
        << server.accessLog();
}

// --require-tls: a server without TLS is not used; one that offers it is, for the files too.
TEST_F(CliFtpTest, RequireTlsRefusesAPlainServer) {
    FtpServer plain(Kind::kProftpd, dir_ / "root");
    ASSERT_TRUE(plain.started()) << plain.error();
    Process refused = Cli({"--require-tls", "list", plain.url() + "/"}, "plain");
    EXPECT_EQ(refused.Wait(), 3) << refused.err();
    EXPECT_EQ(refused.out(), "");
    EXPECT_NE(refused.err().find("AUTH"), std::string::npos) << refused.err();

    FtpServer secure(Kind::kProftpd, dir_ / "root", Login::kAnonymous, FtpServer::Tls::kOnRequest);
    ASSERT_TRUE(secure.started()) << secure.error();
    const std::string ca = "QUENNET_CA_BUNDLE=" + secure.certificate().string();
    const fs::path to = dir_ / "to";
    Process get = Cli({"--require-tls", "get", secure.url() + "/", "--to", to.string(), "-q"}, "secure", {}, {ca});
    ASSERT_EQ(get.Wait(), 0) << get.out() << get.err();
    ExpectTree(to, true);
    EXPECT_NE(secure.accessLog().find("\"PROT P\" 200"), std::string::npos);
}

TEST_F(CliFtpTest, AUserNameAndPasswordFromWhereverTheyAreGiven) {
    FtpServer server(Kind::kProftpd, dir_ / "root", Login::kPassword);
    ASSERT_TRUE(server.started()) << server.error();
    const std::string folder = server.url() + "/";
    const std::string inAddress = "ftp://reader:s3cret%3Ap%40ss%20w%25rd!@" + folder.substr(6);
    const fs::path right = dir_ / "right.txt", wrong = dir_ / "wrong.txt";
    std::ofstream(right) << kFolderPassword << "\n";
    std::ofstream(wrong) << "not it\n";
    fs::create_directories(dir_ / "netrc");
    fs::create_directories(dir_ / "no-netrc");
    std::ofstream(dir_ / "netrc" / ".netrc") << "machine 127.0.0.1 login reader password \"" << kFolderPassword << "\"\n";
    const std::string noNetrc = "HOME=" + (dir_ / "no-netrc").string();
    const struct {
        const char* what;
        std::vector<std::string> options;
        std::string input;
        std::string env;
        int exit;
        std::string stderrText;
    } cases[] = {
        {"in the address", {}, inAddress, noNetrc, 0, ""},
        {"--user and --password-file", {"--user", "reader", "--password-file", right.string()}, folder, noNetrc, 0, ""},
        {"~/.netrc", {}, folder, "HOME=" + (dir_ / "netrc").string(), 0, ""},
        // The server's own words for the refused login.
        {"a wrong password", {"--user", "reader", "--password-file", wrong.string()}, folder, noNetrc, 3,
         folder + ": Login incorrect.\n"},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"list", c.input});
        Process list = Cli(args, "auth-list", {}, {c.env});
        EXPECT_EQ(list.Wait(), c.exit) << list.err();
        EXPECT_NE(list.err().find(c.stderrText), std::string::npos) << list.err();
        EXPECT_EQ((list.out() + list.err()).find("s3cret"), std::string::npos);
        if (c.exit != 0) continue;
        const fs::path to = dir_ / "dest" / std::to_string(run++);
        args = c.options;
        args.insert(args.end(), {"--json", "get", c.input, "--to", to.string()});
        Process get = Cli(args, "auth-get", {}, {c.env});
        ASSERT_EQ(get.Wait(), 0) << get.out() << get.err();
        ExpectTree(to, true);
        for (const char* secret : {"s3cret", "reader"})
            EXPECT_EQ((get.out() + get.err()).find(secret), std::string::npos) << secret;
    }
}

}  // namespace
}  // namespace quennet::test
