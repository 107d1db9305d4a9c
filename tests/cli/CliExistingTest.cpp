// Coming back to a folder with quennet-cli: the server's dates kept, files
// already in the destination skipped, changed ones fetched again, and a
// broken-off run finished. Against the share server and nginx.
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <sstream>

#include "CliFixture.h"
#include "WebServers.h"

namespace {

using namespace quennet::test;

constexpr int64_t kOldTime = 1000000000;  // 2001-09-09: no file gets it by being downloaded now

int64_t ModifiedTime(const fs::path& path) {
    struct stat facts {};
    return ::stat(path.c_str(), &facts) == 0 ? static_cast<int64_t>(facts.st_mtim.tv_sec) : -1;
}

void SetModifiedTime(const fs::path& path, int64_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

int CountLines(const std::string& log, const std::string& start) {
    std::istringstream lines(log);
    int n = 0;
    for (std::string line; std::getline(lines, line);) n += line.find(start) != std::string::npos ? 1 : 0;
    return n;
}

const char* const kFiles[] = {"a.txt", "sub/b.bin", "sub/deeper/c.jpg"};

enum class Server { kShare, kNginxDav, kNginxJson, kNginxHtml };

std::string ServerName(const ::testing::TestParamInfo<Server>& info) {
    switch (info.param) {
        case Server::kShare: return "ShareServer";
        case Server::kNginxDav: return "NginxDav";
        case Server::kNginxJson: return "NginxJson";
        case Server::kNginxHtml: return "NginxHtml";
    }
    return "";
}

class CliExistingTest : public CliTest, public ::testing::WithParamInterface<Server> {
protected:
    void SetUp() override {
        CliTest::SetUp();
        for (const char* file : kFiles) SetModifiedTime(dir_ / "share" / file, kOldTime);
    }
    void TearDown() override {
        nginx_.reset();
        CliTest::TearDown();
    }
    // Starts the server of the test's parameter; the folder's address.
    std::string Start() {
        if (GetParam() == Server::kShare) return StartShare("1000000");
        nginx_ = std::make_unique<NginxServer>(dir_ / "share");
        if (!nginx_->started()) {
            ADD_FAILURE() << nginx_->error();
            return {};
        }
        const char* location = GetParam() == Server::kNginxDav ? "/dav/" : GetParam() == Server::kNginxJson ? "/json/" : "/html/";
        return nginx_->base() + location;
    }
    // The requests the server has seen so far.
    std::string Log() const { return nginx_ ? nginx_->accessLog() : server_->err(); }
    // Waits (briefly) until the log holds `lines` requests more than `before`.
    std::string LogAfter(size_t before, int requests) const {
        for (int i = 0; i < 200; ++i) {
            const std::string log = Log().substr(before);
            if (CountLines(log, "GET ") + CountLines(log, "HEAD ") + CountLines(log, "PROPFIND ") >= requests) return log;
            std::this_thread::sleep_for(10ms);
        }
        return Log().substr(before);
    }
    Process Get(const std::string& folder, const char* logs, std::vector<std::string> more = {}) {
        std::vector<std::string> args{"--service", base_.empty() ? "http://127.0.0.1:1" : base_, "get", folder,
                                      "--to", (dir_ / "dest").string()};
        args.insert(args.end(), more.begin(), more.end());
        return Cli(args, logs);
    }
    std::unique_ptr<NginxServer> nginx_;
};

// GETs of anything but a folder.
int FileGets(const std::string& log) {
    std::istringstream lines(log);
    int n = 0;
    for (std::string line; std::getline(lines, line);)
        n += line.find("\"GET ") != std::string::npos && line.find("/ HTTP/") == std::string::npos ? 1 : 0;
    return n;
}

int RequestCount(const std::string& log) {
    return CountLines(log, "GET ") + CountLines(log, "HEAD ") + CountLines(log, "PROPFIND ");
}

TEST_P(CliExistingTest, SecondRunWithSkipFetchesNoFileAndKeepsTheServersDates) {
    const std::string folder = Start();
    ASSERT_FALSE(folder.empty());
    Process first = Get(folder, "first");
    ASSERT_EQ(first.Wait(), 0) << first.out() << first.err();
    // The answer that tells a WebDAV folder is its listing too: the top folder is listed once. (The
    // one other PROPFIND of it asks for the whole tree, which nginx refuses.)
    if (GetParam() == Server::kNginxDav) {
        EXPECT_EQ(CountLines(Log(), "\"PROPFIND /dav/ HTTP/1.1\" 207"), 1) << Log();
        EXPECT_EQ(CountLines(Log(), "\"PROPFIND /dav/ HTTP/1.1\" 403"), 1) << Log();
    }
    for (const char* file : kFiles) {
        EXPECT_EQ(ReadFile(dir_ / "dest" / file), ReadFile(dir_ / "share" / file)) << file;
        EXPECT_EQ(ModifiedTime(dir_ / "dest" / file), kOldTime) << file;
    }

    // What listing alone asks: the second run must ask no more than that
    // (a HEAD for a file goes only where the listing gives no size, and
    // every listing here gives sizes: nginx's index page in bytes).
    size_t before = Log().size();
    Process list = Cli({"--service", base_.empty() ? "http://127.0.0.1:1" : base_, "list", folder}, "list");
    ASSERT_EQ(list.Wait(), 0) << list.err();
    const std::string listed = LogAfter(before, 1);
    const int listingGets = CountLines(listed, "GET ");

    before = Log().size();
    Process skip = Get(folder, "skip", {"--existing", "skip"});
    ASSERT_EQ(skip.Wait(), 0) << skip.out() << skip.err();
    const std::string asked = LogAfter(before, RequestCount(listed));
    std::this_thread::sleep_for(100ms);  // anything late would show now
    EXPECT_EQ(CountLines(Log().substr(before), "GET "), listingGets) << asked;
    EXPECT_EQ(CountLines(Log().substr(before), "HEAD "), 0) << asked;
    for (const char* file : kFiles)
        EXPECT_NE(skip.out().find(std::string("Already there\t") + file + "\n"), std::string::npos) << skip.out();
    EXPECT_NE(skip.out().find("0 completed, 3 already there, 0 failed, 0 cancelled, 0 skipped\n"), std::string::npos)
        << skip.out();
    EXPECT_FALSE(fs::exists(dir_ / "dest" / "a(1).txt"));
}

// nginx gives times in its WebDAV and json listings; its index page (times
// to the minute only) and the share server's listing give none, and their
// sizes leave nothing to ask, so a file whose time alone changed is the
// same file there.
TEST_P(CliExistingTest, UpdateFetchesOnlyWhatChangedAndReplacesItWhole) {
    const std::string folder = Start();
    ASSERT_FALSE(folder.empty());
    Process first = Get(folder, "first");
    ASSERT_EQ(first.Wait(), 0) << first.out() << first.err();

    // a.txt grows on the server. A second name for the old file shows that
    // it was never written to: the new version took its place by a rename.
    std::ofstream(dir_ / "share" / "a.txt") << "alpha, longer now\n";
    SetModifiedTime(dir_ / "share" / "a.txt", kOldTime + 500);
    fs::create_hard_link(dir_ / "dest" / "a.txt", dir_ / "old-a.txt");
    size_t before = Log().size();
    Process update = Get(folder, "update1", {"--existing", "update"});
    ASSERT_EQ(update.Wait(), 0) << update.out() << update.err();
    EXPECT_NE(update.out().find("Completed\ta.txt\n"), std::string::npos) << update.out();
    EXPECT_NE(update.out().find("Already there\tsub/b.bin\n"), std::string::npos) << update.out();
    EXPECT_NE(update.out().find("1 completed, 2 already there,"), std::string::npos) << update.out();
    EXPECT_EQ(ReadFile(dir_ / "dest" / "a.txt"), "alpha, longer now\n");
    EXPECT_EQ(ReadFile(dir_ / "old-a.txt"), "alpha\n");
    EXPECT_EQ(ModifiedTime(dir_ / "dest" / "a.txt"), kOldTime + 500);
    EXPECT_FALSE(fs::exists(dir_ / "dest" / "a(1).txt"));
    // The share server's log names files by their ids, nginx's by their names.
    if (GetParam() != Server::kShare) {
        const std::string log = LogAfter(before, 1);
        EXPECT_EQ(FileGets(log), 1) << log;
        EXPECT_EQ(CountLines(log, "GET /" + folder.substr(nginx_->base().size() + 1) + "a.txt HTTP"), 1) << log;
    }

    // b.bin only gets another time: only where the listing tells times is it fetched again.
    SetModifiedTime(dir_ / "share" / "sub" / "b.bin", kOldTime + 3600);
    Process touched = Get(folder, "update2", {"--existing", "update"});
    ASSERT_EQ(touched.Wait(), 0) << touched.out() << touched.err();
    const bool timesKnown = GetParam() == Server::kNginxDav || GetParam() == Server::kNginxJson;
    EXPECT_EQ(touched.out().find("Completed\tsub/b.bin\n") != std::string::npos, timesKnown) << touched.out();
    EXPECT_EQ(ModifiedTime(dir_ / "dest" / "sub" / "b.bin"), timesKnown ? kOldTime + 3600 : kOldTime);
    EXPECT_NE(touched.out().find("Already there\ta.txt\n"), std::string::npos) << touched.out();

    // With skip, a changed file stays as it is and the new one comes beside it.
    std::ofstream(dir_ / "share" / "sub" / "deeper" / "c.jpg") << "another jpeg";
    Process skip = Get(folder, "skip", {"--existing", "skip"});
    ASSERT_EQ(skip.Wait(), 0) << skip.out() << skip.err();
    EXPECT_EQ(ReadFile(dir_ / "dest" / "sub" / "deeper" / "c.jpg"), "jpeg");
    EXPECT_EQ(ReadFile(dir_ / "dest" / "sub" / "deeper" / "c(1).jpg"), "another jpeg");

    // The default still makes numbered copies of everything.
    Process numbered = Get(folder, "numbered");
    ASSERT_EQ(numbered.Wait(), 0) << numbered.out() << numbered.err();
    EXPECT_EQ(ReadFile(dir_ / "dest" / "a(1).txt"), "alpha, longer now\n");
    EXPECT_EQ(ReadFile(dir_ / "dest" / "sub" / "b(1).bin"), ReadFile(dir_ / "share" / "sub" / "b.bin"));
}

INSTANTIATE_TEST_SUITE_P(Servers, CliExistingTest,
                         ::testing::Values(Server::kShare, Server::kNginxDav, Server::kNginxJson, Server::kNginxHtml),
                         ServerName);

TEST_F(CliTest, SkipFinishesARunBrokenOffAndContinuesItsPart) {
    const std::string folder = StartShare("100000");  // b.bin takes three seconds
    const fs::path to = dir_ / "dest";
    Process broken = Cli({"--service", base_, "get", folder, "--to", to.string(), "--parallel", "1"}, "broken");
    const fs::path temp = to / "sub" / "b.bin.tmp";
    for (int i = 0; i < 1000 && !(fs::exists(temp) && fs::file_size(temp) > 50000); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(temp));
    broken.Signal(SIGINT);
    ASSERT_EQ(broken.Wait(10s), 130) << broken.out() << broken.err();
    ASSERT_TRUE(fs::exists(to / "a.txt"));
    ASSERT_FALSE(fs::exists(to / "sub" / "b.bin"));

    const size_t before = server_->err().size();
    Process finish = Cli({"--service", base_, "get", folder, "--to", to.string(), "--existing", "skip"}, "finish");
    ASSERT_EQ(finish.Wait(), 0) << finish.out() << finish.err();
    EXPECT_NE(finish.out().find("Already there\ta.txt\n"), std::string::npos) << finish.out();
    EXPECT_NE(finish.out().find("Completed\tsub/b.bin\n"), std::string::npos) << finish.out();
    EXPECT_NE(finish.out().find("Completed\tsub/deeper/c.jpg\n"), std::string::npos) << finish.out();
    EXPECT_EQ(ReadFile(to / "sub" / "b.bin"), ReadFile(dir_ / "share" / "sub" / "b.bin"));
    EXPECT_FALSE(fs::exists(temp));
    const std::string log = server_->err().substr(before);
    EXPECT_EQ(CountLines(log, " Range: bytes="), 1) << log;  // the part went on where it ended
    EXPECT_FALSE(fs::exists(to / "a(1).txt"));
}

TEST_F(CliTest, ExistingTakesOnlyItsThreeChoicesAndGoesWithGet) {
    Process bad = Cli({"get", "X!1", "--existing", "overwrite"}, "bad");
    EXPECT_EQ(bad.Wait(), 64);
    EXPECT_NE(bad.err().find("--existing takes numbered, skip or update"), std::string::npos) << bad.err();
    Process list = Cli({"list", "X!1", "--existing", "skip"}, "list");
    EXPECT_EQ(list.Wait(), 64);
}

}  // namespace
