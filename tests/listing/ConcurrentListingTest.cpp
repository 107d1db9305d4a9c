// Several folders are listed at once, and the rows still come in the order
// of a walk that lists one folder after the other: a server whose first
// folders answer last (tests/support/slow_tree.py) must not change it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ListingFixture.h"
#include "../support/ChildProcess.h"
#include "../support/ReadFile.h"
#include "../support/ScopedEnv.h"
#include "FolderListing.h"
#include "Utf8.h"

using namespace quennet;
namespace fs = std::filesystem;

namespace {

class ConcurrentListingTest : public test::ListingFixture {
protected:
    ConcurrentListingTest() : ListingFixture("quennet-concurrent-") {}

    // A server of its own for each run, in a folder of its own: tests/support/SCRIPT ARGS... LOG.
    void StartServer(const std::string& run, const char* script = "slow_tree.py", std::vector<std::string> args = {}) {
        serverDir_ = dir_ / ("server-" + run);
        fs::create_directories(serverDir_);
        args.insert(args.begin(), std::string(QUENNET_SOURCE_DIR "/tests/support/") + script);
        args.insert(args.begin(), "/usr/bin/python3");
        args.push_back(Log().string());
        server_ = std::make_unique<test::Process>(args, serverDir_, std::vector<std::string>{"PYTHONUNBUFFERED=1"});
        const std::vector<std::string> m = test::WaitForOutput(*server_, "port ([0-9]+)");
        ASSERT_FALSE(m.empty()) << server_->err();
        port_ = m[1];
    }
    fs::path Log() const { return serverDir_ / "requests.txt"; }
    // The listing said nothing to the user and met no problem.
    void ExpectNoMessageOrProblem(const ListingReport& report) {
        for (const std::u16string& message : prompts_.messages) ADD_FAILURE() << Utf16ToUtf8(message);
        prompts_.messages.clear();
        EXPECT_TRUE(report.problems.empty());
    }
    // The files of the listing's threads ("listing.xml.N", "listing.xml.tree") are gone with the listing.
    void ExpectNoListingFileBeside() const {
        for (const auto& e : fs::directory_iterator(dir_))
            EXPECT_EQ(e.path().filename().string().find("listing.xml."), std::string::npos) << e.path();
    }

