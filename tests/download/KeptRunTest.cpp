// The run kept across closing the window: its file written from the table
// and read back row for row, refused whole when cut short, of another
// version or holding names a listing could not give, and a run taken back
// from it continued against the sample service on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "../support/ReadFile.h"
#include "../support/TickRun.h"
#include "../support/ShareServer.h"
#include "DownloadRun.h"
#include "AtomicFile.h"
#include "KeptRun.h"
#include "RunKeeper.h"
#include "ScriptedPrompts.h"
#include "Utf8.h"

using namespace quennet;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using test::ReadFile;

// The file's own digest line, made again after a test changed its body:
// only the checks behind the digest can refuse it then.
std::string WithDigest(std::string body) {
    // 64-bit FNV-1a: start from the offset basis, xor in a byte, multiply by the prime, wrapping
    // at 64 bits. It has to agree with the digest ParseKeptRun works out, or every case sealed
    // here would be refused for its digest and the checks behind it would go untested.
    uint64_t hash = 0xcbf29ce484222325ull;
    // Read as unsigned: a plain char of 0x80 or more could be sign-extended and flip the upper
    // bits of the hash.
    for (unsigned char c : body) hash = (hash ^ c) * 0x100000001b3ull;
    // Sixteen hex digits, leading zeros included, and the terminating null.
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(hash));
    return body + "end\t" + digest + "\n";
}

// Cuts at the last "end" field, so the same letters earlier in a row do no harm. What is left ends
// with the line break that WithDigest needs before its own line.
std::string WithoutDigest(const std::string& text) { return text.substr(0, text.rfind("end\t")); }

// Changes the first match only, and gives the text back unchanged when there is none. A pattern
// that no longer fits the format therefore shows up in the refusal tests: the file stays good, is
// accepted, and the case fails.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// One row as it is put into the table, with the state expected after a round through the file.
// Empty strings stand for no reason and no saved path.
struct RowCase {
    const char16_t* path;
    ItemState state;
    RowFailure failure;
    bool ticked;
    const char16_t* reason;
    const char16_t* savedPath;
    ItemState keptAs;  // what it is taken back as
};

