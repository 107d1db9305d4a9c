// Servers that answer in ways the common ones do not (tests/support/odd_server.py):
// raw '#' and '?' in WebDAV hrefs, names that are no UTF-8, folders linked
// without a '/', unencoded links, links in scripts, a JSON index, a busy
// server, and answers that are no listing at all. Every file found must
// arrive whole; every listing that cannot be read must fail and say why.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ListingFixture.h"
#include "../support/ChildProcess.h"
#include "../support/ReadFile.h"
#include "FolderListing.h"
#include "Utf8.h"
#include "WebAddress.h"

using namespace quennet;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class OddServersTest : public test::ListingFixture {
protected:
    OddServersTest() : ListingFixture("quennet-odd-") {
        port_ = StartScriptServer("odd_server.py", dir_ / "requests.txt");
    }

    void SetUp() override { ASSERT_FALSE(port_.empty()) << script_->err(); }
    std::string Base() const { return "http://127.0.0.1:" + port_; }
    std::string Requests() const { return test::ReadFile(dir_ / "requests.txt"); }

    // Each file holds "content of " and the path it was asked for.
    std::string ServedContent(int32_t row) const {
        WebAddress address;
        EXPECT_TRUE(ParseWebAddress(Utf16ToUtf8(table_.Address(row)), address));
        return "content of " + address.DecodedPath();
    }

    std::string port_;
};

