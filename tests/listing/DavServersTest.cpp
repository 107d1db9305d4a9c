// WebDAV servers that answer in ways of their own: chezdav, which decodes
// its hrefs once more than it should; Tomcat's WebdavServlet, which answers
// Depth: infinity only to its own depth, and mapped at "/" answers every
// folder with its root's entries; and answers of the test's own
// (tests/support/mapped_dav.py) with hrefs that look alike once shown and a
// folder that became a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ListingFixture.h"
#include "../support/ChildProcess.h"
#include "../support/ReadFile.h"
#include "FolderListing.h"
#include "Utf8.h"
#include "WebServers.h"

using namespace quennet;
namespace fs = std::filesystem;

namespace {

const std::string kShownBad = "\xEF\xBF\xBD";  // what a byte that is no UTF-8 shows as

std::string Response(const std::string& href, bool collection, const std::string& more = "") {
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop><D:resourcetype>" +
           (collection ? "<D:collection/>" : "") + "</D:resourcetype>" + more +
           "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

std::string Multistatus(const std::vector<std::string>& responses) {
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">";
    for (const std::string& r : responses) body += r;
    return body + "</D:multistatus>";
}

std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

class DavServersTest : public test::ListingFixture {
protected:
    DavServersTest() : ListingFixture("quennet-davservers-") {
        fs::permissions(dir_, fs::perms(0755));
    }

    fs::path Root() const { return dir_ / "root"; }
    // Writes the files (path, content) below Root().
    void WriteFiles(const std::vector<std::pair<std::string, std::string>>& files) {
        for (const auto& [path, content] : files) {
            const fs::path p = Root() / path;
            fs::create_directories(p.parent_path());
            std::ofstream(p, std::ios::binary) << content;
        }
    }
    // tests/support/SCRIPT ARGS...; the port it prints.
    std::string StartScript(const char* script, std::vector<std::string> args) {
        args.insert(args.begin(), std::string(QUENNET_SOURCE_DIR "/tests/support/") + script);
        args.insert(args.begin(), "/usr/bin/python3");
        scripts_.push_back(std::make_unique<test::Process>(args, dir_, std::vector<std::string>{"PYTHONUNBUFFERED=1"}));
        const std::vector<std::string> m = test::WaitForOutput(*scripts_.back(), "port ([0-9]+)");
        EXPECT_FALSE(m.empty()) << scripts_.back()->err();
        return m.empty() ? std::string() : m[1];
    }
    // tests/support/mapped_dav.py answering each path's PROPFIND with its multistatus.
    std::string StartMappedDav(const std::vector<std::pair<std::string, std::string>>& answers) {
        std::string json = "{";
        for (const auto& [path, body] : answers) json += (json.size() > 1 ? "," : "") + JsonText(path) + ":" + JsonText(body);
        std::ofstream(dir_ / "answers.json") << json << "}";
        return StartScript("mapped_dav.py", {(dir_ / "answers.json").string(), (dir_ / "requests.txt").string()});
    }
    std::vector<std::string> Messages() {
        std::vector<std::string> out;
        for (const std::u16string& m : prompts_.messages) out.push_back(Utf16ToUtf8(m));
        prompts_.messages.clear();
        return out;
    }
    std::vector<std::string> Problems(const ListingReport& report) const {
        std::vector<std::string> out;
        for (const std::u16string& p : report.problems) out.push_back(Utf16ToUtf8(p));
        return out;
    }
    void DownloadAll() {
        for (int32_t i = 0; i < table_.rowCount(); ++i) list_.SetRowChecked(i, true);
        scheduler().OnBnClickedStart();
        RunUntilIdle();
        for (int32_t i = 0; i < table_.rowCount(); ++i)
            EXPECT_EQ(table_.State(i), kCompleted)
                << Utf16ToUtf8(table_.RelativePath(i)) << ": " << Utf16ToUtf8(list_.StatusReason(i));
    }

    std::vector<std::unique_ptr<test::Process>> scripts_;
};

// chezdav writes the href of "percent%41.txt" as "/percentA.txt", with the true name as its
// displayname: the file is the displayname's, asked for percent-encoded.
TEST_F(DavServersTest, ChezdavNameDecodedTwiceIsAskedForByItsDisplayName) {
    WriteFiles({{"percent%41.txt", "the percent file"}, {"percentA.txt.other", "another"},
                {"100% sure.txt", "sure"}, {"plain.txt", "plain"}, {"sub/in %2541.txt", "inside"}});
    test::ChezdavServer server(Root());
    ASSERT_TRUE(server.started()) << server.error();
    ListingReport report = GetFileList(Utf8ToUtf16("dav://127.0.0.1:" + std::to_string(server.port()) + "/"));
    const std::vector<std::string> rows = RowPaths();
    EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()),
              (std::set<std::string>{"percent%41.txt", "percentA.txt.other", "100% sure.txt", "plain.txt",
                                     "sub/in %2541.txt"}));
    EXPECT_EQ(Messages(), std::vector<std::string>());
    EXPECT_EQ(Problems(report), std::vector<std::string>());
    DownloadAll();
    for (const std::string& path : rows) EXPECT_EQ(test::ReadFile(Dest(path.c_str())), test::ReadFile(Root() / path)) << path;
    EXPECT_FALSE(fs::exists(Dest("percentA.txt")));
}