TEST(KeptRunFile, EveryRowComesBackAsItWas) {
    // The texts are picked to strain the escaping: a tab and a bare percent sign in a reason, a
    // literal %41 that must not come back as "A", a combining accent, a character outside the
    // 16-bit range, and a lone surrogate that has no valid UTF-8 form. Row 2 is singled out by its
    // position below, so a row inserted before it means changing both tests of i == 2.
    const RowCase cases[] = {
        {u"plain.txt", kListed, RowFailure::kNone, true, u"", u"", kListed},
        {u"sub/done.bin", kCompleted, RowFailure::kNone, true, u"", u"sub/done(1).bin", kCompleted},
        {u"sub/deeper/there.txt", kCompleted, RowFailure::kNone, false, u"", u"", kCompleted},
        {u"failed.txt", kFailed, RowFailure::kError, true, u"HTTP 404\tgone 100%", u"", kFailed},
        {u"nofolder.txt", kFailed, RowFailure::kNoFolder, true, u"Read-only file system", u"", kFailed},
        // Stop, or the window closing, abandoned it: it is simply not done yet.
        {u"stopped.txt", kFailed, RowFailure::kStopped, true, u"", u"", kListed},
        {u"running.txt", kDownloading, RowFailure::kNone, true, u"", u"", kListed},
        {u"waiting.txt", kWaiting, RowFailure::kNone, true, u"", u"", kListed},
        {u"na\u0308me %41 \u65E5\u672C \U0001F600.txt", kListed, RowFailure::kNone, false, u"", u"", kListed},
        {u"lone\xD800surrogate", kListed, RowFailure::kNone, true, u"", u"", kListed},
    };
    ItemTable table;
    for (const RowCase& c : cases) {
        const int32_t i = table.Append(u"https://host.example/share/" + std::u16string(c.path), c.path, 1234, 1700000000,
                                       u"txt");
        table.SetTicked(i, c.ticked);
        // The reason travels with Fail. The row already there takes its own call, as its state
        // alone would not tell it from a row this run fetched.
        if (c.state == kFailed) table.Fail(i, c.failure, c.reason);
        else if (i == 2) table.SetAlreadyThere(i);
        else table.SetState(i, c.state);
        if (*c.savedPath) table.SetSavedPath(i, c.savedPath);
    }
    RowAccess access;
    access.authenticate = true;
    access.user = "alice";
    access.password = "s3cret-password";
    // One header that may be kept and one that carries a session token, to see that they are told
    // apart by name.
    access.headers = {"X-Requested-With: XMLHttpRequest", "x-amz-security-token: SESSION-TOKEN"};
    KeptRunHead head;
    head.input = u"https://host.example/share/";
    // The tab matters: fields in the file are separated by tabs, so an unescaped one would split
    // the destination in two.
    head.destination = u"/home/someone/Down\tloads";
    head.settings.filesAtOnce = 4;
    head.settings.handOutAtOnce = true;
    head.settings.existing = ExistingFiles::kUpdate;
    head.settings.rateLimit = 123456;
    // The head takes what KeepableAccess returns, not the access itself. The user and the harmless
    // header must survive, the password and the token header must not, and protectedRun is filled
    // in by the same call.
    head.access = KeepableAccess(access, head.protectedRun);
    head.folders = 3;

    bool unfinished = false;
    const std::string text = FormatKeptRun(head, table, unfinished);
    // True because ticked rows such as plain.txt are still to be done.
    EXPECT_TRUE(unfinished);
    // No secret is kept.
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    // The token is looked for in the whole text, so it may not turn up in any line, escaped rows
    // included.
    EXPECT_EQ(text.find("SESSION-TOKEN"), std::string::npos);

    KeptRun kept;
    std::string why;
    ASSERT_TRUE(ParseKeptRun(text, kept, why)) << why;
    EXPECT_EQ(kept.head.input, head.input);
    EXPECT_EQ(kept.head.destination, head.destination);
    EXPECT_EQ(kept.head.settings.filesAtOnce, 4);
    EXPECT_TRUE(kept.head.settings.handOutAtOnce);
    EXPECT_EQ(kept.head.settings.existing, ExistingFiles::kUpdate);
    EXPECT_EQ(kept.head.settings.rateLimit, 123456u);
    EXPECT_EQ(kept.head.folders, 3);
    EXPECT_TRUE(kept.head.protectedRun);
    EXPECT_EQ(kept.head.access.user, "alice");
    EXPECT_TRUE(kept.head.access.password.empty());
    EXPECT_EQ(kept.head.access.headers, std::vector<std::string>{"X-Requested-With: XMLHttpRequest"});
    ASSERT_EQ(kept.rows.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(Utf16ToUtf8(cases[i].path));
        const KeptRow& row = kept.rows[i];
        EXPECT_EQ(row.path, cases[i].path);
        // Compared with the table and not with a literal, so the address of each odd path is
        // checked in the very form the table holds.
        EXPECT_EQ(row.address, table.Address(static_cast<int32_t>(i)));
        EXPECT_EQ(row.size, 1234);
        EXPECT_EQ(row.time, 1700000000);
        EXPECT_EQ(row.type, u"txt");
        EXPECT_EQ(row.ticked, cases[i].ticked);
        EXPECT_EQ(row.state, cases[i].keptAs);
        EXPECT_EQ(row.alreadyThere, i == 2);
        EXPECT_EQ(row.reason, cases[i].keptAs == kFailed ? cases[i].reason : u"");
        EXPECT_EQ(row.savedPath, cases[i].savedPath);
    }

    // A run with nothing left to do is not worth keeping.
    for (int32_t i = 0; i < table.rowCount(); ++i) table.SetTicked(i, i == 1);
    // Only row 1 is ticked now, and it is completed. The listed and failed rows are unticked, and
    // so do not count as left to do.
    FormatKeptRun(head, table, unfinished);
    EXPECT_FALSE(unfinished);
}

