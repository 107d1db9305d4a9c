// quennet-cli and a WebDAV folder behind a password (Apache, AuthType
// Digest): the user name and password from the address, from --user with
// --password-file or QUENNET_SHARE_PASSWORD, or from ~/.netrc; never printed.
#include "CliFixture.h"
#include "WebServers.h"

namespace {

using namespace quennet::test;

TEST_F(CliTest, ProtectedFolderCredentials) {
    OpenShareToOthers();
    ApacheServer apache(dir_ / "share");
    ASSERT_TRUE(apache.started()) << apache.error();
    const std::string folder = apache.base() + "/private-digest/";
    // kFolderPassword with ':', '@', ' ' and '%' escaped.
    const std::string inAddress = "http://reader:s3cret%3Ap%40ss%20w%25rd!@" + folder.substr(7);
    const fs::path right = dir_ / "right.txt", wrong = dir_ / "wrong.txt";
    std::ofstream(right) << kFolderPassword << "\n";
    std::ofstream(wrong) << "not it\n";
    fs::create_directories(dir_ / "netrc");
    fs::create_directories(dir_ / "no-netrc");
    std::ofstream(dir_ / "netrc" / ".netrc") << "machine 127.0.0.1 login reader password \"" << kFolderPassword << "\"\n";
    const std::string noNetrc = "HOME=" + (dir_ / "no-netrc").string();
    const std::string inEnvironment = "QUENNET_SHARE_PASSWORD=" + std::string(kFolderPassword);
    const std::string listed = "a.txt\ttxt\nsub/b.bin\tbin\nsub/deeper/c.jpg\tjpg\n";
    const std::string refused = folder + ": HTTP 401\n";
    const struct {
        const char* what;
        std::vector<std::string> args, env;
        int exit;
        std::string stdoutText, stderrText;
    } cases[] = {
        {"in the address", {"list", inAddress}, {noNetrc}, 0, listed, ""},
        {"--user and --password-file", {"--user", "reader", "--password-file", right.string(), "list", folder},
         {noNetrc}, 0, listed, ""},
        {"--user and QUENNET_SHARE_PASSWORD", {"--user", "reader", "list", folder}, {noNetrc, inEnvironment}, 0,
         listed, ""},
        {"~/.netrc", {"list", folder}, {"HOME=" + (dir_ / "netrc").string()}, 0, listed, ""},
        {"a wrong password", {"--user", "reader", "--password-file", wrong.string(), "list", folder}, {noNetrc}, 3, "",
         "quennet-cli: the password in " + wrong.string() + " is wrong\n1 folder could not be listed\n  " + refused},
        {"no --user", {"list", folder}, {noNetrc, inEnvironment}, 3, "",
         "quennet-cli: this folder wants a user name and password: give --user NAME"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Process list = Cli(c.args, "auth-list", {}, c.env);
        EXPECT_EQ(list.Wait(), c.exit) << list.err();
        EXPECT_EQ(list.out(), c.stdoutText);
        EXPECT_NE(list.err().find(c.stderrText), std::string::npos) << list.err();
        EXPECT_EQ((list.out() + list.err()).find("s3cret"), std::string::npos);
    }
    // A download with --json: the files come with the credentials, and
    // neither the password nor the user name shows in what is printed.
    Process get = Cli({"--json", "get", inAddress, "--to", (dir_ / "dest").string()}, "auth-get", {}, {noNetrc});
    ASSERT_EQ(get.Wait(), 0) << get.out() << get.err();
    EXPECT_EQ(ReadFile(dir_ / "dest" / "sub" / "b.bin"), ReadFile(dir_ / "share" / "sub" / "b.bin"));
    EXPECT_NE(get.out().find("\"address\":\"" + folder + "sub/b.bin\""), std::string::npos) << get.out();
    for (const char* secret : {"s3cret", "reader"}) EXPECT_EQ((get.out() + get.err()).find(secret), std::string::npos);
}

}  // namespace
