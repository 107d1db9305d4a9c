// Folders behind a password, on real servers on 127.0.0.1: WebDAV on Apache
// (AuthType Basic and Digest) and nginx (auth_basic), and an Apache index
// page behind Basic. The user name and password come from the address, from
// ~/.netrc or, through the prompts, from the user; the rows download with
// them. A failed folder says why.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../support/ScopedEnv.h"
#include "SourcesFixture.h"
#include "WebServers.h"

using namespace quennet;
namespace fs = std::filesystem;

namespace {

using test::SourcesTest;

const std::u16string kAsk = u"This folder is protected. Please enter a user name and password.";
const std::u16string kWrong = u"The user name or password is wrong.";
const std::u16string kNoConnection = u"Wrong resid/URL or can not connect to internrt.";
const std::u16string kNoFiles = u"Can not access any files. Make sure this SkyDrive folder is share to everyone.";
// kFolderPassword as an address carries it: ':', '@', ' ' and '%' escaped, '!' not.
constexpr char kEscapedPassword[] = "s3cret%3Ap%40ss%20w%25rd!";

// "http://host/x" with "userinfo@" in front of the host.
std::string WithUserInfo(const std::string& address, const std::string& userInfo) {
    const size_t host = address.find("://") + 3;
    return address.substr(0, host) + userInfo + "@" + address.substr(host);
}

// A port nothing listens on.
int ClosedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

class ProtectedFoldersTest : public SourcesTest {
protected:
    void ForgetQuestions() {
        prompts_.credentialQuestions.clear();
        prompts_.credentialAsks.clear();
        prompts_.credentialUsers.clear();
        prompts_.credentials.clear();
    }
    const std::u16string user_ = Utf8ToUtf16(test::kFolderUser);
    const std::u16string password_ = Utf8ToUtf16(test::kFolderPassword);
};

TEST_F(ProtectedFoldersTest, FromTheAddressOrAskedForAgainUntilRight) {
    test::ApacheServer apache(Root());
    ASSERT_TRUE(apache.started()) << apache.error();
    test::NginxServer nginx(Root());
    ASSERT_TRUE(nginx.started()) << nginx.error();
    const struct {
        std::string folder, server;
    } cases[] = {
        {apache.base() + "/private-basic/", apache.base()},
        {apache.base() + "/private-digest/", apache.base()},
        {apache.base() + "/private-index/", apache.base()},
        {nginx.base() + "/private/", nginx.base()},
        // dav:// is not probed first: the walk meets the 401.
        {"dav://" + apache.base().substr(7) + "/private-digest/", apache.base()},
    };
    for (const auto& [folder, server] : cases) {
        SCOPED_TRACE(folder);
        ForgetQuestions();
        ListAndDownload(WithUserInfo(folder, std::string(test::kFolderUser) + ":" + kEscapedPassword));
        EXPECT_TRUE(prompts_.credentialQuestions.empty());

        // Asked for: a wrong password first, then the right one.
        prompts_.credentials = {{user_, u"not it"}, {user_, password_}};
        ListAndDownload(folder);
        EXPECT_EQ(prompts_.credentialQuestions, (std::vector<std::u16string>{kAsk, kWrong}));
        EXPECT_EQ(prompts_.credentialUsers, (std::vector<std::u16string>{u"", user_}));
        // Each question names the server that asks and the realm it gave (AuthName, auth_basic).
        for (const CredentialsQuestion& asked : prompts_.credentialAsks) {
            EXPECT_EQ(asked.server, Utf8ToUtf16(server));
            EXPECT_EQ(asked.realm, u"Private files");
        }
    }
    // Only the user name in the address: the question comes with it filled in.
    ForgetQuestions();
    prompts_.credentials = {{user_, password_}};
    ListAndDownload(WithUserInfo(apache.base() + "/private-basic/", test::kFolderUser));
    EXPECT_EQ(prompts_.credentialQuestions, std::vector<std::u16string>{kAsk});
    EXPECT_EQ(prompts_.credentialUsers, std::vector<std::u16string>{user_});
    // Neither the password nor the user name reached a server's log.
    EXPECT_EQ(apache.accessLog().find("s3cret"), std::string::npos);
    EXPECT_EQ(nginx.accessLog().find("s3cret"), std::string::npos);
}

TEST_F(ProtectedFoldersTest, CancelEndsTheListingWithNothingMoreSaid) {
    test::ApacheServer apache(Root());
    ASSERT_TRUE(apache.started()) << apache.error();
    const std::string inputs[] = {apache.base() + "/private-basic/", "dav://" + apache.base().substr(7) + "/private-basic/"};
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        ForgetQuestions();
        ListingReport report = GetFileList(Utf8ToUtf16(input));
        EXPECT_EQ(table_.rowCount(), 0);
        EXPECT_EQ(prompts_.credentialQuestions, std::vector<std::u16string>{kAsk});
        EXPECT_TRUE(prompts_.messages.empty()) << Utf16ToUtf8(prompts_.messages.front());
        EXPECT_TRUE(report.declined);
        EXPECT_EQ(report.foldersFailed, 1);
        EXPECT_EQ(report.problems,
                  std::vector<std::u16string>{Utf8ToUtf16(apache.base() + "/private-basic/: HTTP 401")});
    }
}