TEST(KeptRunFile, WhatCannotBeReadIsRefusedWhole) {
    ItemTable table;
    // The refusals below rely on this order and these names: b.txt shares no beginning with
    // sub/a.txt, which is why its path field reads "0:b.txt".
    table.SetTicked(table.Append(u"http://127.0.0.1:9/f/a.txt", u"sub/a.txt", 5), true);
    table.SetTicked(table.Append(u"http://127.0.0.1:9/f/b.txt", u"b.txt", 5), true);
    // A saved path gives the file a second name to check, besides the row's own path.
    table.SetSavedPath(1, u"b(1).txt");
    table.SetState(1, kCompleted);
    KeptRunHead head;
    head.input = u"http://127.0.0.1:9/f/";
    bool unfinished = false;
    const std::string good = FormatKeptRun(head, table, unfinished);
    KeptRun kept;
    std::string why;
    // The untouched text has to be accepted first. Only then does a refusal below come from the
    // one change its case makes.
    ASSERT_TRUE(ParseKeptRun(good, kept, why)) << why;
    const std::string body = WithoutDigest(good);

    // The first five cases break the text without sealing it again; the others go through
    // WithDigest, so a check behind the digest must refuse them. A path field is a count of
    // characters taken from the row before, a colon and the rest. After sub/a.txt, "4:../b.txt"
    // means "sub/" and "../b.txt", a climb visible only once joined, and 99 asks for more than its
    // 9 characters. The bytes C0 AF are an overlong form of the slash, which strict UTF-8 forbids.
    const struct {
        const char* what;
        std::string text;
    } refused[] = {
        {"empty", ""},
        {"cut in the middle", good.substr(0, good.size() / 2)},
        {"cut before its last line end", good.substr(0, good.size() - 1)},
        {"without its digest", body},
        {"one byte changed", Replaced(good, "sub/a.txt", "sub/b.txt")},
        {"another version", WithDigest(Replaced(body, "Quennet kept run 1", "Quennet kept run 2"))},
        {"no kept run at all", WithDigest("<?xml version=\"1.0\"?>\n")},
        {"a row fewer than it says", WithDigest(Replaced(body, "rows\t2", "rows\t3"))},
        {"a name that climbs out", WithDigest(Replaced(body, "\t0:sub/a.txt\t", "\t0:../../a.txt\t"))},
        {"a climb inside the path", WithDigest(Replaced(body, "\t0:sub/a.txt\t", "\t0:sub/../../a.txt\t"))},
        {"an absolute path", WithDigest(Replaced(body, "\t0:sub/a.txt\t", "\t0:/tmp/a.txt\t"))},
        {"an empty component", WithDigest(Replaced(body, "\t0:sub/a.txt\t", "\t0:sub//a.txt\t"))},
        {"a dot component", WithDigest(Replaced(body, "\t0:sub/a.txt\t", "\t0:./a.txt\t"))},
        {"a backslash", WithDigest(Replaced(body, "\t0:sub/a.txt\t", "\t0:sub\\a.txt\t"))},
        {"an escaped control character", WithDigest(Replaced(body, "\t0:sub/a.txt\t", "\t0:sub/a%0a.txt\t"))},
        {"an escaped slash", WithDigest(Replaced(body, "\t0:sub/a.txt\t", "\t0:sub%2F..%2F..%2Fa.txt\t"))},
        {"a numbered copy that climbs out", WithDigest(Replaced(body, "b(1).txt", "../b(1).txt"))},
        {"more of the row before than it has", WithDigest(Replaced(body, "\t0:b.txt\t", "\t99:b.txt\t"))},
        {"a climb made with the row before", WithDigest(Replaced(body, "\t0:b.txt\t", "\t4:../b.txt\t"))},
        {"no count of the row before", WithDigest(Replaced(body, "\t0:b.txt\t", "\tb.txt\t"))},
        {"no path", WithDigest(Replaced(body, "\t0:sub/a.txt\t", "\t0:\t"))},
        {"a file address", WithDigest(Replaced(body, "http://127.0.0.1:9/f/a.txt", "file:///etc/passwd"))},
        {"a broken escape", WithDigest(Replaced(body, "\t0:sub/a.txt\t", "\t0:sub/a%zz.txt\t"))},
        {"invalid UTF-8", WithDigest(Replaced(body, "\t0:sub/a.txt\t", "\t0:sub/a\xC0\xAF.txt\t"))},
        {"a state of no kind", WithDigest(Replaced(body, "r\tL\t", "r\tX\t"))},
        {"a size below unknown", WithDigest(Replaced(body, "\t1\t5\t", "\t1\t-7\t"))},
        {"too many files at once", WithDigest(Replaced(body, "settings\t2\t", "settings\t999\t"))},
        {"a header with a secret", WithDigest(Replaced(body, "folders\t", "header\tAuthorization: Basic eDp5\nfolders\t"))},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ParseKeptRun(c.text, kept, why));
        // A refusal has to come with words that can be shown to the user.
        EXPECT_FALSE(why.empty());
    }
}

