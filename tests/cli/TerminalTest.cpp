// quennet-cli's live table in a real terminal (tmux): every frame fits the
// terminal's width, whatever the names, and is drawn over the last one.
#include <gtest/gtest.h>

#include <sstream>

#include "CliFixture.h"
#include "TerminalText.h"
#include "Utf8.h"

namespace {

using namespace quennet::test;
using quennet::DisplayWidth;
using quennet::FitToWidth;
using quennet::Utf8ToUtf16;

TEST(TerminalText, FitsByColumnsAndCutsBetweenCharacters) {
    const struct {
        std::u16string text;
        int width;
        bool keepEnd;
        std::string fitted;
    } cases[] = {
        {u"short.txt", 12, true, "short.txt   "},
        {u"exactly.txt", 11, true, "exactly.txt"},
        {u"a-long-name.txt", 10, true, "...ame.txt"},
        {u"a-long-name.txt", 10, false, "a-long-..."},
        {u"中文名字.txt", 9, true, "...字.txt"},  // each 中 takes two columns
        {u"中文名字.txt", 8, true, "....txt "},   // half a character never shows
        {u"😀😀😀.bin", 9, true, "...😀.bin"},
        {u"😀😀😀.bin", 8, true, "....bin "},
        {u"e\u0301t\u00e9.txt", 9, true, "e\u0301t\u00e9.txt  "},  // a combining mark takes none
        {u"bell\x07\x1b[2Jx\u009b", 20, true, "bell??[2Jx?         "},  // nothing steers the terminal
        {u"rlo\u202Etxt.exe\u2067\u200F\u0085", 14, true, "rlo?txt.exe???"},
        {u"abcdef", 2, true, ".."},
        {u"abc", 0, true, ""},
        {u"\xD800" u"x", 4, true, "\xEF\xBF\xBDx  "},
    };
    for (const auto& c : cases) {
        const std::string fitted = FitToWidth(c.text, c.width, c.keepEnd, true);
        EXPECT_EQ(fitted, c.fitted) << quennet::Utf16ToUtf8(c.text);
        EXPECT_EQ(DisplayWidth(Utf8ToUtf16(fitted)), c.width) << fitted;
    }
    EXPECT_EQ(DisplayWidth(u"中文"), 4);
    EXPECT_EQ(DisplayWidth(u"😀"), 2);
}

TEST(TerminalText, SafeTextShowsEveryCharacterThatSteersAsAQuestionMark) {
    const struct {
        std::u16string text;
        std::string shown;
    } cases[] = {
        {u"plain \u4e2d\u00e9 \U0001F600", "plain \xe4\xb8\xad\xc3\xa9 \xf0\x9f\x98\x80"},
        {u"\x1b[2J\x07\t\r\n\x7f", "?[2J?????"},
        {u"\u0080\u0085\u009b\u009f\u00a0", "????\xc2\xa0"},
        {u"\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069", "?????????"},
        {u"\u200e\u200f\u061c\u2028\u2029 \u200d", "????? \xe2\x80\x8d"},  // a joiner reorders nothing
        {u"\xD800x", "\xEF\xBF\xBDx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quennet::TerminalSafe(c.text), c.shown) << quennet::Utf16ToUtf8(c.text);
        EXPECT_EQ(quennet::TerminalSafe(quennet::Utf16ToUtf8(c.text)), c.shown);
    }
    // A message of several lines keeps its lines, and only them.
    EXPECT_EQ(quennet::TerminalSafeLines(u"Wrong.\nHTTP 404 \x1b[2J\r\n\u0085"), "Wrong.\nHTTP 404 ?[2J?\n?");
    EXPECT_EQ(quennet::TerminalSafeLines(u"\n"), "\n");
}

// A tmux server of the test's own, its window `columns` wide. Each has a
// socket of its own: a server told to end may still hold its socket for a moment.
class Tmux {
public:
    Tmux(const fs::path& dir, int columns, const std::string& command)
        : socket_((dir / ("tmux-" + std::to_string(++count_) + ".sock")).string()) {
        Run({"new-session", "-d", "-x", std::to_string(columns), "-y", "30", command + "; sleep 60"});
        for (int i = 0; i < 50 && Run({"list-sessions"}).empty(); ++i) std::this_thread::sleep_for(20ms);
    }
    ~Tmux() { Run({"kill-server"}); }
    void Resize(int columns) { Run({"resize-window", "-x", std::to_string(columns)}); }
    // Keys as the user types them ("C-c").
    void Keys(const std::string& keys) { Run({"send-keys", keys}); }
    // The screen once a line holds `text`, or as it is after `tries` looks `pause` apart.
    std::vector<std::string> ScreenOnceItShows(const std::string& text, int tries, std::chrono::milliseconds pause);
    // The visible screen, one string a line, trailing blanks gone.
    std::vector<std::string> Screen() {
        std::vector<std::string> lines;
        std::istringstream in(Run({"capture-pane", "-p"}));
        for (std::string line; std::getline(in, line);) {
            while (!line.empty() && line.back() == ' ') line.pop_back();
            if (!line.empty()) lines.push_back(line);
        }
        return lines;
    }

private:
    std::string Run(std::vector<std::string> args) {
        std::string command = "TERM=xterm tmux -f /dev/null -S '" + socket_ + "'";
        for (const std::string& a : args) command += " '" + a + "'";
        std::string out;
        if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
            char buffer[4096];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
            ::pclose(pipe);
        }
        return out;
    }
    static inline int count_ = 0;
    std::string socket_;
};

// The screen as one text, for failure messages.
std::string Joined(const std::vector<std::string>& screen) {
    std::string all;
    for (const std::string& line : screen) all += line + "\n";
    return all;
}

std::vector<std::string> Tmux::ScreenOnceItShows(const std::string& text, int tries, std::chrono::milliseconds pause) {
    std::vector<std::string> screen;
    for (int i = 0; i < tries && Joined(screen).find(text) == std::string::npos; ++i) {
        std::this_thread::sleep_for(pause);
        screen = Screen();
    }
    return screen;
}

int Count(const std::vector<std::string>& lines, const std::string& what) {
    int n = 0;
    for (const std::string& line : lines) n += line.find(what) != std::string::npos ? 1 : 0;
    return n;
}

class CliTerminalTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        // Two slow files with names that are wide or long, transferred side by side.
        std::string bytes(400000, 'x');
        std::ofstream(dir_ / "share" / (Repeat("中", 36) + ".bin")) << bytes;
        std::ofstream(dir_ / "share" / ("emoji " + Repeat("😀", 30) + ".bin")) << bytes;
        fs::remove_all(dir_ / "share" / "sub");
        fs::remove(dir_ / "share" / "a.txt");
    }
    static std::string Repeat(const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    }
    // The screen once the table shows both transfers and `speeds` speeds.
    std::vector<std::string> TableOn(Tmux& tmux, int speeds) {
        std::vector<std::string> screen;
        for (int i = 0; i < 750; ++i) {
            screen = tmux.Screen();
            if (Count(screen, "Downloading") == 2 && Count(screen, " of 2 files done") == 1 &&
                Count(screen, "KB/s") == speeds)
                break;
            std::this_thread::sleep_for(20ms);
        }
        return screen;
    }
    static void ExpectOneTableWithin(const std::vector<std::string>& screen, int columns) {
        const std::string all = Joined(screen);
        EXPECT_EQ(screen.size(), 4u) << all;  // two rows, the counts, the run
        EXPECT_EQ(Count(screen, " rows"), 1) << all;
        EXPECT_EQ(Count(screen, "\xEF\xBF\xBD"), 0) << all;
        for (const std::string& line : screen) EXPECT_LT(DisplayWidth(Utf8ToUtf16(line)), columns) << line;
        // The columns after the name line up, however wide its characters.
        int statusAt = -1;
        for (const std::string& line : screen) {
            const size_t at = line.find("Downloading");
            if (at == std::string::npos) continue;
            const int column = DisplayWidth(Utf8ToUtf16(line.substr(0, at)));
            if (statusAt >= 0) {
                EXPECT_EQ(column, statusAt) << all;
            }
            statusAt = column;
        }
    }
};

