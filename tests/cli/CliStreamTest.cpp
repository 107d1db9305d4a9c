// quennet-cli get downloads while it lists: against a server whose first
// folders answer last (tests/support/slow_tree.py), the first files are
// asked for before the walk has reached the last folder, files start in the
// listing's order, and every file arrives whole.
#include <sstream>

#include "CliFixture.h"

namespace {

using namespace quennet::test;

// The paths the server was asked for, in order, from its log.
std::vector<std::string> Requests(const fs::path& log) {
    std::vector<std::string> paths;
    std::istringstream lines(ReadFile(log));
    for (std::string line; std::getline(lines, line);) paths.push_back(line.substr(0, line.find(' ')));
    return paths;
}

size_t IndexOf(const std::vector<std::string>& paths, const std::string& path) {
    return static_cast<size_t>(std::find(paths.begin(), paths.end(), path) - paths.begin());
}

// Starts tests/support/`script` (a python server of the test's own that logs its requests to `log`)
// and gives the address of its top folder; empty when it printed no port.
std::string StartScript(std::unique_ptr<Process>& server, const char* script, const fs::path& log,
                        const fs::path& logs) {
    server = std::make_unique<Process>(
        std::vector<std::string>{QUENNET_PYTHON3, std::string(QUENNET_SOURCE_DIR "/tests/support/") + script,
                                 log.string()},
        logs, std::vector<std::string>{"PYTHONUNBUFFERED=1"});
    const std::vector<std::string> port = WaitForOutput(*server, "port ([0-9]+)");
    return port.empty() ? std::string() : "http://127.0.0.1:" + port[1] + "/";
}

TEST_F(CliTest, GetDownloadsWhileItListsInTheListingsOrder) {
    const fs::path log = dir_ / "requests.txt";
    std::unique_ptr<Process> server;
    const std::string top = StartScript(server, "slow_tree.py", log, dir_ / "logs");
    ASSERT_FALSE(top.empty()) << server->err();

    Process list = Cli({"list", top}, "list");
    ASSERT_EQ(list.Wait(), 0) << list.err();
    std::vector<std::string> listed;
    std::istringstream rows(list.out());
    for (std::string row; std::getline(rows, row);) listed.push_back("/" + row.substr(0, row.find('\t')));
    ASSERT_EQ(listed.size(), 23u) << list.out();

    for (const char* parallel : {"1", "8"}) {
        SCOPED_TRACE(parallel);
        fs::remove(log);
        const fs::path to = dir_ / (std::string("dest-") + parallel);
        Process get = Cli({"get", top, "--to", to.string(), "--parallel", parallel}, "get");
        ASSERT_EQ(get.Wait(), 0) << get.out() << get.err();
        EXPECT_NE(get.out().find("23 completed, 0 failed, 0 cancelled, 0 skipped\n"), std::string::npos) << get.out();
        const std::vector<std::string> asked = Requests(log);
        // The top folder's files were asked for while the deepest folder was still to come.
        EXPECT_LT(IndexOf(asked, "/top.txt"), IndexOf(asked, "/b/y/deep/"));
        ASSERT_LT(IndexOf(asked, "/b/y/deep/"), asked.size());
        std::vector<std::string> files;
        for (const std::string& path : asked)
            if (path.back() != '/') files.push_back(path);
        if (std::string(parallel) == "1") {
            EXPECT_EQ(files, listed);
        }
        EXPECT_EQ(files.size(), listed.size());
        for (const std::string& path : listed) EXPECT_EQ(ReadFile(to / path.substr(1)), "content of " + path) << path;
    }
}

}  // namespace

namespace {

// A listing that stops at its row limit (tests/support/wide_index.py: one folder of a million and one
// files) is not downloaded without --keep-going: get says so and exits 1. With it, what was listed
// is downloaded (here the one file selected).
TEST_F(CliTest, GetDoesNotDownloadAListingCutAtALimitUnlessToldTo) {
    const fs::path log = dir_ / "requests.txt";
    std::unique_ptr<Process> server;
    const std::string top = StartScript(server, "wide_index.py", log, dir_ / "logs");
    ASSERT_FALSE(top.empty()) << server->err();
    const struct {
        bool keepGoing;
        bool fetched;
    } cases[] = {{false, false}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keepGoing ? "--keep-going" : "without --keep-going");
        fs::remove(log);
        const fs::path to = dir_ / (c.keepGoing ? "keep-going" : "stopped");
        std::vector<std::string> args = {"get", top, "--to", to.string(), "--select", "f0000007.txt"};
        if (c.keepGoing) args.push_back("--keep-going");
        Process get = Cli(args, c.keepGoing ? "get-keep-going" : "get");
        EXPECT_EQ(get.Wait(std::chrono::seconds(120)), 1) << get.out() << get.err();
        EXPECT_NE(get.err().find("The folder tree is too large"), std::string::npos) << get.err();
        const bool said = get.err().find("the listing stopped at a limit, so the files were not downloaded; "
                                         "--keep-going downloads what was listed") != std::string::npos;
        EXPECT_EQ(said, !c.keepGoing) << get.err();
        EXPECT_EQ(ReadFile(log), c.fetched ? "GET /f0000007.txt\n" : "");
        EXPECT_EQ(ReadFile(to / "f0000007.txt"), c.fetched ? "content of /f0000007.txt" : "");
    }
}

}  // namespace

// --folders-at-once bounds how many folders are asked for at once while listing; the rows keep
// the order of a one-at-a-time walk however many there are.
TEST_F(CliTest, FoldersAtOnceBoundsTheListingsRequests) {
    const fs::path log = dir_ / "requests.txt";
    std::unique_ptr<Process> server;
    const std::string top = StartScript(server, "slow_tree.py", log, dir_ / "logs");
    ASSERT_FALSE(top.empty()) << server->err();
    std::string first;
    for (const char* atOnce : {"1", "3", "16"}) {
        SCOPED_TRACE(atOnce);
        fs::remove(log);
        Process list = Cli({"list", top, "--folders-at-once", atOnce}, "list");
        ASSERT_EQ(list.Wait(), 0) << list.err();
        if (first.empty()) first = list.out();
        EXPECT_EQ(list.out(), first);
        // Each line of the log: the path, and how many requests were being answered then.
        int most = 0;
        std::istringstream lines(ReadFile(log));
        for (std::string path; lines >> path;) {
            int inFlight = 0;
            lines >> inFlight;
            most = std::max(most, inFlight);
        }
        EXPECT_LE(most, std::stoi(atOnce)) << ReadFile(log);
        if (std::string(atOnce) != "1") {
            EXPECT_GT(most, 1) << ReadFile(log);
        }
    }
}