// A run of an FTP folder comes back too; other schemes never reach a request.
TEST(KeptRunFile, FtpFoldersAreKeptAndOtherSchemesRefused) {
    ItemTable table;
    table.SetTicked(table.Append(u"ftp://127.0.0.1:2121/pub/a.txt", u"a.txt", 5), true);
    // An address with a host name and no port, beside one with a number and a port, and in a
    // subfolder: both must come back unchanged.
    table.SetTicked(table.Append(u"ftps://files.example/pub/sub/b.txt", u"sub/b.txt", 7), true);
    KeptRunHead head;
    head.input = u"ftp://127.0.0.1:2121/pub/";
    bool unfinished = false;
    const std::string good = FormatKeptRun(head, table, unfinished);
    KeptRun kept;
    std::string why;
    ASSERT_TRUE(ParseKeptRun(good, kept, why)) << why;
    ASSERT_EQ(kept.rows.size(), 2u);
    EXPECT_EQ(kept.rows[0].address, u"ftp://127.0.0.1:2121/pub/a.txt");
    EXPECT_EQ(kept.rows[1].address, u"ftps://files.example/pub/sub/b.txt");
    // The whole address is looked for, a.txt included, so the input line in the head stays ftp.
    // The scheme of the one row has to be enough for the refusal.
    for (const char* other : {"gopher://127.0.0.1:2121/pub/a.txt", "sftp://127.0.0.1:2121/pub/a.txt"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(ParseKeptRun(WithDigest(Replaced(WithoutDigest(good), "ftp://127.0.0.1:2121/pub/a.txt", other)),
                                  kept, why));
    }
}

// Changed at random and sealed again, as someone who knows the format might: never
// a crash, and whatever is taken keeps every name below the destination.
TEST(KeptRunFile, ChangedAtRandomItNeverLeadsOutside) {
    ItemTable table;
    const char16_t* paths[] = {u"a.txt", u"sub/b.txt", u"sub/deeper/c.txt", u"d"};
    for (const char16_t* path : paths)
        table.SetTicked(table.Append(u"http://127.0.0.1:9/f/" + std::u16string(path), path, 5), true);
    // With a saved path in the text, the random changes reach that field as well as the rows' own
    // paths.
    table.SetSavedPath(1, u"sub/b(1).txt");
    table.SetState(1, kCompleted);
    bool unfinished = false;
    const std::string body = WithoutDigest(FormatKeptRun(KeptRunHead(), table, unfinished));
    // Bytes that mean something to the format or to a path: dots, slashes, the percent sign, tabs,
    // line breaks, digits, letters used in the rows, a null, and bytes that are not valid UTF-8
    // when they stand alone.
    const char kBytes[] = "./\\%:\t\n0123456789uLCTEFr\x00\xC3\xA9\xFF";
    // A fixed start makes each run repeat the same changes, so a failure can be had again. It must
    // not be zero, as the shifts and xors below would then give zero for ever.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    int taken = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text = body;
        // One to four changes a round. Each takes away at most three bytes, so at most twelve go,
        // far fewer than the body has, and the remainder by text.size() below never divides by
        // zero.
        for (uint64_t changes = 1 + next() % 4; changes > 0; --changes) {
            const size_t at = next() % text.size();
            // The size less one leaves out the terminating null but keeps the null written inside
            // the list.
            const char byte = kBytes[next() % (sizeof kBytes - 1)];
            switch (next() % 3) {
                case 0: text[at] = byte; break;
                case 1: text.insert(at, 1, byte); break;
                // An erase reaching past the end stops there, and the position is below the size,
                // so it cannot throw.
                default: text.erase(at, 1 + next() % 3); break;
            }
        }
        KeptRun kept;
        std::string why;
        // Sealed again after the changes, or the digest would refuse nearly every round before a
        // path was looked at.
        if (!ParseKeptRun(WithDigest(text), kept, why)) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        ++taken;
        for (const KeptRow& row : kept.rows) {
            EXPECT_TRUE(IsSafeRelativePath(row.path)) << Utf16ToUtf8(row.path);
            // Most rows have no saved path, so an empty one is allowed here.
            EXPECT_TRUE(row.savedPath.empty() || IsSafeRelativePath(row.savedPath)) << Utf16ToUtf8(row.savedPath);
            EXPECT_NE(row.path.front(), u'/');
        }
    }
    // Some changes leave a run that may be taken (a name changed into another safe one).
    EXPECT_GT(taken, 0);
}

