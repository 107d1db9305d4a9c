// quennet-cli as a script would use it: through the binary, against the
// share server (or, for a failing file, a server of canned answers).
#include <set>
#include <sstream>

#include "CliFixture.h"
#include "Utf8.h"
#include "../support/LoopbackServer.h"
#include "../support/Mounts.h"
#include "WebServers.h"

namespace {

using namespace quennet::test;

// A row is the path, a tab and the type. The top folder's own file comes first, then sub, then
// sub/deeper. The whole of stdout is compared, so an extra line or another order fails here too.
TEST_F(CliTest, ListPrintsPathAndTypeInRowOrder) {
    const std::string folder = StartShare();
    Process list = Cli({"--service", base_, "list", folder}, "list");
    ASSERT_EQ(list.Wait(), 0) << list.err();
    EXPECT_EQ(list.out(), "a.txt\ttxt\nsub/b.bin\tbin\nsub/deeper/c.jpg\tjpg\n");
}

// The second run into the same destination must neither overwrite nor skip. It stores its copies
// beside the first ones, with the number before the extension, so a.txt is joined by a(1).txt.
TEST_F(CliTest, GetStoresIdenticalFilesAndNumbersSecondCopies) {
    const std::string folder = StartShare();
    const fs::path to = dir_ / "dest";
    Process first = Cli({"--service", base_, "get", folder, "--to", to.string()}, "get1");
    ASSERT_EQ(first.Wait(), 0) << first.err();
    // Progress lines are a status, a tab and the path relative to the shared folder, followed at
    // the end by the summary of counts.
    EXPECT_NE(first.out().find("Completed\tsub/b.bin\n"), std::string::npos) << first.out();
    EXPECT_NE(first.out().find("3 completed, 0 failed, 0 cancelled, 0 skipped\n"), std::string::npos) << first.out();
    EXPECT_EQ(ReadFile(to / "sub" / "b.bin"), ReadFile(dir_ / "share" / "sub" / "b.bin"));
    EXPECT_EQ(ReadFile(to / "sub" / "deeper" / "c.jpg"), "jpeg");

    // Same folder and same destination as before, so each name is already taken when this run
    // comes to it.
    Process second = Cli({"--service", base_, "get", folder, "--to", to.string()}, "get2");
    ASSERT_EQ(second.Wait(), 0) << second.err();
    EXPECT_EQ(ReadFile(to / "a(1).txt"), "alpha\n");
    EXPECT_EQ(ReadFile(to / "sub" / "b(1).bin"), ReadFile(dir_ / "share" / "sub" / "b.bin"));
    EXPECT_EQ(ReadFile(to / "a.txt"), "alpha\n");
}

TEST_F(CliTest, SelectTakesOnlyMatchingRows) {
    const std::string folder = StartShare();
    const fs::path to = dir_ / "dest";
    Process get = Cli({"--service", base_, "get", folder, "--to", to.string(), "--select", "sub/*.bin", "--select",
                       "*.jpg"},
                      "select");
    ASSERT_EQ(get.Wait(), 0) << get.err();
    EXPECT_NE(get.out().find("2 completed, 0 failed, 0 cancelled, 1 skipped\n"), std::string::npos) << get.out();
    EXPECT_FALSE(fs::exists(to / "a.txt"));
    EXPECT_TRUE(fs::exists(to / "sub" / "deeper" / "c.jpg"));
}

// The listing itself succeeds and names two files, of which GONE!1 ends in the 404 branch. One bad
// file must not stop the other, and the exit status is 1, not the 3 of a top folder that cannot be
// listed.
TEST_F(CliTest, FailingFileExitsOne) {
    quennet::test::LoopbackServer service;
    // The group in the pattern captures what follows /items/, so req.matches[1] is the resource
    // ID. One route thereby serves both the listing and the files.
    service.server().Get(R"(/items/(.*))", [](const httplib::Request& req, httplib::Response& res) {
        if (req.matches[1] == "TOP!1") {
            res.set_content("<Folder><Items><Document><ResourceID>OK!1</ResourceID><RelationshipName>ok.txt"
                            "</RelationshipName></Document><Document><ResourceID>GONE!1</ResourceID>"
                            "<RelationshipName>gone.txt</RelationshipName></Document></Items></Folder>",
                            "text/xml");
        } else if (req.matches[1] == "OK!1") {
            res.set_content("fine", "text/plain");
        } else {
            res.status = 404;
        }
    });
    // The route is registered before the server starts, so no request can arrive without its
    // handler.
    const std::string base = service.Start();
    Process get = Cli({"--service", base, "get", "TOP!1", "--to", (dir_ / "dest").string()}, "fail");
    EXPECT_EQ(get.Wait(), 1) << get.err();
    // The row's line and the summary say why.
    EXPECT_NE(get.out().find("Error\tgone.txt\tHTTP 404\n"), std::string::npos) << get.out();
    EXPECT_NE(get.out().find("1 completed, 1 failed, 0 cancelled, 0 skipped\n  gone.txt: HTTP 404\n"), std::string::npos)
        << get.out();
}

// Names on disk that would steer a terminal, served by Apache: every plain
// line shows them with '?' and stays one line; JSON escapes them; the files
// keep their names.
TEST_F(CliTest, NamesFromAServerNeverSteerTheTerminal) {
    // The fixture's own files are cleared away, because the listing is compared below with exactly
    // the names in the table.
    fs::remove_all(dir_ / "share");
    fs::create_directories(dir_ / "share");
    // Each name in three forms: the bytes on disk, what a plain line shows, and what JSON holds.
    // In the first five, shown and json differ and the saved file keeps its raw name. In the last
    // three they are equal, because the name itself was changed to use '_'. The first literal is
    // split in two since a hex escape takes every hex digit that follows, and would swallow the 2
    // of 2J.
    const struct {
        std::string onDisk, shown, json;
    } names[] = {
        {"csi\xc2\x9b" "2J.txt", "csi?2J.txt", R"(csi\u009b2J.txt)"},
        {"next\xc2\x85line.txt", "next?line.txt", R"(next\u0085line.txt)"},
        {"mark\xe2\x80\x8f.txt", "mark?.txt", R"(mark\u200f.txt)"},
        {"arabic\xd8\x9c.txt", "arabic?.txt", R"(arabic\u061c.txt)"},
        {"para\xe2\x80\xa9.txt", "para?.txt", R"(para\u2029.txt)"},
        // C0 controls, overrides and isolates are kept out of the saved name already.
        {"esc\x1b[2J\x07.txt", "esc_[2J_.txt", "esc_[2J_.txt"},
        {"isolate\xe2\x81\xa7.txt", "isolate_.txt", "isolate_.txt"},
        {"line\nbreak.txt", "line_break.txt", "line_break.txt"},
    };
    for (const auto& name : names) std::ofstream(dir_ / "share" / name.onDisk) << "x";
    OpenShareToOthers();
    ApacheServer apache(dir_ / "share");
    ASSERT_TRUE(apache.started()) << apache.error();
    const std::string folder = apache.base() + "/dav/";
    // Nothing that steers a terminal, and a row a line.
    auto expectPlain = [](const std::string& text) {
        // The check runs over UTF-16 units, not bytes: 0x80 to 0x9F are ordinary continuation
        // bytes in UTF-8, so a byte test would reject harmless letters. The code points sought all
        // fit in one unit, and surrogate halves fall in none of the ranges.
        for (char16_t c : quennet::Utf8ToUtf16(text)) {
            // Newline and tab are let through because they separate rows and columns. The rest are
            // the C0 and C1 controls with DEL, the line and paragraph separators, and the marks,
            // overrides and isolates that change text direction.
            const bool steers = (c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7F && c <= 0x9F) ||
                                (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
                                c == 0x200F || c == 0x061C;
            EXPECT_FALSE(steers) << "U+" << std::hex << int(c) << " in " << text;
        }
    };

    Process list = Cli({"list", folder}, "names-list");
    ASSERT_EQ(list.Wait(), 0) << list.err();
    // Sets are compared, so the order in which the rows arrive does not matter. A name that kept
    // its line break would give two lines here and match nothing expected.
    std::set<std::string> lines;
    std::istringstream in(list.out());
    for (std::string line; std::getline(in, line);) lines.insert(line);
    std::set<std::string> expected;
    for (const auto& name : names) expected.insert(name.shown + "\ttxt");
    EXPECT_EQ(lines, expected) << list.out();
    expectPlain(list.out() + list.err());

    Process json = Cli({"--json", "list", folder}, "names-json");
    ASSERT_EQ(json.Wait(), 0) << json.err();
    // The closing quote is part of the text sought, so the whole path must match and not just its
    // beginning.
    for (const auto& name : names)
        EXPECT_NE(json.out().find("\"path\":\"" + name.json + "\""), std::string::npos) << json.out();
    // The escapes are plain ASCII, a backslash, a u and four digits, so the JSON text passes the
    // same check as the plain lines.
    expectPlain(json.out());

    const fs::path to = dir_ / "dest";
    Process get = Cli({"get", folder, "--to", to.string()}, "names-get");
    ASSERT_EQ(get.Wait(), 0) << get.out() << get.err();
    for (const auto& name : names) {
        EXPECT_NE(get.out().find("Completed\t" + name.shown + "\n"), std::string::npos) << get.out();
        // Equal json and shown forms mark a name that was changed before saving, such as
        // line_break.txt, so the file is looked for under that name. Otherwise it must exist under
        // its raw bytes, although the line printed a '?'.
        EXPECT_TRUE(fs::exists(to / (name.json == name.shown ? name.shown : name.onDisk))) << name.shown;
    }
    expectPlain(get.out() + get.err());
}

// The statuses a script can tell apart: 2 for an input that is not an address it can list, 3 for a
// top folder that could not be listed, 64 for a wrong command line, 0 for help.
TEST_F(CliTest, ExitCodesForBadInput) {
    const std::string folder = StartShare();
    Process noResid = Cli({"--service", base_, "list", "example.com/folder?id=F00D"}, "nores");
    // Standard error is compared whole in these cases, so any added line or changed wording fails
    // the test.
    EXPECT_EQ(noResid.Wait(), 2);
    EXPECT_EQ(noResid.err(), "Wrong resid or URL.\n");
    Process unread = Cli({"--service", base_, "list", "rsync://127.0.0.1/module/"}, "unread");
    EXPECT_EQ(unread.Wait(), 2);
    EXPECT_EQ(unread.err(), "rsync:// addresses are not supported.\n");
    // NOSUCH!1 has the form of a resource ID, so the request is really sent and the server's 404
    // comes back. That is why this is 3 and not 2.
    Process unknown = Cli({"--service", base_, "list", "NOSUCH!1"}, "unknown");
    EXPECT_EQ(unknown.Wait(), 3);
    EXPECT_EQ(unknown.err(),
              "Wrong resid/URL or can not connect to internrt.\n"
              "HTTP 404\n"
              "Can not access any files. Make sure this SkyDrive folder is share to everyone.\n"
              "1 folder could not be listed\n"
              "  " + base_ + "/items/NOSUCH!1: HTTP 404\n");
    Process usage = Cli({"fetch", "X!1"}, "usage");
    EXPECT_EQ(usage.Wait(), 64);
    Process badService = Cli({"--service", "ftp://x", "list", "X!1"}, "badservice");
    EXPECT_EQ(badService.Wait(), 64);
    Process help = Cli({"--help"}, "help");
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_NE(help.out().find("130 interrupted"), std::string::npos);
}

// An interrupted download ends with 130, keeps its partial file under the .tmp name and never
// shows it under the final one.
TEST_F(CliTest, InterruptStopsAfterTheWorkersEnd) {
    const std::string folder = StartShare("50000");  // b.bin takes six seconds
    const fs::path to = dir_ / "dest";
    Process get = Cli({"--service", base_, "get", folder, "--to", to.string(), "--select", "sub/b.bin"}, "int");
    const fs::path temp = to / "sub" / "b.bin.tmp";
    // Waits up to five seconds for the first bytes, since a signal sent earlier would find no
    // partial file to keep. exists is asked first because file_size throws for a missing file.
    for (int i = 0; i < 500 && !(fs::exists(temp) && fs::file_size(temp) > 0); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(temp));
    get.Signal(SIGINT);
    EXPECT_EQ(get.Wait(10s), 130) << get.out() << get.err();
    EXPECT_TRUE(fs::exists(temp));  // the partial file stays
    EXPECT_FALSE(fs::exists(to / "sub" / "b.bin"));
    EXPECT_NE(get.out().find("Cancel\tsub/b.bin\n"), std::string::npos) << get.out();
    // The one selected row counts as cancelled. The two that --select left out are skipped, as
    // they would be in a run that finished.
    EXPECT_NE(get.out().find("0 completed, 0 failed, 1 cancelled, 2 skipped\n"), std::string::npos) << get.out();
    // The listing file lives in the runtime directory and must be gone after an interrupt as well.
    EXPECT_TRUE(fs::is_empty(Runtime()));
}

// The listing is held in a file while the run lasts. The test catches that file in the middle of a
// listing, checks that its owner alone can read and write it, then ends the run by signal and
// checks that the file went with it.
TEST_F(CliTest, ListingFileIsPrivateAndGoesOnEveryExit) {
    // A service that answers slowly: Ctrl-C arrives during the listing.
    quennet::test::LoopbackServer service;
    service.server().Get(R"(/items/(.*))", [](const httplib::Request&, httplib::Response& res) {
        // offset is the number of bytes sent so far. The first 8 go out at once and each later 8
        // after 50 ms, so reaching 100,000 takes 12,500 writes, or more than ten minutes. The
        // listing therefore cannot finish by itself before the signal comes.
        res.set_chunked_content_provider("text/xml", [](size_t offset, httplib::DataSink& sink) {
            if (offset > 0) std::this_thread::sleep_for(50ms);
            return offset < 100000 && sink.write("<Folder>", 8);
        });
    });
    const std::string base = service.Start();
    // Ctrl-C once or twice, and a terminal that closes (SIGHUP).
    const struct {
        // SIGHUP must give the same 130 as SIGINT, and a second Ctrl-C during the clean-up must
        // not cut it short.
        int signal;
        int times;
    } cases[] = {{SIGINT, 1}, {SIGINT, 2}, {SIGHUP, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.signal) + " x" + std::to_string(c.times));
        const int signals = c.times;
        Process list = Cli({"--service", base, "list", "TOP!1"}, "slow");
        fs::path listing;
        // Polls for up to five seconds until an entry appears in the runtime directory. Its name
        // is not known beforehand, so whatever entry is found there is taken and its prefix
        // checked below.
        for (int i = 0; i < 500 && listing.empty(); ++i) {
            for (const auto& e : fs::directory_iterator(Runtime())) listing = e.path();
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_FALSE(listing.empty());
        // rfind with position 0 can match only at the start, which makes this a test for the
        // prefix.
        EXPECT_EQ(listing.filename().string().rfind("Quennet_Temp-", 0), 0u) << listing;
        // The mode must be exactly 0600. Masking with perms::all leaves out the set-id and sticky
        // bits.
        EXPECT_EQ(fs::status(listing).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        std::this_thread::sleep_for(200ms);
        for (int i = 0; i < signals; ++i) {
            list.Signal(c.signal);
            // The pause keeps two signals apart: a standard signal that is already pending is not
            // queued a second time, so without it the pair could arrive as one.
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(list.Wait(10s), 130);
        EXPECT_TRUE(fs::is_empty(Runtime())) << "the listing file stayed";
    }
}

// The wait that Retry-After asks for must itself be interruptible, in list and in get alike. A run
// that slept it out would pass the 20 s allowed to it below.
TEST_F(CliTest, CtrlCEndsTheWaitForABusyServerAtOnce) {
    // The service asks to be asked again in a minute; Ctrl-C comes during that pause.
    quennet::test::LoopbackServer service;
    // Atomic because the handler counts on a server thread while the test reads it here.
    std::atomic<int> asked{0};
    service.server().Get(R"(/items/(.*))", [&asked](const httplib::Request&, httplib::Response& res) {
        ++asked;
        res.status = 503;
        res.set_header("Retry-After", "60");
    });
    const std::string base = service.Start();
    for (const char* command : {"list", "get"}) {
        SCOPED_TRACE(command);
        // Both commands talk to the same server, so the count starts again for each.
        asked = 0;
        std::vector<std::string> args = {"--service", base, command, "TOP!1"};
        if (std::string(command) == "get") args.insert(args.end(), {"--to", (dir_ / "dest").string()});
        Process run = Cli(args, command);
        // Once the first request has been counted, the client has its 503 or is about to get it,
        // and what follows is the pause.
        for (int i = 0; i < 1000 && asked == 0; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(asked, 1);
        const auto interrupted = std::chrono::steady_clock::now();
        run.Signal(SIGINT);
        EXPECT_EQ(run.Wait(20s), 130) << run.err();
        EXPECT_LT(std::chrono::steady_clock::now() - interrupted, 30s);  // not the minute asked for
        // Still one request: the interrupt ended the wait and did not bring the next attempt
        // forward.
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(fs::is_empty(Runtime())) << "the listing file stayed";
    }
}

// Here a sub-folder fails and not a file. The top folder was listed, so the run goes on with what
// it has and ends with 1 instead of 3.
TEST_F(CliTest, FoldersThatCannotBeListedFailTheRun) {
    quennet::test::LoopbackServer service;
    service.server().Get(R"(/items/(.*))", [](const httplib::Request& req, httplib::Response& res) {
        if (req.matches[1] == "TOP!1") {
            res.set_content("<Folder><Items><Document><ResourceID>OK!1</ResourceID><RelationshipName>ok.txt"
                            "</RelationshipName></Document><Folder><ResourceID>GONE!1</ResourceID>"
                            "<RelationshipName>gone</RelationshipName></Folder></Items></Folder>",
                            "text/xml");
        } else if (req.matches[1] == "OK!1") {
            res.set_content("fine", "text/plain");
        } else {
            res.status = 503;
        }
    });
    const std::string base = service.Start();
    Process list = Cli({"--service", base, "list", "TOP!1"}, "list");
    EXPECT_EQ(list.Wait(), 1);
    // Standard output holds just the rows that were found. The folder that failed is reported on
    // standard error, so a script reading the rows is not disturbed.
    EXPECT_EQ(list.out(), "ok.txt\ttxt\n");
    EXPECT_NE(list.err().find("1 folder could not be listed\n  " + base + "/items/GONE!1: HTTP 503\n"),
              std::string::npos) << list.err();
    Process get = Cli({"--service", base, "get", "TOP!1", "--to", (dir_ / "dest").string()}, "get");
    EXPECT_EQ(get.Wait(), 1);
    // The counts are of files, so they say 0 failed although the exit status is 1. The line about
    // the folder after them gives the reason.
    EXPECT_NE(get.out().find("1 completed, 0 failed, 0 cancelled, 0 skipped\n1 folder could not be listed\n"),
              std::string::npos) << get.out();
    EXPECT_EQ(ReadFile(dir_ / "dest" / "ok.txt"), "fine");
}

// The last argument of Cli is the directory the program runs in, so --to ab must mean work/ab, and
// no _Downloads folder may appear beside it.
TEST_F(CliTest, RelativeDestinationIsBelowTheWorkingDirectory) {
    const std::string folder = StartShare();
    fs::create_directories(dir_ / "work");
    Process get = Cli({"--service", base_, "get", folder, "--to", "ab"}, "relative", dir_ / "work");
    ASSERT_EQ(get.Wait(), 0) << get.err();
    EXPECT_EQ(ReadFile(dir_ / "work" / "ab" / "a.txt"), "alpha\n");
    EXPECT_FALSE(fs::exists(dir_ / "work" / "_Downloads"));
}

TEST_F(CliTest, ConnectionsAreKeptAndShared) {
    // Ten folders of twenty small files: one listing request a folder and a
    // transfer a file, on a few kept-alive connections (at most eight for
    // the folders listed at once; the workers go on on them from file to file).
    for (int f = 0; f < 10; ++f) {
        fs::create_directories(dir_ / "share" / "many" / std::to_string(f));
        for (int i = 0; i < 20; ++i) std::ofstream(dir_ / "share" / "many" / std::to_string(f) / (std::to_string(i) + ".txt")) << i;
    }
    const std::string folder = StartShare();
    Process get = Cli({"--service", base_, "get", folder, "--to", (dir_ / "dest").string(), "--select", "many/*"},
                      "many");
    ASSERT_EQ(get.Wait(), 0) << get.out() << get.err();
    EXPECT_NE(get.out().find("200 completed, 0 failed"), std::string::npos) << get.out();
    // The share server writes a line for each connection and each request to its standard error,
    // and the counts are taken from that text.
    const std::string log = server_->err();
    size_t connections = 0, requests = 0;
    // Stepping one character past each match makes the next find go on from there. The loop ends
    // at npos before the step is taken.
    for (size_t at = 0; (at = log.find("connection ", at)) != std::string::npos; ++at) ++connections;
    for (size_t at = 0; (at = log.find("GET /items/", at)) != std::string::npos; ++at) ++requests;
    EXPECT_GE(requests, 214u);  // 14 folders listed, 200 files
    // A connection for every request would make 214 or more, so a bound of ten fails as soon as
    // connections stop being reused.
    EXPECT_LE(connections, 10u) << log;
}

// Two processes compete for the same names and must not write into each other's partial files.
// Either of them may win the plain name, so the test checks contents and never which run wrote
// which copy.
TEST_F(CliTest, TwoRunsIntoOneFolderBothComplete) {
    const std::string folder = StartShare("2000000");  // b.bin takes a while: the runs overlap
    const fs::path to = dir_ / "dest";
    Process first = Cli({"--service", base_, "get", folder, "--to", to.string()}, "run1");
    Process second = Cli({"--service", base_, "get", folder, "--to", to.string()}, "run2");
    EXPECT_EQ(first.Wait(), 0) << first.out() << first.err();
    EXPECT_EQ(second.Wait(), 0) << second.out() << second.err();
    const std::string b = ReadFile(dir_ / "share" / "sub" / "b.bin");
    EXPECT_EQ(ReadFile(to / "sub" / "b.bin"), b);
    EXPECT_EQ(ReadFile(to / "sub" / "b(1).bin"), b);
    EXPECT_EQ(ReadFile(to / "a.txt"), "alpha\n");
    EXPECT_EQ(ReadFile(to / "a(1).txt"), "alpha\n");
    int files = 0;
    // Three files from each of two runs make six, and no .tmp may remain from either. Folders are
    // visited too but add 0 to the count.
    for (const auto& e : fs::recursive_directory_iterator(to)) {
        files += e.is_regular_file();
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    }
    EXPECT_EQ(files, 6);
}

// Each case states the arguments, the exit status, the exact standard output and a piece of text
// that standard error must contain. A share that cannot be opened gives 3, the same as any other
// top folder that cannot be listed.
TEST_F(CliTest, ShareLinksAndTheirPasswords) {
    OpenShareToOthers();
    quennet::test::ApacheServer apache(dir_ / "share");
    ASSERT_TRUE(apache.started()) << apache.error();
    const std::string open = apache.base() + "/nextcloud/s/" + quennet::test::kShareToken;
    const std::string locked = apache.base() + "/nextcloud/s/" + quennet::test::kProtectedToken;
    const std::string hidden = apache.base() + "/nextcloud/s/" + quennet::test::kHiddenToken;
    // The file ends in a newline, as an editor would leave it, and still has to open the share:
    // the line end is not part of the password.
    std::ofstream(dir_ / "right.txt") << quennet::test::kSharePassword << "\n";
    std::ofstream(dir_ / "wrong.txt") << "not it\n";
    const std::string listed = "a.txt\ttxt\nsub/b.bin\tbin\nsub/deeper/c.jpg\tjpg\n";
    // The table keeps pointers into listed, so that string has to outlive it.
    const struct {
        const char* what;
        std::vector<std::string> args;
        int exit;
        const char* stdoutText;
        const char* stderrText;
    } cases[] = {
        {"open share", {"list", open}, 0, listed.c_str(), ""},
        {"password file", {"--password-file", (dir_ / "right.txt").string(), "list", locked}, 0, listed.c_str(), ""},
        {"wrong password", {"--password-file", (dir_ / "wrong.txt").string(), "list", locked}, 3, "",
         "quennet-cli: the password in "},
        {"no password", {"list", locked}, 3, "", "this share is protected by a password"},
        {"wrong token", {"list", apache.base() + "/nextcloud/s/" + quennet::test::kWrongToken}, 3, "",
         "This share link does not exist or is no longer shared.\n"},
        // Its owner hid the download: said once, before any file, and nothing can be fetched.
        {"download hidden", {"list", hidden}, 3, "", "The owner of this share does not allow its files to be downloaded.\n"},
        {"download hidden, get", {"get", hidden, "--to", (dir_ / "hidden").string()}, 3, "",
         "The owner of this share does not allow its files to be downloaded.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Process list = Cli(c.args, "share-cli");
        EXPECT_EQ(list.Wait(), c.exit) << list.err();
        EXPECT_EQ(list.out(), c.stdoutText);
        EXPECT_NE(list.err().find(c.stderrText), std::string::npos) << list.err();
        // The password must not appear in any message, including the one about a wrong password
        // file.
        EXPECT_EQ(list.err().find(quennet::test::kSharePassword), std::string::npos);
    }
    // The refused get must not leave the hidden file at its destination either.
    EXPECT_FALSE(fs::exists(dir_ / "hidden" / quennet::test::kHiddenFile));
    // The environment variable, and a download with the share's credentials.
    fs::create_directories(dir_ / "share-logs");
    // No --password-file is given, so the environment variable is the only source of the password.
    // The process is started directly, which is why its log folder is made first and
    // XDG_RUNTIME_DIR is set by hand.
    Process get = Process({QUENNET_CLI, "get", locked, "--to", (dir_ / "dest").string()}, dir_ / "share-logs",
                          {"QUENNET_SHARE_PASSWORD=" + std::string(quennet::test::kSharePassword),
                           "XDG_RUNTIME_DIR=" + Runtime().string()});
    ASSERT_EQ(get.Wait(), 0) << get.out() << get.err();
    EXPECT_EQ(ReadFile(dir_ / "dest" / "sub" / "b.bin"), ReadFile(dir_ / "share" / "sub" / "b.bin"));
}

TEST_F(CliTest, HttpsTransfersShareFewConnectionsAndHandshakes) {
    // Five folders of twenty small files behind nginx over HTTPS, with a
    // certificate the test made and trusts through QUENNET_CA_BUNDLE.
    for (int f = 0; f < 5; ++f) {
        fs::create_directories(dir_ / "tls" / std::to_string(f));
        for (int i = 0; i < 20; ++i) std::ofstream(dir_ / "tls" / std::to_string(f) / (std::to_string(i) + ".txt")) << i;
    }
    quennet::test::NginxServer nginx(dir_ / "tls");
    ASSERT_TRUE(nginx.started()) << nginx.error();
    fs::create_directories(dir_ / "tls-logs");
    // Without QUENNET_CA_BUNDLE the test's certificate has no trusted issuer, so the listing has
    // to fail with 3. This shows that the run below succeeds because of the bundle and not because
    // checking is off.
    Process untrusted({QUENNET_CLI, "list", nginx.httpsBase() + "/html/"}, dir_ / "tls-logs",
                      {"XDG_RUNTIME_DIR=" + Runtime().string()});
    EXPECT_EQ(untrusted.Wait(), 3) << "a certificate nobody vouches for was accepted";
    // Remembers how long the log is already, so that lines from the untrusted attempt are not
    // counted with those of the download.
    const size_t before = nginx.accessLog().size();
    Process get({QUENNET_CLI, "get", nginx.httpsBase() + "/html/", "--to", (dir_ / "dest").string()}, dir_ / "tls-logs",
                {"XDG_RUNTIME_DIR=" + Runtime().string(), "QUENNET_CA_BUNDLE=" + nginx.certificate().string()});
    ASSERT_EQ(get.Wait(), 0) << get.out() << get.err();
    EXPECT_EQ(ReadFile(dir_ / "dest" / "3" / "19.txt"), "19");
    // Each access log line ends with the connection's number and "r" for a resumed TLS session, "." for a new one.
    std::istringstream lines(nginx.accessLog(107).substr(before));
    std::set<std::string> connections;
    int handshakes = 0, requests = 0;
    for (std::string line; std::getline(lines, line);) {
        // What follows the last quote of a line is four plain fields, which can be split at the
        // spaces whatever the quoted parts before them contain.
        std::istringstream fields(line.substr(line.rfind('"') + 1));
        std::string status, bytes, connection, reused;
        fields >> status >> bytes >> connection >> reused;
        ++requests;
        // insert reports true only for a connection's first line, so a connection with twenty
        // requests counts at most once. It stands first in the condition because every line has to
        // reach the set, resumed session or not.
        if (connections.insert(connection).second && reused == ".") ++handshakes;
    }
    EXPECT_EQ(requests, 107);  // a PROPFIND asking whether it is WebDAV, six folders listed, a hundred files
    EXPECT_LE(connections.size(), 10u);  // eight folders listed at once, then two workers
    // Lower than the bound on connections, because a new connection may resume an earlier TLS
    // session and then counts as no full handshake.
    EXPECT_LE(handshakes, 4);
}

}  // namespace

namespace {

TEST_F(CliTest, QuietPrintsOnlyTheSummaryAndLimitRateHoldsTheRunBack) {
    const std::string folder = StartShare();
    const fs::path to = dir_ / "dest";
    // 300,000 bytes of b.bin at 200,000 bytes a second for the whole run,
    // however the running transfers share it: a second and a half at the
    // least, however fast the machine; unlimited, this takes milliseconds.
    const auto start = std::chrono::steady_clock::now();
    // Also covers other ways to write options: the short -q, values joined with '=', and options
    // placed after the input.
    Process get = Cli({"-q", "--service=" + base_, "get", folder, "--to=" + to.string(), "--limit-rate", "200000"}, "q");
    ASSERT_EQ(get.Wait(), 0) << get.out() << get.err();
    // Asks for one second, below the second and a half worked out above, which leaves some slack
    // in how the limit is applied.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    // The whole output is compared, so a single progress line would fail it.
    EXPECT_EQ(get.out(), "3 completed, 0 failed, 0 cancelled, 0 skipped\n");
    EXPECT_EQ(ReadFile(to / "sub" / "b.bin"), ReadFile(dir_ / "share" / "sub" / "b.bin"));

    // A failure still shows in the summary, with its reason: a file stands
    // where the sub-folder would go.
    fs::create_directories(dir_ / "dest2");
    // A plain file named sub means no folder of that name can be made, so the rows below sub fail
    // while a.txt has nothing in its way.
    std::ofstream(dir_ / "dest2" / "sub") << "in the way";
    Process failing = Cli({"--quiet", "--service", base_, "get", folder, "--to", (dir_ / "dest2").string()}, "q2");
    EXPECT_EQ(failing.Wait(), 1);
    // The search is case-sensitive: Completed would be a progress line, while the summary writes
    // completed in lower case and is not caught.
    EXPECT_EQ(failing.out().find("Completed"), std::string::npos) << failing.out();
    EXPECT_NE(failing.out().find("failed"), std::string::npos) << failing.out();
}

// A destination that cannot be made: the status stays "Folder Not Exist",
// and the system's reason is the row's reason, in the lines and the summary.
TEST_F(CliTest, AFolderThatCannotBeMadeSaysWhy) {
    const std::string folder = StartShare();
    // A read-only mount is used because permission bits would not stop a test that runs as root,
    // whereas a read-only file system refuses root as well.
    ScopedMount readOnly(ScopedMount::kTmpfs, dir_ / "ro", dir_ / "ro-work");
    const std::string why = readOnly.Mount("1M", "ro");
    if (!why.empty()) GTEST_SKIP() << "no tmpfs can be mounted here: " << why;
    // This folder does not exist yet, so the run has to create it, and that is the step which
    // fails.
    const std::string to = (dir_ / "ro" / "new").string();
    Process plain = Cli({"--service", base_, "get", folder, "--to", to}, "readonly");
    EXPECT_EQ(plain.Wait(), 1);
    // The row's line carries the status, the path and the reason. The summary repeats the path and
    // the reason alone.
    EXPECT_NE(plain.out().find("Folder Not Exist\ta.txt\tRead-only file system\n"), std::string::npos) << plain.out();
    EXPECT_NE(plain.out().find("  a.txt: Read-only file system\n"), std::string::npos) << plain.out();
    Process json = Cli({"--service", base_, "--json", "get", folder, "--to", to}, "readonly-json");
    EXPECT_EQ(json.Wait(), 1);
    EXPECT_NE(json.out().find("\"status\":\"Folder Not Exist\",\"path\":\"a.txt\""), std::string::npos) << json.out();
    EXPECT_NE(json.out().find("{\"path\":\"a.txt\",\"reason\":\"Read-only file system\"}"), std::string::npos)
        << json.out();
}

// After -- an argument is an input even if it starts with a dash. Only 64 is ruled out, since the
// test is about how the command line is read and not about whether the service answers.
TEST_F(CliTest, AnInputThatBeginsWithADashFollowsTheOptionsEnd) {
    Process dash = Cli({"--service", "http://127.0.0.1:1", "list", "--", "-NOSUCH!1"}, "dash");
    EXPECT_NE(dash.Wait(), 64) << dash.err();
    // Without the -- a word with dashes is taken as an option even after the input, and an unknown
    // one is named in the message.
    Process unknown = Cli({"list", "X!1", "--colour"}, "unknown");
    EXPECT_EQ(unknown.Wait(), 64);
    EXPECT_NE(unknown.err().find("unknown option --colour"), std::string::npos) << unknown.err();
}

}  // namespace

// A part a killed run left is continued by the next one: a transfer whose
// body has been arriving for a while holds its part and notes whose it is,
// though a file done within moments never does.
TEST_F(CliTest, APartAKilledRunLeftIsContinued) {
    // 2,000,000 bytes at the 400,000 a second given to StartShare take about five seconds, which
    // leaves time to kill the run in the middle.
    const std::string data(2000000, 'k');
    std::ofstream(dir_ / "share" / "big.bin", std::ios::binary) << data;
    const std::string top = StartShare("400000");
    const fs::path to = dir_ / "dest";
    {
        Process get = Cli({"--service", base_, "get", top, "--to", to.string(), "--select", "big.bin"}, "killed");
        // Waits up to ten seconds until more than 400,000 bytes are there, about one second of
        // transfer, so that the part is old enough to be kept for continuing.
        for (int i = 0; i < 1000 && !(fs::exists(to / "big.bin.tmp") && fs::file_size(to / "big.bin.tmp") > 400000); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(fs::exists(to / "big.bin.tmp"));
        // SIGKILL cannot be caught, so the run has no chance to write anything on its way out.
        // Whatever the next run needs must already be on disk.
        get.Signal(SIGKILL);
        // Once the process has ended the part no longer grows, so the size read below is final.
        get.Wait();
    }
    // This size is the offset the next run has to ask for: a part of 450,000 bytes must show up in
    // the server's log as Range: bytes=450000-.
    const uintmax_t left = fs::file_size(to / "big.bin.tmp");
    Process again = Cli({"--service", base_, "get", top, "--to", to.string(), "--select", "big.bin"}, "again");
    ASSERT_EQ(again.Wait(), 0) << again.out() << again.err();
    EXPECT_EQ(ReadFile(to / "big.bin"), data);
    EXPECT_FALSE(fs::exists(to / "big.bin.tmp"));
    // Continued where the part ended, not fetched again.
    EXPECT_NE(server_->err().find("Range: bytes=" + std::to_string(left) + "-"), std::string::npos) << server_->err();
}