// "caf%E9.txt" and "caf%E8.txt" are two files that both show as "caf?.txt": two rows, the second
// saved under a numbered name. Two spellings of one href stay one row.
TEST_F(DavServersTest, HrefsThatLookAlikeOnceShownAreTwoRows) {
    const std::string port = StartMappedDav({{"/", Multistatus({
        Response("/", true),
        Response("/caf%E9.txt", false),
        Response("/caf%E8.txt", false),
        Response("/a%20b.txt", false),
        Response("/a b.txt", false),
        Response("http://127.0.0.1:1/elsewhere.txt", false),
    })}});
    ASSERT_FALSE(port.empty());
    ListingReport report = GetFileList(Utf8ToUtf16("dav://127.0.0.1:" + port + "/"));
    EXPECT_EQ(RowPaths(), (std::vector<std::string>{"caf" + kShownBad + ".txt", "caf" + kShownBad + ".txt", "a b.txt"}));
    ASSERT_EQ(table_.rowCount(), 3);
    EXPECT_EQ(Utf16ToUtf8(table_.Address(0)), "http://127.0.0.1:" + port + "/caf%E9.txt");
    EXPECT_EQ(Utf16ToUtf8(table_.Address(1)), "http://127.0.0.1:" + port + "/caf%E8.txt");
    EXPECT_EQ(Messages(), std::vector<std::string>());
    DownloadAll();
    const std::string name = "caf" + kShownBad + ".txt";
    const std::string numbered = "caf" + kShownBad + "(1).txt";  // the number goes before the last four characters
    EXPECT_EQ((std::set<std::string>{test::ReadFile(Dest(name.c_str())), test::ReadFile(Dest(numbered.c_str()))}),
              (std::set<std::string>{"content of /caf%E9.txt", "content of /caf%E8.txt"}));
    EXPECT_EQ(test::ReadFile(Dest("a b.txt")), "content of /a%20b.txt");
}

// A folder listed as a collection whose own PROPFIND answers for a file (href without '/', no
// collection), as SabreDAV does once a folder was replaced by a file: it fails and says why.
TEST_F(DavServersTest, AFolderThatBecameAFileFailsAndSaysWhy) {
    const std::string length = "<D:getcontentlength>22</D:getcontentlength>";
    const std::string port = StartMappedDav({
        {"/", Multistatus({Response("/", true), Response("/top.txt", false), Response("/gone/", true),
                           Response("/kept/", true)})},
        {"/gone/", Multistatus({Response("/gone", false, length)})},
        {"/kept/", Multistatus({Response("/kept/", true), Response("/kept/in.txt", false)})},
    });
    ASSERT_FALSE(port.empty());
    const std::string base = "http://127.0.0.1:" + port;
    ListingReport report = GetFileList(Utf8ToUtf16("dav://127.0.0.1:" + port + "/"));
    EXPECT_EQ(RowPaths(), (std::vector<std::string>{"top.txt", "kept/in.txt"}));
    EXPECT_EQ(report.foldersFailed, 1);
    EXPECT_EQ(Problems(report), std::vector<std::string>{base + "/gone/: the address is a file, not a folder"});
    EXPECT_EQ(Messages(), std::vector<std::string>{"Wrong resid/URL or can not connect to internrt.\n"
                                                   "the address is a file, not a folder"});
}