TEST(KeptRunFile, IsReplacedWholeAndPrivately) {
    // The process id keeps test programs running side by side out of each other's folders. What an
    // earlier process of the same id left is removed first.
    const fs::path dir = fs::temp_directory_path() / ("quennet-atomic-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    // Neither folder on the way exists, so the first write has to make both.
    const fs::path path = dir / "made" / "on the way" / "kept-run";
    // An empty string means success; a failure comes back as its message.
    EXPECT_EQ(ReplaceFileAtomically(path.string(), "first"), "");
    EXPECT_EQ(ReplaceFileAtomically(path.string(), "second, longer"), "");
    EXPECT_EQ(ReadFile(path), "second, longer");
    // Compared for equality, not just for the owner's bits: a mode of 0644 would fail, since the
    // file may be read by its owner alone.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Nothing of the writes is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
    std::string bytes;
    bool missing = false;
    // The file holds 14 bytes, so a limit of 5 has to refuse it and not hand over a part.
    EXPECT_EQ(ReadWholeFile(path.string(), 5, bytes, missing), "larger than 5 bytes");
    EXPECT_FALSE(ReadWholeFile((dir / "none").string(), 5, bytes, missing).empty());
    // An absent file is reported apart from other failures, so a caller can tell "nothing kept"
    // from "cannot be read".
    EXPECT_TRUE(missing);
    // A folder where the file should be: the system's words, and the folder stays.
    fs::create_directories(dir / "a folder");
    EXPECT_FALSE(ReplaceFileAtomically((dir / "a folder").string(), "x").empty());
    EXPECT_TRUE(fs::is_directory(dir / "a folder"));
    // Reached only at the end, which is why the test also clears the folder as it begins.
    fs::remove_all(dir);
}

TEST(KeptRunFile, KeptAtMostOnceASecondWhileItChanges) {
    const fs::path dir = fs::temp_directory_path() / ("quennet-keeper-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const fs::path path = dir / "kept-run";
    ItemTable table;
    RunKeeper keeper(table);
    keeper.SetPath(path.string());
    KeptRunHead head;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    auto keep = [&](std::chrono::milliseconds at) {
        // The time is handed in, so the steps below cover several seconds without sleeping. Wait
        // comes before each look at the path, so that a write still under way is not missed.
        keeper.KeepIfChanged(head, start + at);
        keeper.Wait();
    };
    // An empty table keeps nothing, whatever the head says.
    head.destination = u"/somewhere";
    keep(0ms);
    EXPECT_FALSE(fs::exists(path));

    table.SetTicked(table.Append(u"http://127.0.0.1:9/a", u"a", 1), true);
    // Times count from start. The writes fall at 0, 1200, 2300 and 3400 ms, each at least a second
    // after the one before. The change at 1700 comes 500 ms after a write and is held back; it is
    // not lost, as the call at 2300 writes it with no new change. The call with the empty table
    // must not count as a write, or the first step at 0 ms would be too soon.
    const struct {
        std::chrono::milliseconds at;
        std::function<void()> change;
        bool written;
    } steps[] = {
        {0ms, [] {}, true},
        {1100ms, [] {}, false},  // nothing changed
        {1200ms, [&] { table.SetTicked(table.Append(u"http://127.0.0.1:9/b", u"b", 1), true); }, true},
        {1700ms, [&] { table.SetTicked(1, false); }, false},  // too soon
        {2300ms, [] {}, true},                                // the change of before, now
        {3400ms, [&] { head.destination = u"/elsewhere"; }, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at.count());
        // Removed before each step, so a file found afterwards was written by that step. The step
        // at 1100 also shows that a file gone missing is not itself a change.
        fs::remove(path);
        step.change();
        keep(step.at);
        EXPECT_EQ(fs::exists(path), step.written);
    }
    KeptRun kept;
    std::string why;
    ASSERT_TRUE(ParseKeptRun(ReadFile(path), kept, why)) << why;
    EXPECT_EQ(kept.head.destination, u"/elsewhere");
    ASSERT_EQ(kept.rows.size(), 2u);
    // The tick taken off at 1700 ms, when nothing was written, is in the file all the same.
    EXPECT_FALSE(kept.rows[1].ticked);

    // At the end, at once; and a run with nothing left to do leaves no file.
    table.SetTicked(0, false);
    table.SetTicked(1, true);
    // KeepNow is given no time and does not wait for the second to pass.
    EXPECT_EQ(keeper.KeepNow(head), "");
    ASSERT_TRUE(ParseKeptRun(ReadFile(path), kept, why)) << why;
    EXPECT_TRUE(kept.rows[1].ticked);
    // Row 0 is unticked and row 1 now completed, so nothing is left to do and the file just
    // written has to go.
    table.SetState(1, kCompleted);
    EXPECT_EQ(keeper.KeepNow(head), "");
    EXPECT_FALSE(fs::exists(path));
    fs::remove_all(dir);
}

// A share of three files, a destination and a kept file, all below dir_. A test calls StartShare
// first, then MakeRun, which needs the server's address; calling MakeRun again stands for opening
// the window anew.
class KeptRunTest : public ::testing::Test {
protected:
    KeptRunTest() {
        dir_ = fs::temp_directory_path() / ("quennet-kept-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "share" / "sub");
        std::ofstream(dir_ / "share" / "a.txt") << "first file";
        std::ofstream(dir_ / "share" / "sub" / "b.txt") << "second file";
        // The step of 7 repeats after 26 letters, but i / 1000 shifts the pattern every thousand
        // bytes: byte 0 is 'a', byte 1000 is (7000 + 1) % 26 = 7, an 'h'. A part continued at a
        // wrong place would thus differ from the share's file.
        std::string big(600000, '\0');
        for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 1000) % 26);
        std::ofstream(dir_ / "share" / "big.bin", std::ios::binary) << big;
        kept_ = dir_ / "data" / "kept-run";
    }
    ~KeptRunTest() override {
        // The order matters: the run may still be fetching from the server and writing below dir_,
        // so it goes first, then the server, and the folder last.
        run_.reset();
        share_.process.reset();
        fs::remove_all(dir_);
    }
    void StartShare(std::vector<std::string> extra = {}) {
        // A fatal failure here only leaves this helper; the test that called it goes on.
        ASSERT_TRUE(share_.Start(dir_ / "share", dir_ / "logs", extra)) << "the share server did not start";
    }
    // A window's run, kept in dir_/data/kept-run.
    void MakeRun() {
        // The old run has to end before the new one is made, since both use the same kept file and
        // destination. Assigning the new one alone would build it while the old one still lived.
        run_.reset();
        ListingOptions options;
        options.serviceBase = Utf8ToUtf16(share_.base);
        run_ = std::make_unique<DownloadRun>(prompts_, [](const std::u16string& t) { return t; }, options,
                                             (dir_ / "listing.xml").u16string());
        run_->SetDestination((dir_ / "dest").u16string());
        run_->KeepRunIn(kept_.string());
    }
    bool TickUntil(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
        return test::TickRunUntil(*run_, done, limit);
    }
    // Found by path, so the tests do not depend on the order of the listing. The result is -1 when
    // no row has the path.
    int32_t Row(const char16_t* path) const {
        for (int32_t row = 0; row < run_->table().rowCount(); ++row)
            if (run_->table().RelativePath(row) == path) return row;
        return -1;
    }
    bool ListAndTickAll() {
        // List only begins the listing; the rows are complete once listing() is false again.
        if (!run_->List(Utf8ToUtf16(share_.resid)) || !TickUntil([this] { return !run_->listing(); })) return false;
        // Rows arrive unticked, and Start would have nothing to fetch without this.
        for (int32_t row = 0; row < run_->table().rowCount(); ++row) run_->table().SetTicked(row, true);
        return run_->table().rowCount() == 3;
    }
    // Every file of the share is in the destination byte for byte, and nothing else is.
    void ExpectTheShareAndNothingElse() const {
        // Collected without filtering, so a leftover part or a numbered copy makes the sets
        // differ.
        std::set<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(dir_ / "dest"))
            if (!entry.is_directory()) files.insert(fs::relative(entry.path(), dir_ / "dest").string());
        EXPECT_EQ(files, (std::set<std::string>{"a.txt", "big.bin", "sub/b.txt"}));
        for (const char* name : {"a.txt", "big.bin", "sub/b.txt"})
            EXPECT_EQ(ReadFile(dir_ / "dest" / name), ReadFile(dir_ / "share" / name)) << name;
    }

    fs::path dir_;
    fs::path kept_;
    test::ShareServer share_;
    ScriptedPrompts prompts_;
    // Destroyed before prompts_, which it was given when it was made.
    std::unique_ptr<DownloadRun> run_;
};