    fs::path serverDir_;
    std::unique_ptr<test::Process> server_;
    std::string port_;
};

TEST_F(ConcurrentListingTest, RowsKeepTheOrderOfAOneAtATimeWalk) {
    const std::vector<std::string> expected = {
        "top.txt", "pic.jpg",
        "a/a1.txt", "a/a2.jpg", "a/x/ax.txt", "a/y/ay.txt", "a/z/az.txt",
        "b/b1.txt", "b/b2.jpg", "b/x/bx.txt", "b/y/by.txt", "b/y/deep/end.txt", "b/z/bz.txt",
        "c/c1.txt", "c/c2.jpg", "c/x/cx.txt", "c/y/cy.txt", "c/z/cz.txt",
        "d/d1.txt", "d/d2.jpg", "d/x/dx.txt", "d/y/dy.txt", "d/z/dz.txt",
    };
    // One at a time and eight at once into the table; eight at once passed
    // on row by row, as quennet-cli list writes them, with nothing kept.
    const struct {
        int atOnce;
        bool streamed;
    } runs[] = {{1, false}, {8, false}, {8, true}};
    for (const auto& run : runs) {
        const int atOnce = run.atOnce;
        SCOPED_TRACE(std::to_string(atOnce) + (run.streamed ? " streamed" : " kept"));
        StartServer(std::to_string(atOnce) + (run.streamed ? "s" : "k"));
        ListingOptions options = Options();
        ListingServices services = Services();
        ListingReport report;
        options.limits.foldersAtOnce = atOnce;
        std::vector<std::string> streamed;
        if (run.streamed)
            services.onRow = [&streamed](const StreamedRow& row) { streamed.push_back(Utf16ToUtf8(row.path)); };
        OnBnClickedGetFileList(options, services, Utf8ToUtf16("http://127.0.0.1:" + port_ + "/"), report);
        EXPECT_EQ(run.streamed ? streamed : RowPaths(), expected);
        EXPECT_EQ(table_.rowCount(), run.streamed ? 0 : static_cast<int32_t>(expected.size()));
        EXPECT_EQ(report.rows, static_cast<int32_t>(expected.size()));
        ExpectNoMessageOrProblem(report);

        // Each of the 18 folders is asked for once; with more than one at
        // once, the server answered several at the same time.
        std::map<std::string, int> asked;
        int most = 0;
        std::istringstream lines(test::ReadFile(Log()));
        for (std::string path; lines >> path;) {
            int inFlight = 0;
            lines >> inFlight;
            ++asked[path];
            most = std::max(most, inFlight);
        }
        EXPECT_EQ(asked.size(), 18u);
        for (const auto& [path, times] : asked) EXPECT_EQ(times, 1) << path;
        if (atOnce == 1) EXPECT_EQ(most, 1);
        else EXPECT_GT(most, 2);
        ExpectNoListingFileBeside();
        server_.reset();
    }
}

// Over HTTP/2 (tests/support/h2_tree.py, whose first folders answer last) the
// pool asks for more folders at once than connections it would open over
// HTTP/1.1, and the rows still come in the order of a one-at-a-time walk.
TEST_F(ConcurrentListingTest, OverHttp2MoreFoldersAtOnceKeepTheOrder) {
    test::Process openssl({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                           "-nodes", "-keyout", (dir_ / "key.pem").string(), "-out", (dir_ / "cert.pem").string(),
                           "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                          dir_);
    ASSERT_EQ(openssl.Wait(), 0) << openssl.err();
    test::ScopedEnv ca("QUENNET_CA_BUNDLE", (dir_ / "cert.pem").string());
    std::vector<std::string> oneAtATime;
    for (const int atOnce : {1, 8}) {
        SCOPED_TRACE(atOnce);
        StartServer("h2-" + std::to_string(atOnce), "h2_tree.py", {(dir_ / "cert.pem").string(), (dir_ / "key.pem").string()});
        ListingOptions options = Options();
        ListingServices services = Services();
        ListingReport report;
        options.limits.foldersAtOnce = atOnce;
        OnBnClickedGetFileList(options, services, Utf8ToUtf16("https://127.0.0.1:" + port_ + "/"), report);
        ExpectNoMessageOrProblem(report);
        EXPECT_EQ(report.rows, 61);
        if (atOnce == 1) oneAtATime = RowPaths();
        else EXPECT_EQ(RowPaths(), oneAtATime);

        // Each of the 61 folders is asked for once (beside the probe's PROPFIND); eight at once
        // over HTTP/1.1, more over HTTP/2.
        std::map<std::string, int> asked;
        int most = 0;
        std::istringstream lines(test::ReadFile(Log()));
        for (std::string path; lines >> path;) {
            int inFlight = 0;
            lines >> inFlight;
            if (path[0] == '/') ++asked[path];
            most = std::max(most, inFlight);
        }
        EXPECT_EQ(asked.size(), 61u);
        for (const auto& [path, times] : asked) EXPECT_EQ(times, 1) << path;
        if (atOnce == 1) EXPECT_EQ(most, 1);
        else EXPECT_GT(most, 8);
        ExpectNoListingFileBeside();
        server_.reset();
    }
}

// A WebDAV server that answers Depth: infinity gives the whole tree in one answer, asked for while
// the first sub-folders are listed one by one (they answer slowly here): the folders below them
// come from that answer. One that refuses, or answers as for Depth: 1, has every folder asked for.
// The rows are the same either way.
TEST_F(ConcurrentListingTest, WholeTreeAnswerListsTheDeeperFolders) {
    const std::vector<std::string> expected = {
        "top.txt", "a/a.txt", "a/x/ax.txt", "a/x/deep/end.txt", "a/y/ay.txt", "a/y/deep/end.txt",
        "b/b.txt", "b/x/bx.txt", "b/x/deep/end.txt", "b/y/by.txt", "b/y/deep/end.txt",
    };
    const struct {
        const char* mode;
        bool tree;  // the whole tree's answer is taken
    } runs[] = {{"tree", true}, {"refuse", false}, {"shallow", false}};
    // Asked for by a thread of the listing's pool, or by the walk itself when it lists one folder at a time.
    for (const int atOnce : {8, 1})
    for (const auto& run : runs) {
        SCOPED_TRACE(std::string(run.mode) + ", folders at once: " + std::to_string(atOnce));
        StartServer(std::string(run.mode) + std::to_string(atOnce), "deep_dav.py", {run.mode});
        ListingOptions options = Options();
        options.limits.foldersAtOnce = atOnce;
        ListingReport report = GetFileList(Utf8ToUtf16("dav://127.0.0.1:" + port_ + "/"), options);
        EXPECT_EQ(RowPaths(), expected);
        ExpectNoMessageOrProblem(report);
        std::map<std::string, int> depthOne;
        int infinity = 0;
        std::string topPort, treePort;
        std::istringstream lines(test::ReadFile(Log()));
        for (std::string path, depth, port; lines >> path >> depth >> port;) {
            if (depth == "infinity") ++infinity, treePort = port;
            else ++depthOne[path];
            if (path == "/" && depth == "1") topPort = port;
        }
        EXPECT_EQ(infinity, 1) << test::ReadFile(Log());
        EXPECT_EQ(depthOne["/"], 1);
        // The tree is asked for on a connection of its own: the top folder's is left to its sub-folders.
        EXPECT_NE(treePort, topPort) << test::ReadFile(Log());
        if (run.tree) {
            // At most the two sub-folders asked for before the tree came; none below them.
            for (const auto& [path, times] : depthOne) {
                EXPECT_TRUE(path == "/" || path == "/a/" || path == "/b/") << path;
                EXPECT_EQ(times, 1) << path;
            }
            // One at a time, the tree comes before any sub-folder is asked for.
            if (atOnce == 1) {
                EXPECT_EQ(depthOne.size(), 1u) << test::ReadFile(Log());
            }
        } else {
            EXPECT_EQ(depthOne.size(), 11u) << test::ReadFile(Log());
            for (const auto& [path, times] : depthOne) EXPECT_EQ(times, 1) << path;
        }
        ExpectNoListingFileBeside();
        server_.reset();
    }
}

}  // namespace