// Tomcat answers Depth: infinity three levels deep: "level 3 中 %" comes without its entries. It is
// asked for on its own, and so is what lies below it. The relay holds the folders' own listings
// until the whole tree has come, so that the listing meets the tree's answer every time.
TEST_F(DavServersTest, TomcatDeepestFoldersOfTheWholeTreeAreAskedForOnTheirOwn) {
    const std::string l3 = "level 1/level 2/level 3 \xE4\xB8\xAD %";
    WriteFiles({{"top.txt", "top"}, {"level 1/one.txt", "one"}, {"level 1/level 2/two.txt", "two"},
                {l3 + "/three.txt", "three"}, {l3 + "/level 4/four.txt", "four"}});
    test::TomcatServer server(Root());
    ASSERT_TRUE(server.started()) << server.error();
    const std::string port = StartScript("tree_first_relay.py", {std::to_string(server.port())});
    ASSERT_FALSE(port.empty());
    ListingReport report = GetFileList(Utf8ToUtf16("dav://127.0.0.1:" + port + "/"));
    EXPECT_EQ(RowPaths(), (std::vector<std::string>{"top.txt", "level 1/one.txt", "level 1/level 2/two.txt",
                                                    l3 + "/three.txt", l3 + "/level 4/four.txt"}));
    EXPECT_EQ(Messages(), std::vector<std::string>());
    EXPECT_EQ(Problems(report), std::vector<std::string>());
    // The tree was taken: "level 2" came from it, not from a listing of its own.
    const std::string log = server.accessLog();
    EXPECT_NE(log.find("\"PROPFIND / HTTP/1.1\" 207 "), std::string::npos) << log;
    EXPECT_NE(log.find(" infinity"), std::string::npos) << log;
    EXPECT_EQ(log.find("\"PROPFIND /level%201/level%202/ HTTP/1.1\""), std::string::npos) << log;
    DownloadAll();
    EXPECT_EQ(test::ReadFile(Dest((l3 + "/level 4/four.txt").c_str())), "four");
}

// Tomcat's WebdavServlet mapped at "/" answers every folder with the root's entries below the asked
// path: "a/" lists "a/top.txt" and "a/a/", and so on. Such a folder is not gone into, and said so.
TEST_F(DavServersTest, AFolderListingItsParentsEntriesIsNotGoneInto) {
    WriteFiles({{"top.txt", "top"}});
    fs::create_directories(Root() / "a");
    test::TomcatServer server(Root(), test::TomcatServer::Mapping::kMappedAtRoot);
    ASSERT_TRUE(server.started()) << server.error();
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    ListingReport report = GetFileList(Utf8ToUtf16("dav://127.0.0.1:" + std::to_string(server.port()) + "/"));
    EXPECT_EQ(RowPaths(), std::vector<std::string>{"top.txt"});
    EXPECT_EQ(Problems(report),
              std::vector<std::string>{base + "/a/: the same entries as the folder above it: not listed again"});
    EXPECT_FALSE(report.limitReached);
    EXPECT_EQ(report.foldersFailed, 0);
    EXPECT_EQ(Messages(), std::vector<std::string>());
    // Nor is anything below it asked for ahead of the walk.
    const std::string log = server.accessLog();
    // /a/ was listed: asked for on its own, or read from the whole tree's answer when that came first.
    EXPECT_TRUE(log.find("\"PROPFIND /a/ HTTP/1.1\"") != std::string::npos ||
                log.find(" infinity") != std::string::npos)
        << log;
    EXPECT_EQ(log.find("\"PROPFIND /a/a/ HTTP/1.1\""), std::string::npos) << log;
}

}  // namespace