TEST_F(KeptRunTest, ARunTakenBackGoesOnWhereTheDiskIs) {
    // At 100000 bytes a second the 600000 of big.bin take about six seconds, time enough to break
    // off in the middle. The server's log is read at the end for the range that was asked for.
    StartShare({"--rate", "100000", "--log"});
    MakeRun();
    ASSERT_TRUE(ListAndTickAll());
    // The first tick after the listing keeps it: every row ticked, none done.
    ASSERT_TRUE(TickUntil([this] { return fs::exists(kept_) && ReadFile(kept_).find("\tL\t1\t") != std::string::npos; }));
    // Taken before Start, so it knows of no finished file. It is put back later in place of
    // whatever the run writes as it ends.
    const std::string keptBeforeStart = ReadFile(kept_);
    run_->Start();
    // The small files come at once, the big one at 100 kB a second.
    ASSERT_TRUE(TickUntil([this] {
        return run_->table().State(Row(u"a.txt")) == kCompleted && run_->table().State(Row(u"sub/b.txt")) == kCompleted &&
               run_->table().BytesDone(Row(u"big.bin")) > 150000;
    }));
    run_.reset();  // the window goes: big.bin stays a part
    ASSERT_TRUE(fs::exists(dir_ / "dest" / "big.bin.tmp"));
    // Measured once the run is gone and nothing writes to the part any more: the continued request
    // must begin at exactly this byte.
    const uintmax_t part = fs::file_size(dir_ / "dest" / "big.bin.tmp");
    // As if the window had been killed right after it last kept the run:
    // a.txt and sub/b.txt ended after that, and the kept file does not know.
    { std::ofstream(kept_, std::ios::binary | std::ios::trunc) << keptBeforeStart; }

    MakeRun();
    std::string why;
    ASSERT_TRUE(run_->RestoreKeptRun(why)) << why;
    EXPECT_EQ(run_->input(), Utf8ToUtf16(share_.resid));
    EXPECT_EQ(run_->destination(), (dir_ / "dest").u16string());
    ASSERT_EQ(run_->table().rowCount(), 3);
    for (const char16_t* path : {u"a.txt", u"sub/b.txt", u"big.bin"}) {
        EXPECT_TRUE(run_->table().Ticked(Row(path)));
        // Listed, even for the two files already in the destination: taking the run back follows
        // the kept file, and the disk is looked at only after Start.
        EXPECT_EQ(run_->table().State(Row(path)), kListed);
    }
    run_->Start();
    ASSERT_TRUE(TickUntil([this] { return !run_->Busy(); }));
    for (const char16_t* path : {u"a.txt", u"sub/b.txt", u"big.bin"})
        EXPECT_EQ(run_->table().State(Row(path)), kCompleted) << Utf16ToUtf8(path);
    // The files found at their places were not fetched again, nor saved as numbered copies.
    EXPECT_TRUE(run_->table().AlreadyThere(Row(u"a.txt")));
    EXPECT_TRUE(run_->table().AlreadyThere(Row(u"sub/b.txt")));
    ExpectTheShareAndNothingElse();
    // The part was continued, not begun again.
    EXPECT_NE(share_.process->err().find("Range: bytes=" + std::to_string(part) + "-"), std::string::npos)
        << share_.process->err();
    // A run with nothing left to do keeps no file.
    run_->Close();
    EXPECT_FALSE(fs::exists(kept_));
}

