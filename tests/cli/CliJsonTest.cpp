// quennet-cli --json and --version as scripts use them: one JSON object a
// line, read back by an independent parser (python3's json module).
#include <regex>
#include <set>
#include <sstream>

#include "CliFixture.h"
#include "../support/LoopbackServer.h"

namespace {

using namespace quennet::test;

// Splits at newlines. The final newline adds no empty entry, so "a\nb\n" gives two lines and an
// empty text gives none; the callers' line counts and their use of the last line rest on that.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A listing of one folder in the storage service's format.
std::string Listing(const std::vector<std::pair<std::string, std::string>>& documents) {
    // Ids and names go into the XML as they are, so a caller must pass text already escaped for
    // XML. The hostile names below use this to bring in entities such as &quot; and &#9;. Only
    // documents are written: a listing with a subfolder has to be spelled out by hand.
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Folder><Items>";
    for (const auto& [resid, name] : documents)
        xml += "<Document><ResourceID>" + resid + "</ResourceID><RelationshipName>" + name +
               "</RelationshipName></Document>";
    return xml + "</Items></Folder>";
}

// Has python3 read every line as a JSON object; returns what it printed for
// `expression` (of the object `o`) per line, or the parser's complaint.
std::string ParseLines(const fs::path& dir, const std::string& text, const std::string& expression) {
    const fs::path file = dir / "lines.jsonl";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // python3 opens the file. Binary mode keeps the bytes exactly as the program printed them.
    std::ofstream(file, std::ios::binary) << text;
    fs::create_directories(dir / "python");
    // The expression is pasted into the program text, so it must be valid Python that json.dumps
    // can print. The assert also wants "}" directly before the newline, which rejects trailing
    // blanks and an unfinished last line; strict decoding stops at bytes that are not UTF-8.
    const std::string program =
        "import json, sys\n"
        "for line in open(sys.argv[1], encoding='utf-8', errors='strict'):\n"
        "    o = json.loads(line)\n"
        "    assert isinstance(o, dict) and line.endswith('}\\n'), line\n"
        "    print(json.dumps(" + expression + ", ensure_ascii=True))\n";
    Process python({QUENNET_PYTHON3, "-c", program, file.string()}, dir / "python");
    const int code = python.Wait();
    // A failure comes back as text instead of failing here, so the caller's comparison fails and
    // shows python3's message.
    return code == 0 ? python.out() : "python3 exit " + std::to_string(code) + ": " + python.err();
}

TEST_F(CliTest, VersionIsTheProjectVersion) {
    Process version = Cli({"--version"}, "version");
    EXPECT_EQ(version.Wait(), 0);
    // Adjacent string literals are joined, so QUENNET_VERSION must itself be a string literal. The
    // comparison covers the whole output, newline included.
    EXPECT_EQ(version.out(), "quennet-cli " QUENNET_VERSION "\n");
    Process help = Cli({"--help"}, "help");
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_NE(help.out().find("--json"), std::string::npos);
}

TEST_F(CliTest, JsonListRowsCarryPathTypeAndAnAddressThatServesTheFile) {
    const std::string folder = StartShare();
    Process list = Cli({"--service", base_, "list", folder, "--json"}, "list");
    ASSERT_EQ(list.Wait(), 0) << list.err();
    const std::vector<std::string> lines = Lines(list.out());
    // The three files the fixture's SetUp creates; the folders sub and deeper get no rows of their
    // own.
    ASSERT_EQ(lines.size(), 3u) << list.out();
    // The sample service's listing gives every file's size.
    const std::regex row(R"re(\{"event":"row","path":"([^"]+)","type":"(\w+)","size":([0-9]+),"address":"([^"]+)"\})re");
    // Row i is compared with entry i, so the order of the listing is part of what is checked: a
    // folder's file comes before the deeper folder's.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a.txt", "txt"}, {"sub/b.bin", "bin"}, {"sub/deeper/c.jpg", "jpg"}};
    // StartShare has filled base_ by now; the client is bound to that server and takes only paths
    // from here on.
    httplib::Client share(base_);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        // The whole line must match, so an added, missing or reordered field fails. The captures
        // point into lines[i], which outlives them.
        ASSERT_TRUE(std::regex_match(lines[i], m, row)) << lines[i];
        EXPECT_EQ(m[1], expected[i].first);
        EXPECT_EQ(m[2], expected[i].second);
        EXPECT_EQ(std::stoull(m[3]), fs::file_size(dir_ / "share" / expected[i].first));
        const std::string address = m[4];
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. It also makes the substr below sound, which cuts base_ off to leave the path.
        ASSERT_EQ(address.rfind(base_ + "/items/", 0), 0u) << address;
        const httplib::Result file = share.Get(address.substr(base_.size()).c_str());
        ASSERT_TRUE(file);
        EXPECT_EQ(file->body, ReadFile(dir_ / "share" / expected[i].first)) << address;
    }
    EXPECT_EQ(ParseLines(dir_, list.out(), "[o['path'], o['type']]"),
              "[\"a.txt\", \"txt\"]\n[\"sub/b.bin\", \"bin\"]\n[\"sub/deeper/c.jpg\", \"jpg\"]\n");
}