TEST_F(OddServersTest, EveryEntryIsListedAndArrivesWhole) {
    const std::string bad = "\xEF\xBF\xBD";  // what a byte that is no UTF-8 shows as
    const struct {
        const char* path;
        bool dav;
        std::vector<std::string> rows;
    } cases[] = {
        // Raw '#' and '?' in hrefs, a name that is no UTF-8, an empty href
        // with a display name, and hrefs to the parent in mixed-case escapes.
        {"/rawdav/", true, {"hash#1.txt", "what?.txt", "caf" + bad + ".txt", "by name.txt", "sub dir/in #side.txt"}},
        // Folders linked without a '/': the server redirects them.
        {"/noslash/", false, {"f.txt", "sub/inner.txt", "my dir/deep.txt"}},
        // Folders the page marks: a row's class, an icon, a size of "-".
        {"/marked/", false, {"direction.txt", "pics/p.jpg", "docs/d.txt"}},
        // Links of any letter case, unencoded names; none from the title, a script or a text area.
        {"/unencoded/", false, {"what?.txt", "level 1 #/x y.txt"}},
        // nginx's JSON, one name no UTF-8 and a nested value.
        {"/json/", false, {"caf" + bad + ".txt", "sub/\xC3\xA9t\xC3\xA9.txt"}},
        // 503 with Retry-After as an HTTP date, then the listing.
        {"/busy/", false, {"b.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ListingOptions options = Options();
        ListingServices services = Services();
        ListingReport report;
        const std::string input = (c.dav ? "dav://127.0.0.1:" + port_ : Base()) + c.path;
        OnBnClickedGetFileList(options, services, Utf8ToUtf16(input), report);
        EXPECT_EQ(RowPaths(), c.rows);
        EXPECT_EQ(report.foldersFailed, 0);
        for (const std::u16string& message : prompts_.messages) ADD_FAILURE() << Utf16ToUtf8(message);
        for (const std::u16string& problem : report.problems) ADD_FAILURE() << Utf16ToUtf8(problem);
        prompts_.messages.clear();
        DownloadEveryRow([this](int32_t row) { return ServedContent(row); });
        fs::remove_all(Dest(""));
    }
    const std::string requests = Requests();
    // Nothing outside the folder asked for was ever listed or fetched.
    EXPECT_EQ(requests.find("secret"), std::string::npos) << requests;
    EXPECT_EQ(requests.find("PROPFIND / "), std::string::npos) << requests;
    EXPECT_EQ(requests.find("bad-"), std::string::npos) << requests;
    // A folder the page marks is not asked about; the busy one was asked twice.
    EXPECT_EQ(requests.find("HEAD /marked/pics\n"), std::string::npos) << requests;
    EXPECT_NE(requests.find("HEAD /noslash/sub"), std::string::npos) << requests;
    EXPECT_NE(requests.find("GET /busy/\nGET /busy/\n"), std::string::npos) << requests;
}

TEST_F(OddServersTest, AnswersThatAreNoListingFailAndSayWhy) {
    const struct {
        const char* input;
        const char* reason;
    } cases[] = {
        {"/login/", "the answer is not a folder listing"},  // a 207 with a login page
        {"/empty/", "the answer is not a folder listing"},
        {"/cut/", "the answer is not a folder listing"},
        {"/trickle/", "too slow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        ListingOptions options = Options();
        ListingServices services = Services();
        ListingReport report;
        options.limits.listingFloorSeconds = 2;
        const bool dav = std::string(c.input) != "/trickle/";
        OnBnClickedGetFileList(options, services,
                               Utf8ToUtf16((dav ? "dav://127.0.0.1:" + port_ : Base()) + c.input), report);
        EXPECT_EQ(table_.rowCount(), 0);
        EXPECT_EQ(report.foldersFailed, 1);
        ASSERT_EQ(report.problems.size(), 1u);
        EXPECT_NE(Utf16ToUtf8(report.problems.front()).find(c.reason), std::string::npos)
            << Utf16ToUtf8(report.problems.front());
        ASSERT_FALSE(prompts_.messages.empty());
        EXPECT_EQ(prompts_.messages.front().rfind(u"Wrong resid/URL or can not connect to internrt.", 0), 0u);
        prompts_.messages.clear();
    }
}

TEST_F(OddServersTest, IndexPagesThatAreCutEmptyOrALoginFormFailTheirFolder) {
    const std::string reason = "the answer is not a folder listing";
    const struct {
        const char* path;
        std::vector<std::string> rows;
        std::vector<const char*> failed;  // below the path
    } cases[] = {
        // A page cut between two links, without a Content-Length or its end.
        {"/halfway/open/", {}, {""}},
        // Below a sound page: one cut inside a link, one shorter than its Content-Length, an
        // empty one and a login form fail; a page closed at its end without a Content-Length lists.
        {"/halfway/", {"ok.txt", "good/g.txt"}, {"empty/", "login/", "inlink/", "open/", "short/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ListingReport report = GetFileList(Utf8ToUtf16(Base() + c.path));
        EXPECT_EQ(RowPaths(), c.rows);
        EXPECT_EQ(report.foldersFailed, static_cast<int32_t>(c.failed.size()));
        ASSERT_EQ(report.problems.size(), c.failed.size());
        for (size_t i = 0; i < c.failed.size(); ++i)
            EXPECT_EQ(Utf16ToUtf8(report.problems[i]), Base() + c.path + c.failed[i] + ": " + reason);
        prompts_.messages.clear();
        table_.Clear();
    }
    // quennet-cli lists what it could and says that some folders could not be listed.
    fs::create_directories(dir_ / "cli" / "runtime");
    test::Process cli({QUENNET_CLI, "list", Base() + "/halfway/"}, dir_ / "cli",
                      {"XDG_RUNTIME_DIR=" + (dir_ / "cli" / "runtime").string()});
    EXPECT_EQ(cli.Wait(), 1) << cli.err();
    EXPECT_EQ(cli.out(), "ok.txt\ttxt\ngood/g.txt\ttxt\n");
    EXPECT_NE(cli.err().find("5 folders could not be listed\n"), std::string::npos) << cli.err();
}

TEST_F(OddServersTest, APageStopsBeingReadAtTheRowLimit) {
    ListingOptions options = Options();
    ListingServices services = Services();
    ListingReport report;
    options.limits.maxRows = 10;
    OnBnClickedGetFileList(options, services, Utf8ToUtf16(Base() + "/many/"), report);
    EXPECT_EQ(table_.rowCount(), 10);
    EXPECT_TRUE(report.limitReached);
    EXPECT_EQ(prompts_.messages,
              std::vector<std::u16string>{u"The folder tree is too large: the list holds what was found before the limit."});
}

TEST_F(OddServersTest, AShareTokenNeverGoesToTheStorageService) {
    // The odd server stands in for the storage service; the share's own host does not answer.
    for (const char* input : {"http://127.0.0.1:1/s/ShArEtOkEn42?path=/Photos!2024",
                              "http://127.0.0.1:1/nextcloud/index.php/s/ShArEtOkEn42?path=%2FPhotos%212024"}) {
        SCOPED_TRACE(input);
        ListingOptions options = Options();
        ListingServices services = Services();
        ListingReport report;
        options.serviceBase = Utf8ToUtf16(Base());
        OnBnClickedGetFileList(options, services, Utf8ToUtf16(input), report);
        EXPECT_EQ(table_.rowCount(), 0);
    }
    EXPECT_EQ(Requests().find("ShArEtOkEn42"), std::string::npos) << Requests();
}

TEST_F(OddServersTest, AFileThatLeadsToAFolderIsNoFile) {
    AddRow(Utf8ToUtf16(Base() + "/folderlike"), u"folderlike");
    scheduler().OnBnClickedStart();
    RunUntilIdle();
    EXPECT_EQ(table_.State(0), kFailed);
    EXPECT_NE(Utf16ToUtf8(list_.StatusReason(0)).find("folder, not a file"), std::string::npos)
        << Utf16ToUtf8(list_.StatusReason(0));
    EXPECT_FALSE(fs::exists(Dest("folderlike")));
}

}  // namespace