TEST_F(KeptRunTest, CompletedRowsStayCompletedAndNothingThereIsReplaced) {
    StartShare();
    MakeRun();
    ASSERT_TRUE(ListAndTickAll());
    // Left out of the first round, so that the two small files are completed and big.bin has not
    // been touched.
    run_->table().SetTicked(Row(u"big.bin"), false);
    run_->Start();
    ASSERT_TRUE(TickUntil([this] { return !run_->Busy(); }));
    // Ticked again before Close, or there would be nothing left to do and no file would be kept.
    run_->table().SetTicked(Row(u"big.bin"), true);
    run_->Close();  // at the end the run is kept: big.bin is still to come
    ASSERT_TRUE(fs::exists(kept_));
    // A file of the user's own at big.bin's place since then, and a.txt changed by hand.
    std::ofstream(dir_ / "dest" / "big.bin") << "the user's own";
    std::ofstream(dir_ / "dest" / "a.txt", std::ios::trunc) << "edited by hand";

    MakeRun();
    std::string why;
    ASSERT_TRUE(run_->RestoreKeptRun(why)) << why;
    EXPECT_EQ(run_->table().State(Row(u"a.txt")), kCompleted);
    EXPECT_EQ(run_->table().State(Row(u"sub/b.txt")), kCompleted);
    EXPECT_EQ(run_->table().State(Row(u"big.bin")), kListed);
    run_->Start();
    ASSERT_TRUE(TickUntil([this] { return !run_->Busy(); }));
    // Completed rows are not fetched again; the user's file is not replaced.
    EXPECT_EQ(ReadFile(dir_ / "dest" / "a.txt"), "edited by hand");
    EXPECT_EQ(ReadFile(dir_ / "dest" / "big.bin"), "the user's own");
    // With its place taken, the share's file is saved beside the user's under a number.
    EXPECT_EQ(ReadFile(dir_ / "dest" / "big(1).bin"), ReadFile(dir_ / "share" / "big.bin"));
}

TEST_F(KeptRunTest, ANumberedCopySavedBeforeTheRunWasLastKeptIsNotMadeAgain) {
    StartShare();
    MakeRun();
    ASSERT_TRUE(ListAndTickAll());
    // Only a.txt stays ticked, and Close keeps it as still to be done, with no saved path.
    for (const char16_t* path : {u"sub/b.txt", u"big.bin"}) run_->table().SetTicked(Row(path), false);
    run_->Close();
    // The run had found a file of the user's at a.txt's place and saved the share's as a(1).txt,
    // but was killed before it kept that.
    fs::create_directories(dir_ / "dest");
    std::ofstream(dir_ / "dest" / "a.txt") << "the user's own";
    fs::copy_file(dir_ / "share" / "a.txt", dir_ / "dest" / "a(1).txt");
    // copy_file does not promise to carry the time over, so it is set by hand; the copy then looks
    // like one the run saved itself.
    fs::last_write_time(dir_ / "dest" / "a(1).txt", fs::last_write_time(dir_ / "share" / "a.txt"));

    MakeRun();
    std::string why;
    ASSERT_TRUE(run_->RestoreKeptRun(why)) << why;
    run_->Start();
    ASSERT_TRUE(TickUntil([this] { return !run_->Busy(); }));
    EXPECT_EQ(run_->table().State(Row(u"a.txt")), kCompleted);
    EXPECT_TRUE(run_->table().AlreadyThere(Row(u"a.txt")));
    // The kept file held no such name, so the row can only have it from the copy found in the
    // destination.
    EXPECT_EQ(run_->table().SavedPath(Row(u"a.txt")), u"a(1).txt");
    EXPECT_FALSE(fs::exists(dir_ / "dest" / "a(2).txt"));
    EXPECT_EQ(ReadFile(dir_ / "dest" / "a.txt"), "the user's own");
}