TEST_F(CliTest, JsonGetReportsEachStateChangeThenTheSummary) {
    quennet::test::LoopbackServer service;
    service.server().Get(R"(/items/(.*))", [](const httplib::Request& req, httplib::Response& res) {
        // The capture is the id after /items/. GONE!1 is listed but has no content, so fetching it
        // ends in the 404 that the error row and the summary must report.
        if (req.matches[1] == "TOP!1") res.set_content(Listing({{"OK!1", "ok.txt"}, {"GONE!1", "gone.txt"}}), "text/xml");
        else if (req.matches[1] == "OK!1") res.set_content("fine", "text/plain");
        else res.status = 404;
    });
    const std::string base = service.Start();
    Process get = Cli({"--json", "--service", base, "get", "TOP!1", "--to", (dir_ / "dest").string()}, "get");
    // One file arrives and one fails: the run as a whole still exits with 1.
    EXPECT_EQ(get.Wait(), 1) << get.err();
    const std::vector<std::string> lines = Lines(get.out());
    // Must stop here when there is no output: both lines.end() - 1 and lines.back() need at least
    // one line.
    ASSERT_FALSE(lines.empty());
    // A set, because the state lines of the two files may interleave in any order. The last line
    // is left out and checked as the summary; a summary anywhere earlier would show up here as an
    // extra element.
    const std::set<std::string> seen(lines.begin(), lines.end() - 1);
    // No size field here, since this listing gives none.
    const std::string ok = R"("path":"ok.txt","type":"txt","address":")" + base + R"(/items/OK!1")";
    const std::string gone = R"("path":"gone.txt","type":"txt","address":")" + base + R"(/items/GONE!1")";
    EXPECT_EQ(seen, (std::set<std::string>{
                        R"({"event":"state","status":"Waiting",)" + ok + "}",
                        R"({"event":"state","status":"Downloading",)" + ok + "}",
                        R"({"event":"state","status":"Completed",)" + ok + "}",
                        R"({"event":"state","status":"Waiting",)" + gone + "}",
                        R"({"event":"state","status":"Downloading",)" + gone + "}",
                        R"({"event":"state","status":"Error",)" + gone + R"(,"reason":"HTTP 404"})",
                    }))
        << get.out();
    EXPECT_EQ(lines.back(),
              R"({"event":"summary","completed":1,"already_there":0,"verified":0,"failed":1,"cancelled":0,"skipped":0,"not_started":0,)"
              R"("failures":[{"path":"gone.txt","reason":"HTTP 404"}],)"
              R"("folders_failed":0,"items_skipped":0,"limit_reached":false,"problems":[]})");
    EXPECT_EQ(ReadFile(dir_ / "dest" / "ok.txt"), "fine");
    // The first seven characters are "state" with its quotes. ParseLines reads every line before
    // it returns, so one invalid line anywhere turns the result into a message that starts with
    // python3 and fails here.
    EXPECT_EQ(ParseLines(dir_, get.out(), "o['event']").substr(0, 7), "\"state\"") << get.out();
}

// Names from a listing are anyone's: quotes, backslashes, control
// characters and text in other scripts all come out as valid JSON that reads
// back to the name the plain form shows.
TEST_F(CliTest, JsonHostileNamesReadBackExactly) {
    quennet::test::LoopbackServer service;
    service.server().Get(R"(/items/(.*))", [](const httplib::Request& req, httplib::Response& res) {
        if (req.matches[1] != "TOP!1") return;
        // The literal for D!1 is split before the e because a hex escape takes in every hex digit
        // that follows, and \x9fe would be one escape. E!1-style rows put the quote and backslash
        // in the id instead of the name.
        res.set_content(Listing({{"A!1", "say &quot;hi&quot;.txt"},
                                 {"B!1", "back\\slash.txt"},
                                 {"C!1", "tab&#9;and&#x1b;[2J.txt"},
                                 {"D!1", "Gr\xc3\xbc\xc3\x9f" "e \xe4\xb8\xad\xe6\x96\x87.txt"},
                                 {"E\"\\!1", "quote in the id.txt"}}),
                        "text/xml");
    });
    const std::string base = service.Start();
    Process json = Cli({"--service", base, "list", "TOP!1", "--json"}, "json");
    ASSERT_EQ(json.Wait(), 0) << json.err();
    Process plain = Cli({"--service", base, "list", "TOP!1"}, "plain");
    ASSERT_EQ(plain.Wait(), 0) << plain.err();
    std::string plainPaths;
    // The path is the first column, up to the tab. A tab inside a name cannot cut it short, as the
    // expected output has it replaced by "_".
    for (const std::string& line : Lines(plain.out())) plainPaths += line.substr(0, line.find('\t')) + "\n";

    // python3 prints each path back with every non-ASCII character escaped.
    EXPECT_EQ(ParseLines(dir_, json.out(), "o['path']"),
              "\"say \\\"hi\\\".txt\"\n\"back_slash.txt\"\n\"tab_and_[2J.txt\"\n"
              "\"Gr\\u00fc\\u00dfe \\u4e2d\\u6587.txt\"\n\"quote in the id.txt\"\n");
    EXPECT_EQ(plainPaths,
              "say \"hi\".txt\nback_slash.txt\ntab_and_[2J.txt\nGr\xc3\xbc\xc3\x9f" "e \xe4\xb8\xad\xe6\x96\x87.txt\n"
              "quote in the id.txt\n");
    // Without the cast, bytes of UTF-8 characters such as 0xc3 would be negative where char is
    // signed, and would fail the comparison.
    for (char c : json.out()) EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << int(c);
}