// A listing's notes hold what the server wrote (here a clear-screen and C1
// controls): the summary of a run in the live table shows them as '?', and
// stays on the screen.
TEST_F(CliTest, ListingNotesNeverClearTheScreen) {
    fs::create_directories(dir_ / "canned");
    std::ofstream(dir_ / "canned" / "ok.txt") << "fine";
    std::ofstream(dir_ / "multistatus.xml") << R"(<?xml version="1.0" encoding="utf-8"?>
<D:multistatus xmlns:D="DAV:">
 <D:response><D:href>/dav/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop></D:propstat></D:response>
 <D:response><D:href>/dav/ok.txt</D:href><D:propstat><D:prop><D:resourcetype/></D:prop></D:propstat></D:response>
 <D:response><D:href>/dav/gone%C2%9B2J.txt</D:href><D:propstat><D:prop><D:resourcetype/></D:prop></D:propstat></D:response>
 <D:response><D:href>/dav/sl%2Fash%1B%5B2J%C2%85.txt</D:href><D:propstat><D:prop><D:resourcetype/></D:prop></D:propstat></D:response>
 <D:response><D:href>http://[::1&#x1b;[2J/x</D:href><D:propstat><D:prop><D:resourcetype/></D:prop></D:propstat></D:response>
</D:multistatus>
)";
    Process server({"/usr/bin/python3", QUENNET_SOURCE_DIR "/tests/support/canned_dav.py",
                    (dir_ / "multistatus.xml").string(), (dir_ / "canned").string()},
                   dir_, {"PYTHONUNBUFFERED=1"});
    const std::vector<std::string> port = WaitForOutput(server, "port ([0-9]+)");
    ASSERT_FALSE(port.empty()) << server.err();
    const std::string folder = "dav://127.0.0.1:" + port[1] + "/dav/";
    const std::vector<std::string> summary = {
        "1 completed, 1 failed, 0 cancelled, 0 skipped",
        "  gone?2J.txt: HTTP 404",
        "  http://127.0.0.1:" + port[1] + "/dav/: a name with a slash in it: sl/ash?[2J?.txt",
        "  http://127.0.0.1:" + port[1] + "/dav/: an answer without a usable href: http://[::1?[2J/x",
    };
    {
        Tmux tmux(dir_, 100, "XDG_RUNTIME_DIR='" + Runtime().string() + "' " + QUENNET_CLI + " get '" + folder +
                                 "' --to '" + (dir_ / "dest").string() + "'");
        const std::vector<std::string> screen = tmux.ScreenOnceItShows(" skipped", 500, 20ms);
        const std::string all = Joined(screen);
        ASSERT_GE(screen.size(), summary.size()) << all;
        EXPECT_EQ(std::vector<std::string>(screen.end() - static_cast<long>(summary.size()), screen.end()), summary)
            << all;
    }
    // Through a pipe, and on stderr for `list`, the same.
    Process get = Cli({"get", folder, "--to", (dir_ / "dest2").string()}, "notes-get");
    EXPECT_EQ(get.Wait(), 1);
    std::string expected;
    for (const std::string& line : summary) expected += line + "\n";
    EXPECT_NE(get.out().find(expected), std::string::npos) << get.out();
    EXPECT_NE(get.out().find("Error\tgone?2J.txt\tHTTP 404\n"), std::string::npos) << get.out();
    Process list = Cli({"list", folder}, "notes-list");
    EXPECT_EQ(list.Wait(), 0);
    EXPECT_EQ(list.out(), "ok.txt\ttxt\ngone?2J.txt\ttxt\n");
    EXPECT_EQ(list.err(), expected.substr(expected.find('\n', expected.find('\n') + 1) + 1));
    for (const std::string& out : {get.out(), list.out(), list.err()})
        EXPECT_EQ(out.find_first_of("\x1b\x07"), std::string::npos) << out;
}