TEST_F(ProtectedFoldersTest, NetrcGivesThemForItsHost) {
    test::NginxServer nginx(Root());
    ASSERT_TRUE(nginx.started()) << nginx.error();
    fs::create_directories(dir_ / "home");
    test::ScopedEnv home("HOME", (dir_ / "home").string());
    const std::string entry = "machine 127.0.0.1 login " + std::string(test::kFolderUser) + " password ";
    std::ofstream(dir_ / "home" / ".netrc") << entry << "\"" << test::kFolderPassword << "\"\n";
    ForgetQuestions();
    ListAndDownload(nginx.base() + "/private/");
    EXPECT_TRUE(prompts_.credentialQuestions.empty());

    // A wrong entry: asked as if there were none.
    std::ofstream(dir_ / "home" / ".netrc", std::ios::trunc) << entry << "wrong\n";
    prompts_.credentials = {{user_, password_}};
    ListAndDownload(nginx.base() + "/private/");
    EXPECT_EQ(prompts_.credentialQuestions, std::vector<std::u16string>{kAsk});
}

TEST_F(ProtectedFoldersTest, AFailedFolderSaysWhy) {
    test::NginxServer nginx(Root());
    ASSERT_TRUE(nginx.started()) << nginx.error();
    const struct {
        std::string input;
        std::u16string reason;
    } cases[] = {
        {nginx.base() + "/no-such-folder/", u"HTTP 404"},
        {"http://127.0.0.1:" + std::to_string(ClosedPort()) + "/dav/", u"Connection refused"},
        {"dav://" + nginx.base().substr(7) + "/html/", u"HTTP 405"},  // no WebDAV there
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        prompts_.messages.clear();
        ListingReport report = GetFileList(Utf8ToUtf16(c.input));
        EXPECT_EQ(prompts_.messages, (std::vector<std::u16string>{kNoConnection + u"\n" + c.reason, kNoFiles}));
    }
}

}  // namespace

// Once a server has asked for Basic, the rest of the run sends it at once:
// no file costs a refused request first.
TEST_F(ProtectedFoldersTest, BasicIsSentAtOnceOnceTheServerAskedForIt) {
    test::ApacheServer apache(Root());
    ASSERT_TRUE(apache.started()) << apache.error();
    test::NginxServer nginx(Root());
    ASSERT_TRUE(nginx.started()) << nginx.error();
    for (const test::ServerProcess* server : std::initializer_list<const test::ServerProcess*>{&apache, &nginx}) {
        const std::string folder = server->base() + (server == &apache ? "/private-basic/" : "/private/");
        SCOPED_TRACE(folder);
        ListAndDownload(WithUserInfo(folder, std::string(test::kFolderUser) + ":" + kEscapedPassword));
        std::istringstream log(server->accessLog(1));
        int refusedFiles = 0, files = 0;
        for (std::string line; std::getline(log, line);) {
            if (line.find("\"GET ") == std::string::npos) continue;
            ++files;
            if (line.find("\" 401 ") != std::string::npos) ++refusedFiles;
        }
        EXPECT_GT(files, 0);
        EXPECT_EQ(refusedFiles, 0) << server->accessLog();
    }
}