TEST_F(KeptRunTest, AKeptFileThatCannotBeReadChangesNothing) {
    StartShare();
    MakeRun();
    ASSERT_TRUE(ListAndTickAll());
    run_->Close();
    const std::string good = ReadFile(kept_);
    ASSERT_FALSE(good.empty());
    const std::string body = WithoutDigest(good);
    // sub/b.txt's path field, "N:" and the rest, made to climb out.
    std::string changed = body;
    // The colon and the tab around the name make sure that a path field is found, and not the end
    // of an address.
    const size_t name = changed.find(":sub/b.txt\t");
    ASSERT_NE(name, std::string::npos);
    // Goes back to the tab before the count, so the count is replaced along with the path.
    const size_t field = changed.rfind('\t', name) + 1;
    // The text looked for is 11 characters long: the colon, nine for the name and the tab. The new
    // field brings its own tab, so the fields after it stay in place.
    changed.replace(field, name + 11 - field, "0:../../escaped.txt\t");
    const std::string hostile = WithDigest(changed);
    // The last line is 21 bytes: "end", a tab, 16 digits and the line break. Cutting 20 leaves
    // just its "e". The second text has a valid digest and is refused for its path alone.
    for (const std::string& text : {good.substr(0, good.size() - 20), hostile}) {
        { std::ofstream(kept_, std::ios::binary | std::ios::trunc) << text; }
        MakeRun();
        std::string why;
        EXPECT_FALSE(run_->RestoreKeptRun(why));
        EXPECT_FALSE(why.empty());
        // Not even the good rows are taken over, so the Start below has nothing to fetch and the
        // destination is never made.
        EXPECT_EQ(run_->table().rowCount(), 0);
        run_->Start();
        ASSERT_TRUE(TickUntil([this] { return !run_->Busy(); }));
        EXPECT_FALSE(fs::exists(dir_ / "escaped.txt"));
        EXPECT_FALSE(fs::exists(dir_ / "dest"));
    }
}

TEST_F(KeptRunTest, GetFileListReplacesTheKeptRun) {
    StartShare();
    MakeRun();
    ASSERT_TRUE(ListAndTickAll());
    run_->Close();
    ASSERT_TRUE(fs::exists(kept_));
    MakeRun();
    std::string why;
    ASSERT_TRUE(run_->RestoreKeptRun(why)) << why;
    // The file is looked for right after this call, before the run is ticked again.
    ASSERT_TRUE(run_->List(Utf8ToUtf16(share_.resid)));
    // Gone as the new listing begins: a window killed while it lists takes nothing old back.
    EXPECT_FALSE(fs::exists(kept_));
    ASSERT_TRUE(TickUntil([this] { return !run_->listing(); }));
    EXPECT_EQ(run_->table().rowCount(), 3);
    // The kept run had every row ticked; a new listing does not take those ticks over.
    EXPECT_FALSE(run_->table().Ticked(0));
}

TEST_F(KeptRunTest, APasswordIsAskedForAgainNotKept) {
    StartShare();
    MakeRun();
    ASSERT_TRUE(ListAndTickAll());
    // The share was listed without a password. These credentials are put in by hand only to see
    // what becomes of them in the kept file.
    RowAccess access = run_->table().access();
    access.authenticate = true;
    access.user = "alice";
    access.password = "s3cret-password";
    run_->table().SetAccess(access);
    run_->Close();
    EXPECT_EQ(ReadFile(kept_).find("s3cret"), std::string::npos);

    MakeRun();
    std::string why;
    ASSERT_TRUE(run_->RestoreKeptRun(why)) << why;
    EXPECT_TRUE(run_->table().access().password.empty());
    // No answer: nothing starts.
    run_->Start();
    // Asked once, with the kept user name offered. The script holds no answer yet, so no row may
    // be set waiting.
    ASSERT_EQ(prompts_.credentialUsers, std::vector<std::u16string>{u"alice"});
    EXPECT_EQ(run_->table().CountInState(kWaiting), 0);
    // Now the script has an answer for the second Start.
    prompts_.credentials.emplace_back(u"alice", u"s3cret-password");
    run_->Start();
    // In place as soon as Start returns, before any tick, so the first request can already use it.
    EXPECT_EQ(run_->table().access().password, "s3cret-password");
    ASSERT_TRUE(TickUntil([this] { return !run_->Busy(); }));
    EXPECT_EQ(run_->table().CountInState(kCompleted), 3);
}

}  // namespace