TEST_F(CliTerminalTest, TableFitsTheTerminalAndFollowsItsWidth) {
    const std::string folder = StartShare("40000");  // ten seconds a file
    const std::string command = std::string(QUENNET_CLI) + " --service " + base_ + " get '" + folder + "' --to '" +
                                (dir_ / "dest").string() + "'";
    {
        Tmux tmux(dir_, 80, "XDG_RUNTIME_DIR='" + Runtime().string() + "' " + command);
        // Each row's speed and the run's, with the time left.
        const std::vector<std::string> wide = TableOn(tmux, 3);
        ExpectOneTableWithin(wide, 80);
        EXPECT_EQ(Count(wide, "KB/s"), 3);
        EXPECT_EQ(Count(wide, " of 781.2 KB"), 1);
        EXPECT_EQ(Count(wide, " left"), 1);

        tmux.Resize(50);
        std::this_thread::sleep_for(400ms);  // a redraw or more at the new width
        // The rows leave their speeds out, and so does the run's line, which keeps its time left.
        const std::vector<std::string> narrow = TableOn(tmux, 0);
        ExpectOneTableWithin(narrow, 50);
        EXPECT_EQ(Count(narrow, " left"), 1);

        // Too narrow for a table: plain lines from now on, none garbled.
        tmux.Resize(30);
        std::this_thread::sleep_for(400ms);
        EXPECT_EQ(Count(tmux.Screen(), " rows"), 0);
    }
    {
        // Wide: the numbers follow the widest name (76 columns) instead of the terminal's edge.
        Tmux tmux(dir_, 200, "XDG_RUNTIME_DIR='" + Runtime().string() + "' " + command + "3");
        const std::vector<std::string> wide = TableOn(tmux, 3);
        ExpectOneTableWithin(wide, 200);
        const std::string all = Joined(wide);
        for (const std::string& line : wide) {
            const size_t at = line.find("Downloading");
            if (at == std::string::npos) continue;
            EXPECT_EQ(DisplayWidth(Utf8ToUtf16(line.substr(0, at))), 2 + 76 + 1 + 9 + 1 + 11 + 2) << all;
        }
    }
    {
        // A run that starts narrow.
        Tmux tmux(dir_, 50, "XDG_RUNTIME_DIR='" + Runtime().string() + "' " + command + "2");
        ExpectOneTableWithin(TableOn(tmux, 0), 50);
    }
}

