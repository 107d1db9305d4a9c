// FTP folders against real servers on 127.0.0.1 (FtpServers.h): vsftpd
// (LIST), proftpd, pure-ftpd and pyftpdlib (MLSD), anonymous and with a
// password, plain and over TLS. Each serves the awkward tree; every file
// must be a row under its own safe path and arrive byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <set>

#include "../support/ScopedEnv.h"
#include "AwkwardTree.h"
#include "FtpListing.h"
#include "FtpServers.h"
#include "ListingFixture.h"
#include "WebServers.h"

namespace quennet::test {
namespace {

namespace fs = std::filesystem;
using Kind = FtpServer::Kind;
using Login = FtpServer::Login;
using Tls = FtpServer::Tls;

constexpr char16_t kAsk[] = u"This folder is protected. Please enter a user name and password.";
constexpr char16_t kWrong[] = u"The user name or password is wrong.";
// kFolderPassword as an address must write it.
constexpr char kEscapedPassword[] = "s3cret%3Ap%40ss%20w%25rd!";

std::string WithUser(const std::string& url, const std::string& userInfo) {
    return url.substr(0, url.find("://") + 3) + userInfo + "@" + url.substr(url.find("://") + 3);
}

TEST(FtpAddress, ReadAsLibcurlReadsIt) {
    const struct {
        const char* text;
        bool read;
        const char* origin;
        const char* path;
    } cases[] = {
        {"ftp://127.0.0.1/pub/", true, "ftp://127.0.0.1", "pub/"},
        {" FTP://Example.ORG:21/a%20b/c ", true, "ftp://example.org", "a b/c/"},
        {"ftps://127.0.0.1:990", true, "ftps://127.0.0.1", ""},
        {"ftps://127.0.0.1:2121/x;type=a/", true, "ftps://127.0.0.1:2121", "x;type=a/"},
        {"ftp://[::1]:2121/%2Fetc/", true, "ftp://[::1]:2121", "/etc/"},
        {"ftp://127.0.0.1/a%0Ab/", false, "", ""},  // no request can carry a line end
        {"ftp://127.0.0.1/a?b", false, "", ""},
        {"ftp://user@127.0.0.1/", false, "", ""},  // taken out before, never read as the host
        {"ftp:///pub/", false, "", ""},
        {"ftp://127.0.0.1:99999/", false, "", ""},
        {"http://127.0.0.1/", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FtpAddress address;
        ASSERT_EQ(ParseFtpAddress(c.text, address), c.read);
        if (!c.read) continue;
        EXPECT_EQ(address.origin, c.origin);
        EXPECT_EQ(address.path, c.path);
    }
    EXPECT_EQ(FtpUrl("ftp://h", "a b/x;type=a/caf\xE9#1?.txt"), "ftp://h/a%20b/x%3Btype%3Da/caf%E9%231%3F.txt");
    EXPECT_EQ(FtpUrl("ftp://h", "/etc/"), "ftp://h/%2Fetc/");
}

TEST(MlsdLine, FactsAndNameAsRfc3659WritesThem) {
    const struct {
        const char* line;
        bool read;
        MlsdEntry::Type type;
        const char* name;
        int64_t size;
        int64_t time;
        const char* target;
    } cases[] = {
        {"type=file;size=6;modify=20240229235960; a b;c.txt\r", true, MlsdEntry::Type::kFile, "a b;c.txt", 6,
         1709251200, ""},
        {"Type=DIR;Modify=19700101000001.123; sub", true, MlsdEntry::Type::kFolder, "sub", kUnknownSize, 1, ""},
        {"type=OS.unix=slink:../a.txt;size=5; link", true, MlsdEntry::Type::kLink, "link", 5, kUnknownTime,
         "../a.txt"},
        {"type=OS.unix=symlink;size=5; link", true, MlsdEntry::Type::kLink, "link", 5, kUnknownTime, ""},
        {"type=cdir; .", true, MlsdEntry::Type::kOther, ".", kUnknownSize, kUnknownTime, ""},
        {"type=file;size=12x;modify=2024; odd", true, MlsdEntry::Type::kFile, "odd", kUnknownSize, kUnknownTime, ""},
        {"type=file;size=1;  lead", true, MlsdEntry::Type::kFile, " lead", 1, kUnknownTime, ""},  // a name's blanks are its own
        {"size=1; untyped", false, MlsdEntry::Type::kOther, "", 0, 0, ""},
        {"type=file;size=1;", false, MlsdEntry::Type::kOther, "", 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        MlsdEntry entry;
        ASSERT_EQ(ParseMlsdLine(c.line, entry), c.read);
        if (!c.read) continue;
        EXPECT_EQ(entry.type, c.type);
        EXPECT_EQ(entry.name, c.name);
        EXPECT_EQ(entry.size, c.size);
        EXPECT_EQ(entry.time, c.time);
        EXPECT_EQ(entry.target, c.target);
    }
}

TEST(FtpLinks, FollowedOnlyInsideTheFolderGiven) {
    const struct {
        const char* root;
        const char* folder;
        const char* target;
        bool inside;
        const char* resolved;
    } cases[] = {
        {"pub/", "pub/", "a.txt", true, "pub/a.txt"},
        {"pub/", "pub/sub/", "../a.txt", true, "pub/a.txt"},
        {"pub/", "pub/sub/", "./../other/./x", true, "pub/other/x"},
        {"pub/", "pub/sub/", "../..", false, ""},
        {"pub/", "pub/", "../pub2/x", false, ""},  // a neighbour whose name begins the same
        {"pub/", "pub/", "/pub/a.txt", false, ""},  // absolute: the server's root is not the address's
        {"", "", "a/../../x", false, ""},
        {"", "sub/", "..", false, ""},  // the login folder itself: nothing left to name
        {"pub/", "pub/", "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " -> " + c.target);
        std::string resolved;
        ASSERT_EQ(LinkInside(c.root, c.folder, c.target, resolved), c.inside);
        if (c.inside) {
            EXPECT_EQ(resolved, c.resolved);
        }
    }
}

class FtpFoldersTest : public ListingFixture {
protected:
    FtpFoldersTest() : ListingFixture("quennet-ftp-") { fs::permissions(dir_, fs::perms(0755)); }
    fs::path Root() const { return dir_ / "root"; }

    void ForgetQuestions() {
        prompts_.credentialQuestions.clear();
        prompts_.credentialAsks.clear();
        prompts_.credentialUsers.clear();
        prompts_.credentials.clear();
        prompts_.messages.clear();
    }

    // Lists `input`, expecting every file of `files` as a row, and downloads every row.
    void ListAndDownload(const std::string& input, const std::vector<TreeFile>& files, bool timesListed) {
        SCOPED_TRACE(input);
        const ListingReport report = GetFileList(Utf8ToUtf16(input));
        for (const std::u16string& message : prompts_.messages) ADD_FAILURE() << Utf16ToUtf8(message);
        for (const std::u16string& problem : report.problems) ADD_FAILURE() << Utf16ToUtf8(problem);
        prompts_.messages.clear();
        std::map<std::string, const TreeFile*> byRow;
        for (int32_t row = 0; row < table_.rowCount(); ++row) {
            const std::string path = Utf16ToUtf8(table_.RelativePath(row));
            const TreeFile* match = nullptr;
            for (const TreeFile& file : files)
                if (SamePath(file.path, path)) match = &file;
            if (match == nullptr) {
                ADD_FAILURE() << "not in the tree: " << Printable(path);
                continue;
            }
            byRow[path] = match;
            EXPECT_EQ(table_.Size(row), static_cast<int64_t>(match->content.size())) << Printable(path);
            if (timesListed) {
                EXPECT_NE(table_.Time(row), kUnknownTime) << Printable(path);
            }
            // A user name and password never reach a row.
            EXPECT_EQ(table_.Address(row).find(u'@'), std::u16string::npos);
        }
        EXPECT_EQ(byRow.size(), files.size());
        DownloadEveryRow([&](int32_t row) {
            const auto it = byRow.find(Utf16ToUtf8(table_.RelativePath(row)));
            return it == byRow.end() ? std::string("(not in the tree)") : it->second->content;
        });
        fs::remove_all(Dest(""));
    }
};

// Every server, anonymous and with a password, plain and over TLS: the whole tree, byte for byte.
TEST_F(FtpFoldersTest, EveryServerListsAndDownloadsTheTree) {
    const std::vector<TreeFile> files = AwkwardTree();
    ASSERT_EQ(WriteTree(Root(), files), "");
    const struct {
        Kind kind;
        Login login;
        Tls tls;
    } cases[] = {
        {Kind::kVsftpd, Login::kAnonymous, Tls::kNone},
        {Kind::kVsftpd, Login::kAnonymous, Tls::kOnRequest},
        {Kind::kVsftpd, Login::kAnonymous, Tls::kImplicit},
        {Kind::kProftpd, Login::kAnonymous, Tls::kNone},
        {Kind::kProftpd, Login::kPassword, Tls::kNone},
        {Kind::kProftpd, Login::kPassword, Tls::kOnRequest},
        {Kind::kProftpd, Login::kAnonymous, Tls::kImplicit},
        {Kind::kPureFtpd, Login::kPassword, Tls::kNone},
        {Kind::kPureFtpd, Login::kPassword, Tls::kOnRequest},
        {Kind::kPyftpdlib, Login::kAnonymous, Tls::kNone},
        // Not over TLS: libcurl 7.88 begins the data connection's TLS handshake before it sends the
        // command, pyftpdlib's TLS handler resets such a connection, and libcurl's fallback to PASV
        // then reads the reply to TYPE as PASV's (the curl tool does the same).
        {Kind::kPyftpdlib, Login::kPassword, Tls::kNone},
    };
    for (const auto& c : cases) {
        FtpServer server(c.kind, Root(), c.login, c.tls);
        SCOPED_TRACE(std::string(FtpServer::Name(c.kind)) + (c.login == Login::kPassword ? " password" : " anonymous") +
                     (c.tls == Tls::kNone ? " plain" : c.tls == Tls::kOnRequest ? " AUTH TLS" : " implicit TLS"));
        ASSERT_TRUE(server.started()) << server.error();
        ScopedEnv ca("QUENNET_CA_BUNDLE", c.tls == Tls::kNone ? std::string() : server.certificate().string());
        const std::string url = server.url() + "/";
        const std::string input =
            c.login == Login::kPassword ? WithUser(url, std::string(kFolderUser) + ":" + kEscapedPassword) : url;
        // MLSD gives every file's time; vsftpd's LIST leaves it to MDTM at the download.
        ListAndDownload(input, files, c.kind != Kind::kVsftpd);
        // TLS where it was on offer, the files' data too: the server's log shows AUTH and PROT P.
        if (c.tls == Tls::kOnRequest && c.kind == Kind::kProftpd) {
            EXPECT_NE(server.accessLog().find("\"PROT P\" 200"), std::string::npos) << server.accessLog();
        }
    }
}

// A folder below the login folder is listed from there, and only what lies below it.
TEST_F(FtpFoldersTest, ASubFolderIsListedAlone) {
    const std::vector<TreeFile> files = AwkwardTree();
    ASSERT_EQ(WriteTree(Root(), files), "");
    FtpServer server(Kind::kProftpd, Root());
    ASSERT_TRUE(server.started()) << server.error();
    const std::string sub = files[files.size() - 4].path.substr(0, files[files.size() - 4].path.find('/') + 1);
    std::vector<TreeFile> below;
    for (const TreeFile& f : files)
        if (f.path.rfind(sub, 0) == 0) below.push_back({f.path.substr(sub.size()), f.content});
    ASSERT_FALSE(below.empty());
    ListAndDownload(server.url() + "/" + UrlPath(sub), below, true);
}

// Without a user name and password the server refuses the anonymous login: the user is asked,
// told when the password was wrong, and the listing goes on with the right one.
TEST_F(FtpFoldersTest, AskedForAUserNameAndPasswordUntilRight) {
    ASSERT_EQ(WriteTree(Root(), {{"secret.txt", "only for the reader"}}), "");
    for (Kind kind : {Kind::kProftpd, Kind::kPureFtpd, Kind::kPyftpdlib}) {
        FtpServer server(kind, Root(), Login::kPassword);
        SCOPED_TRACE(FtpServer::Name(kind));
        ASSERT_TRUE(server.started()) << server.error();
        ForgetQuestions();
        const std::u16string user = Utf8ToUtf16(kFolderUser);
        prompts_.credentials = {{user, u"not it"}, {user, Utf8ToUtf16(kFolderPassword)}};
        ListAndDownload(server.url() + "/", {{"secret.txt", "only for the reader"}}, true);
        EXPECT_EQ(prompts_.credentialQuestions, (std::vector<std::u16string>{kAsk, kWrong}));

        // Declined: the listing ends, and the report has the server's own words.
        ForgetQuestions();
        const ListingReport report = GetFileList(Utf8ToUtf16(server.url() + "/"));
        EXPECT_TRUE(report.declined);
        ASSERT_EQ(report.problems.size(), 1u);
        const std::string problem = Utf16ToUtf8(report.problems.front());
        EXPECT_EQ(problem.find("HTTP"), std::string::npos) << problem;
        if (kind == Kind::kProftpd) {
            EXPECT_NE(problem.find("Login incorrect."), std::string::npos) << problem;
        }
        EXPECT_EQ(table_.rowCount(), 0);
    }
}

// A server that cannot be reached says why on the message's second line.
TEST_F(FtpFoldersTest, AServerThatIsNotThereSaysSo) {
    int port = 0;
    {
        FtpServer server(Kind::kProftpd, dir_);
        ASSERT_TRUE(server.started()) << server.error();
        port = server.port();
    }  // stopped: nothing listens there now
    GetFileList(Utf8ToUtf16("ftp://127.0.0.1:" + std::to_string(port) + "/"));
    ASSERT_FALSE(prompts_.messages.empty());
    EXPECT_EQ(prompts_.messages.front(), u"Wrong resid/URL or can not connect to internrt.\nConnection refused");
}

// A listing that trickles fails as too slow, in those words, once the floor's time has passed.
TEST_F(FtpFoldersTest, AListingThatTricklesIsTooSlow) {
    const std::string port = StartScriptServer("slow_ftp.py", dir_ / "slow.log");
    ASSERT_FALSE(port.empty());
    ListingOptions options = Options();
    options.limits.listingFloorSeconds = 2;
    const ListingReport report = GetFileList(Utf8ToUtf16("ftp://127.0.0.1:" + port + "/"), options);
    EXPECT_EQ(table_.rowCount(), 0);
    ASSERT_FALSE(prompts_.messages.empty());
    EXPECT_EQ(prompts_.messages.front(),
              u"Wrong resid/URL or can not connect to internrt.\ntoo slow: less than 1024 bytes in 2 s");
    EXPECT_EQ(report.foldersFailed, 1);
}

// vsftpd's LIST names each link's target: a link inside the folder given is the file or folder it
// leads to, one that leads out of it is left out and said so.
TEST_F(FtpFoldersTest, SymbolicLinksAreFollowedOnlyInsideTheFolder) {
    ASSERT_EQ(WriteTree(Root(), {{"pub/a.txt", "the file"}, {"pub/folder/b.txt", "in the folder"},
                                 {"outside.txt", "not to be had"}}),
              "");
    fs::create_symlink("a.txt", Root() / "pub/same.txt");
    fs::create_symlink("../folder", Root() / "pub/folder/loop");  // the folder itself: listed once
    fs::create_symlink("folder", Root() / "pub/folder-link");
    fs::create_symlink("../outside.txt", Root() / "pub/out.txt");
    fs::create_symlink("/etc/passwd", Root() / "pub/passwd");
    FtpServer vsftpd(Kind::kVsftpd, Root());
    ASSERT_TRUE(vsftpd.started()) << vsftpd.error();
    const ListingReport report = GetFileList(Utf8ToUtf16(vsftpd.url() + "/pub/"));
    const std::vector<std::string> rows = RowPaths();
    EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()),
              (std::set<std::string>{"a.txt", "same.txt", "folder/b.txt"}));
    // folder-link and folder/loop lead to the folder listed already: it is listed once.
    EXPECT_EQ(report.foldersRepeated, 2);
    std::string problems;
    for (const std::u16string& p : report.problems) problems += Utf16ToUtf8(p) + "\n";
    EXPECT_NE(problems.find("out.txt: a symbolic link that leads outside the folder"), std::string::npos) << problems;
    EXPECT_NE(problems.find("passwd: a symbolic link that leads outside the folder"), std::string::npos) << problems;
    DownloadEveryRow([&](int32_t row) {
        const std::string path = Utf16ToUtf8(table_.RelativePath(row));
        return path.find("b.txt") != std::string::npos ? std::string("in the folder") : std::string("the file");
    });
}

// An observer that keeps the validator the body began with.
class Validator : public TransferObserver {
public:
    int32_t OnProgress(uint64_t, uint64_t) override { return 0; }
    void OnBodyStart(const std::string& validator, bool resumed) override {
        validator_ = validator;
        resumed_ = resumed;
    }
    std::string validator_;
    bool resumed_ = false;
};

// A part continues with REST where it ends, only while the file has the time and size it had.
TEST_F(FtpFoldersTest, APartContinuesWhereItEnds) {
    const std::vector<TreeFile> files = AwkwardTree();
    ASSERT_EQ(WriteTree(Root(), files), "");
    const TreeFile* large = nullptr;
    for (const TreeFile& f : files)
        if (large == nullptr || f.content.size() > large->content.size()) large = &f;
    FtpServer server(Kind::kProftpd, Root());
    ASSERT_TRUE(server.started()) << server.error();
    const std::string url = FtpUrl(server.url(), large->path);
    const fs::path part = dir_ / "part.tmp";
    Validator first;
    ASSERT_TRUE(DownloadUrlToFile(url, part.string(), &first).ok);
    ASSERT_FALSE(first.validator_.empty());
    EXPECT_FALSE(first.resumed_);

    const size_t half = large->content.size() / 2;
    const int fd = ::open(part.c_str(), O_RDWR | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, large->content.data(), half), static_cast<ssize_t>(half));
    DownloadOptions options;
    options.resumeFrom = half;
    options.ifRange = first.validator_;
    options.maxBytes = large->content.size();
    Validator second;
    const DownloadResult resumed = DownloadUrlToFile(url, fd, &second, options);
    EXPECT_TRUE(resumed.ok) << resumed.error;
    EXPECT_TRUE(second.resumed_);
    EXPECT_EQ(resumed.bytes, large->content.size());
    EXPECT_EQ(resumed.expectedBytes, large->content.size());
    ::close(fd);
    EXPECT_EQ(ReadFile(part), large->content);
    EXPECT_NE(server.accessLog().find("REST " + std::to_string(half)), std::string::npos) << server.accessLog();

    // The file changed meanwhile (another time): the part is not continued.
    options.ifRange = "MDTM 1 SIZE " + std::to_string(large->content.size());
    const int again = ::open(part.c_str(), O_RDWR | O_TRUNC);
    ASSERT_EQ(::write(again, large->content.data(), half), static_cast<ssize_t>(half));
    const DownloadResult refused = DownloadUrlToFile(url, again, nullptr, options);
    ::close(again);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "the server sent another part of the file");
}

}  // namespace
}  // namespace quennet::test