// A --service address may carry a user name and password (libcurl sends
// them); neither plain nor JSON output may show the password.
TEST_F(CliTest, JsonPasswordOfTheServiceIsNeverPrinted) {
    quennet::test::LoopbackServer service;
    service.server().Get(R"(/items/(.*))", [](const httplib::Request& req, httplib::Response& res) {
        if (req.matches[1] == "TOP!1") {
            res.set_content("<Folder><Items><Document><ResourceID>GONE!1</ResourceID><RelationshipName>gone.txt"
                            "</RelationshipName></Document><Folder><ResourceID>SUB!1</ResourceID>"
                            "<RelationshipName>sub</RelationshipName></Folder></Items></Folder>",
                            "text/xml");
        } else {
            // Reached for the subfolder SUB!1 and the file GONE!1 alike, so both commands have a
            // problem to report, with an address in it.
            res.status = 503;
        }
    });
    const std::string base = service.Start();
    const std::string withPassword = "http://alice:s3cret@" + base.substr(7);
    for (const char* command : {"list", "get"}) {
        for (const bool json : {false, true}) {
            SCOPED_TRACE(std::string(command) + (json ? " --json" : ""));
            std::vector<std::string> args = {"--service", withPassword, command, "TOP!1"};
            if (json) args.push_back("--json");
            if (std::string(command) == "get") args.insert(args.end(), {"--to", (dir_ / "dest").string()});
            Process run = Cli(args, "secret");
            EXPECT_EQ(run.Wait(), 1);
            const std::string all = run.out() + run.err();
            // Shows that an address was printed at all; with empty output the two checks below
            // would pass without testing anything.
            EXPECT_NE(all.find(base.substr(7) + "/items/SUB!1"), std::string::npos) << all;  // the problem is shown
            EXPECT_EQ(all.find("s3cret"), std::string::npos) << all;
            EXPECT_EQ(all.find("alice"), std::string::npos) << all;
        }
    }
}

// A file that takes seconds: scripts hear how far it got, at most once a second.
TEST_F(CliTest, JsonGetTellsTheProgressOfRunningRows) {
    const std::string folder = StartShare("100000");  // sub/b.bin: three seconds
    // Taken before the program starts, so the measured time is no shorter than the run, as the
    // upper limit at the end needs.
    const auto started = std::chrono::steady_clock::now();
    Process get = Cli({"--json", "--service", base_, "get", folder, "--to", (dir_ / "dest").string(), "--select",
                       "sub/b.bin"},
                      "progress");
    ASSERT_EQ(get.Wait(), 0) << get.err();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Gives every event the same six columns. A missing field prints as null, and a missing speed
    // counts as 0 and prints false, which is why the state lines below end in "null, 300000,
    // false".
    const std::string fields = ParseLines(
        dir_, get.out(),
        "[o['event'], o.get('status'), o.get('path'), o.get('bytes_done'), o.get('size'), o.get('speed', 0) > 0]");
    std::vector<std::string> progress;
    int64_t last = 0;
    bool downloading = false, completed = false;
    for (const std::string& line : Lines(fields)) {
        if (line == R"(["state", "Downloading", "sub/b.bin", null, 300000, false])") downloading = true;
        if (line == R"(["state", "Completed", "sub/b.bin", null, 300000, false])") completed = true;
        std::smatch m;
        if (!std::regex_match(line, m, std::regex(R"(\["progress", null, "sub/b.bin", ([0-9]+), 300000, true\])"))) {
            // A line that mentions progress but has another shape, such as a wrong size or a speed
            // of 0, fails here rather than being skipped.
            EXPECT_EQ(line.find("progress"), std::string::npos) << line;
            continue;
        }
        // Between the row's start and its end, each further along.
        EXPECT_TRUE(downloading && !completed) << fields;
        // Equal values pass, so a transfer that stalls between two reports is accepted; going
        // backwards is not.
        EXPECT_GE(std::stoll(m[1]), last);
        EXPECT_LE(std::stoll(m[1]), 300000);
        last = std::stoll(m[1]);
        progress.push_back(line);
    }
    EXPECT_TRUE(completed) << fields;
    EXPECT_GE(progress.size(), 1u) << fields;
    // At most one a second: never more lines than the run had seconds.
    EXPECT_LE(static_cast<double>(progress.size()), seconds) << fields;
}

}  // namespace
