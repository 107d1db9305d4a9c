// quennet-cli and a WebDAV folder behind a password (Apache, AuthType
// Digest), listed and downloaded: the user name and password from the
// address, from --user with --password-file or QUENNET_SHARE_PASSWORD, or
// from ~/.netrc; never printed.
#include "CliFixture.h"
#include "WebServers.h"

namespace {

using namespace quennet::test;

// Each case lists the folder first. Where that is meant to work, the same options, input and
// environment then download it, so both commands are held to the same sources of credentials.
TEST_F(CliTest, ProtectedFolderCredentials) {
    OpenShareToOthers();
    ApacheServer apache(dir_ / "share");
    ASSERT_TRUE(apache.started()) << apache.error();
    const std::string folder = apache.base() + "/private-digest/";
    // kFolderPassword with ':', '@', ' ' and '%' escaped.
    const std::string inAddress = "http://reader:s3cret%3Ap%40ss%20w%25rd!@" + folder.substr(7);
    const fs::path right = dir_ / "right.txt", wrong = dir_ / "wrong.txt";
    // The newline is not part of the password: the case with this file succeeds only if the
    // program leaves it off.
    std::ofstream(right) << kFolderPassword << "\n";
    std::ofstream(wrong) << "not it\n";
    fs::create_directories(dir_ / "netrc");
    fs::create_directories(dir_ / "no-netrc");
    // The password has a space in it, and .netrc separates its words by spaces, hence the quotes.
    std::ofstream(dir_ / "netrc" / ".netrc") << "machine 127.0.0.1 login reader password \"" << kFolderPassword << "\"\n";
    // A home folder without .netrc, so that a file of whoever runs the tests cannot supply a
    // password where a case expects none.
    const std::string noNetrc = "HOME=" + (dir_ / "no-netrc").string();
    // Also set in the case without --user, where a password alone must not be enough.
    const std::string inEnvironment = "QUENNET_SHARE_PASSWORD=" + std::string(kFolderPassword);
    const std::string listed = "a.txt\ttxt\nsub/b.bin\tbin\nsub/deeper/c.jpg\tjpg\n";
    const std::string refused = folder + ": HTTP 401\n";
    const struct {
        const char* what;
        std::vector<std::string> options;
        std::string input;
        std::vector<std::string> env;
        int exit;
        // Looked for anywhere in stderr, so an empty text asks for nothing.
        std::string stderrText;
    } cases[] = {
        {"in the address", {}, inAddress, {noNetrc}, 0, ""},
        {"--user and --password-file", {"--user", "reader", "--password-file", right.string()}, folder, {noNetrc}, 0,
         ""},
        {"--user and QUENNET_SHARE_PASSWORD", {"--user", "reader"}, folder, {noNetrc, inEnvironment}, 0, ""},
        {"~/.netrc", {}, folder, {"HOME=" + (dir_ / "netrc").string()}, 0, ""},
        {"a wrong password", {"--user", "reader", "--password-file", wrong.string()}, folder, {noNetrc}, 3,
         "quennet-cli: the password in " + wrong.string() + " is wrong\n1 folder could not be listed\n  " + refused},
        {"no --user", {}, folder, {noNetrc, inEnvironment}, 3,
         "quennet-cli: this folder wants a user name and password: give --user NAME"},
    };
    // Numbers the destinations, so each successful case downloads into an empty folder and cannot
    // pass on files of the one before.
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"list", c.input});
        Process list = Cli(args, "auth-list", {}, c.env);
        EXPECT_EQ(list.Wait(), c.exit) << list.err();
        // A refused listing must print nothing at all to stdout.
        EXPECT_EQ(list.out(), c.exit == 0 ? listed : "");
        EXPECT_NE(list.err().find(c.stderrText), std::string::npos) << list.err();
        // This start of the password has no character that gets escaped, so the search finds it in
        // the plain and in the escaped form.
        EXPECT_EQ((list.out() + list.err()).find("s3cret"), std::string::npos);
        if (c.exit != 0) continue;
        // The files come with the same credentials; with --json neither the
        // password nor the user name shows in what is printed.
        const fs::path to = dir_ / "dest" / std::to_string(run++);
        args = c.options;
        args.insert(args.end(), {"--json", "get", c.input, "--to", to.string()});
        Process get = Cli(args, "auth-get", {}, c.env);
        ASSERT_EQ(get.Wait(), 0) << get.out() << get.err();
        // A file from a subfolder: the credentials have to reach below the folder that was named.
        EXPECT_EQ(ReadFile(to / "sub" / "b.bin"), ReadFile(dir_ / "share" / "sub" / "b.bin"));
        // The address printed is the plain one, even where the input carried the user and
        // password.
        EXPECT_NE(get.out().find("\"address\":\"" + folder + "sub/b.bin\""), std::string::npos) << get.out();
        for (const char* secret : {"s3cret", "reader"})
            EXPECT_EQ((get.out() + get.err()).find(secret), std::string::npos) << secret;
    }
}

}  // namespace