// Ctrl-C while two files of six run: the last frame counts the rows as the
// summary under it does, and the rows never begun are "not started".
TEST_F(CliTerminalTest, AfterCtrlCTheLastFrameAndTheSummaryAgree) {
    for (int i = 0; i < 4; ++i) std::ofstream(dir_ / "share" / ("more" + std::to_string(i) + ".bin")) << std::string(400000, 'y');
    const std::string folder = StartShare("40000");  // ten seconds a file
    const std::string command = std::string(QUENNET_CLI) + " --service " + base_ + " get '" + folder + "' --to '" +
                                (dir_ / "dest").string() + "'";
    {
        Tmux tmux(dir_, 100, "XDG_RUNTIME_DIR='" + Runtime().string() + "' " + command);
        std::vector<std::string> table;
        for (int i = 0; i < 750 && Count(table, "Downloading") < 2; ++i) {
            std::this_thread::sleep_for(20ms);
            table = tmux.Screen();
        }
        ASSERT_EQ(Count(table, "Downloading"), 2);
        tmux.Keys("C-c");
        const std::vector<std::string> screen = tmux.ScreenOnceItShows(" skipped", 500, 20ms);
        const std::string all = Joined(screen);
        EXPECT_EQ(Count(screen, "  0 completed, 0 failed, 2 cancelled, 4 not started, 6 rows"), 1) << all;
        EXPECT_EQ(Count(screen, "0 completed, 0 failed, 2 cancelled, 0 skipped, 4 not started"), 1) << all;
        EXPECT_EQ(Count(screen, "waiting"), 0) << all;
        EXPECT_EQ(Count(screen, " left"), 0) << all;  // nothing is going on any more
    }
    // Scripts read the same counts.
    Process get = Cli({"--json", "--service", base_, "get", folder, "--to", (dir_ / "dest2").string()}, "int-json");
    for (int i = 0; i < 500 && get.out().find("\"status\":\"Downloading\"") == std::string::npos; ++i)
        std::this_thread::sleep_for(20ms);
    get.Signal(SIGINT);
    EXPECT_EQ(get.Wait(20s), 130) << get.err();
    EXPECT_NE(get.out().find(R"("failed":0,"cancelled":2,"skipped":0,"not_started":4,)"), std::string::npos)
        << get.out();
}

// A file whose server answers 503 with Retry-After: 2 once: its row says it
// waits to try again, in the plain lines and in the live table.
TEST_F(CliTest, ARowThatWaitsToRetrySaysSo) {
    const auto startServer = [this](const char* logs) {
        fs::create_directories(dir_ / logs);
        auto server = std::make_unique<Process>(
            std::vector<std::string>{"/usr/bin/python3", QUENNET_SOURCE_DIR "/tests/support/hostile_files.py",
                                     (dir_ / logs / "requests.txt").string()},
            dir_ / logs, std::vector<std::string>{"PYTHONUNBUFFERED=1"});
        const std::vector<std::string> port = WaitForOutput(*server, "port ([0-9]+)");
        EXPECT_FALSE(port.empty()) << server->err();
        return std::make_pair(std::move(server), "http://127.0.0.1:" + (port.empty() ? "0" : port[1]) + "/busy/");
    };
    {
        auto [server, folder] = startServer("busy-lines");
        Process get = Cli({"get", folder, "--to", (dir_ / "dest").string()}, "retry-lines");
        EXPECT_EQ(get.Wait(), 0) << get.err();
        EXPECT_EQ(get.out(),
                  "Waiting\tf.txt\nDownloading\tf.txt\nDownloading\tf.txt\tretrying in 2 s: HTTP 503\nCompleted\tf.txt\n"
                  "1 completed, 0 failed, 0 cancelled, 0 skipped\n");
    }
    auto [server, folder] = startServer("busy-live");
    Tmux tmux(dir_, 80, "XDG_RUNTIME_DIR='" + Runtime().string() + "' " + QUENNET_CLI + " get '" + folder +
                            "' --to '" + (dir_ / "dest2").string() + "'");
    const std::vector<std::string> screen = tmux.ScreenOnceItShows("retrying in 2 s: HTTP 503", 200, 10ms);
    const std::string all = Joined(screen);
    ASSERT_EQ(Count(screen, "retrying in 2 s: HTTP 503"), 1) << all;
    for (const std::string& line : screen) {
        if (line.find("retrying") == std::string::npos) continue;
        EXPECT_EQ(line.rfind("  f.txt", 0), 0u) << all;
    }
}

}  // namespace
