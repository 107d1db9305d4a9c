// quennet-cli: the terminal front end. It drives the same run as the
// window (its listing, Start, the 100 ms tick, the workers) and shows its
// rows: `get` downloads while it lists, each folder's rows ticked and queued
// as soon as the walk has them, so that the first files arrive while later
// folders are still being asked for.
#include <fcntl.h>
#include <fnmatch.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Arguments.h"
#include "CancelToken.h"
#include "DownloadRun.h"
#include "FileSystem.h"
#include "FolderListing.h"
#include "IdleInhibitor.h"
#include "Json.h"
#include "Progress.h"
#include "RowTexts.h"
#include "ScriptedPrompts.h"
#include "PasswordSource.h"
#include "Rows.h"
#include "TerminalText.h"
#include "TerminalView.h"
#include "Utf8.h"

using namespace quennet;

namespace {

enum Exit : int {
    kExitOk = 0,
    kExitSomeFailed = 1,
    kExitNoResid = 2,
    kExitNotListed = 3,
    kExitNoRoom = 4,
    kExitUsage = 64,
    kExitInterrupted = 130,
};

std::atomic<int> g_interrupts{0};
// The signal handler's end of the pipe to the interrupt watcher; -1 while there is none.
std::atomic<int> g_interruptPipe{-1};
// The listing file's path, for the signal handler: it must not stay behind.
// Written once, before g_listingFileSet says it may be read.
char g_listingFile[4096] = "";
std::atomic<bool> g_listingFileSet{false};

// The listing file and the listing threads' files beside it ("path.1", "path.2", ...),
// removed with what a signal handler may call.
void RemoveListingFilesNow() {
    if (!g_listingFileSet.load(std::memory_order_acquire)) return;
    ::unlink(g_listingFile);
    char companion[sizeof g_listingFile + 8];
    const size_t length = std::strlen(g_listingFile);
    std::memcpy(companion, g_listingFile, length);
    for (int i = 1; i <= kFoldersAtOnceOverHttp2 && i < 100; ++i) {
        size_t at = length;
        companion[at++] = '.';
        if (i >= 10) companion[at++] = static_cast<char>('0' + i / 10);
        companion[at++] = static_cast<char>('0' + i % 10);
        companion[at] = 0;
        ::unlink(companion);
    }
}

// Only what a signal handler may do: the first interrupt is a byte down the
// pipe, and the watcher thread cancels the run; the second ends the process.
void OnInterrupt(int) {
    if (g_interrupts.fetch_add(1) >= 1) {
        RemoveListingFilesNow();
        _exit(kExitInterrupted);
    }
    const int saved = errno;
    const int fd = g_interruptPipe.load();
    if (fd >= 0) {
        const char byte = 'i';
        (void)!::write(fd, &byte, 1);
    }
    errno = saved;
}

// Turns Ctrl-C (and SIGTERM, SIGHUP) into a Cancel of `token`, on a thread of its own.
class InterruptWatcher {
public:
    explicit InterruptWatcher(CancelToken& token) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        read_ = fds[0];
        write_ = fds[1];
        ::fcntl(write_, F_SETFL, O_NONBLOCK);  // a handler never blocks on it
        // The watcher never takes the signals itself: they still break off a read of the terminal
        // on the thread that asks, as they did before there was a watcher.
        sigset_t interrupts, before;
        sigemptyset(&interrupts);
        sigaddset(&interrupts, SIGINT);
        sigaddset(&interrupts, SIGTERM);
        sigaddset(&interrupts, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &interrupts, &before);
        thread_ = std::thread([this, &token] {
            char byte = 0;
            for (;;) {
                const ssize_t n = ::read(read_, &byte, 1);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0 || byte == 'q') return;
                token.Cancel();
            }
        });
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        g_interruptPipe.store(write_);
    }
    ~InterruptWatcher() {
        if (!thread_.joinable()) return;
        g_interruptPipe.store(-1);
        const char quit = 'q';
        while (::write(write_, &quit, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
        // The pipe stays open: a handler that read the end before it was taken back may still write.
    }
    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;

private:
    int read_ = -1;
    int write_ = -1;
    std::thread thread_;
};

void InstallInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A terminal that closes ends the run as Ctrl-C does: the listing files go with it.
    sigaction(SIGHUP, &action, nullptr);
}

int Usage(const char* problem) {
    std::fprintf(stderr, "quennet-cli: %s\n%s", problem, kUsage);
    return kExitUsage;
}

// The listing file of this process: several scripts may run at once.
std::string CreateListingFile() {
    const std::string path = CreatePrivateFile(PrivateWorkDirectory(), "Quennet_Temp-", ".xml");
    // Strictly smaller, because the copy takes the closing zero along. The flag goes up only after
    // the copy, or the handler could unlink half a name.
    if (!path.empty() && path.size() < sizeof g_listingFile) {
        std::memcpy(g_listingFile, path.c_str(), path.size() + 1);
        g_listingFileSet.store(true, std::memory_order_release);
    }
    return path;
}

void RemoveListingFile(const std::string& path) {
    // Lowered before the unlink, so that a signal from here on no longer touches the name.
    g_listingFileSet.store(false, std::memory_order_release);
    ::unlink(path.c_str());
}

// The listing's problems, after the rows or the summary.
void PrintListingProblems(const ListingReport& report, std::FILE* out) {
    if (report.foldersFailed > 0)
        std::fprintf(out, "%d folder%s could not be listed\n", report.foldersFailed,
                     report.foldersFailed == 1 ? "" : "s");
    if (report.itemsSkipped > 0)
        std::fprintf(out, "%d item%s without an id skipped\n", report.itemsSkipped,
                     report.itemsSkipped == 1 ? "" : "s");
    for (const std::u16string& problem : report.problems)
        std::fprintf(out, "  %s\n", TerminalSafe(WithoutCredentials(Utf16ToUtf8(problem))).c_str());
}

// Adds to the caller's object and returns it, so that the call can be chained into Line(). Unlike
// the text form, which leaves out zero counts, these fields are written in every case.
JsonObject& AddListingProblems(JsonObject& object, const ListingReport& report) {
    std::vector<std::string> problems;
    for (const std::u16string& problem : report.problems) problems.push_back(WithoutCredentials(Utf16ToUtf8(problem)));
    return object.Number("folders_failed", report.foldersFailed)
        .Number("items_skipped", report.itemsSkipped)
        .Bool("limit_reached", report.limitReached)
        .Texts("problems", problems);
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    std::string problem;
    switch (ParseArguments(argc, argv, args, problem)) {
        case ArgumentsVerdict::kHelp:
            std::fputs(kUsage, stdout);
            return kExitOk;
        case ArgumentsVerdict::kVersion:
            std::printf("quennet-cli " QUENNET_VERSION "\n");
            return kExitOk;
        case ArgumentsVerdict::kUsageError:
            return Usage(problem.c_str());
        case ArgumentsVerdict::kRun:
            break;
    }

    ScriptedPrompts prompts;
    prompts.onMessage = [](const std::u16string& text) { std::fprintf(stderr, "%s\n", TerminalSafeLines(text).c_str()); };
    PasswordSource passwords(args.passwordFile, args.user);
    prompts.onPassword = [&passwords](const std::u16string& question, std::u16string& password) {
        return passwords.Ask(question, password);
    };
    prompts.onCredentials = [&passwords](const CredentialsQuestion& question, std::u16string& user,
                                         std::u16string& password) {
        // Who asks, as a browser says it: the server, and the realm it named.
        std::u16string text = question.text + u"\nServer: " + question.server;
        if (!question.realm.empty()) text += u"\nRealm: " + question.realm;
        return passwords.AskCredentials(text, user, password);
    };
    const Translator translate = [](const std::u16string& text) { return text; };
    const std::string listingFile = CreateListingFile();
    if (listingFile.empty()) {
        std::fprintf(stderr, "quennet-cli: cannot create the listing file in %s: %s\n",
                     PrivateWorkDirectory().c_str(), std::strerror(errno));
        return kExitNotListed;
    }
    ListingOptions listingOptions;
    listingOptions.serviceBase = Utf8ToUtf16(args.service);
    listingOptions.limits.foldersAtOnce = args.foldersAtOnce;
    listingOptions.requireFtpTls = args.requireTls;
    DownloadRun run(prompts, translate, listingOptions, Utf8ToUtf16(listingFile));
    run.SetVerifyFiles(args.verify);
    // Ctrl-C (and SIGTERM) stop the run: the listing's waits end at once, transfers at their next report.
    InterruptWatcher watcher(run.cancelToken());
    InstallInterruptHandler();
    const auto interrupted = [] { return g_interrupts.load() > 0; };
    const std::u16string input = Utf8ToUtf16(args.input);

    // `list` writes each row once its place is settled and keeps none.
    if (args.command == "list") {
        run.SetNewsCallback([] { std::fflush(stdout); });
        run.ListStreaming(input, [&args](const StreamedRow& row) {
            if (args.json) {
                JsonObject line;
                line.Text("event", "row");
                std::fputs(AddRowFields(line, row).Line().c_str(), stdout);
            } else {
                std::printf("%s\t%s\n", TerminalSafe(row.path).c_str(), TerminalSafe(row.type).c_str());
            }
        });
        while (run.listing()) {
            run.WaitForNews(std::chrono::milliseconds(kSchedulerPeriodMs));
            run.Tick();
        }
        run.SetNewsCallback({});
        RemoveListingFile(listingFile);
        const ListingReport& report = run.report();
        if (report.cancelled) return kExitInterrupted;
        if (report.rows == 0) {
            PrintListingProblems(report, stderr);
            return report.noFolderInInput ? kExitNoResid : kExitNotListed;
        }
        std::fflush(stdout);
        PrintListingProblems(report, stderr);
        return report.foldersFailed == 0 && !report.limitReached ? kExitOk : kExitSomeFailed;
    }

    // Relative to where the command was given, as every other tool reads it.
    std::error_code absoluteError;
    const std::string target = args.destination.empty() ? UserDownloadsFolder() : args.destination;
    const std::string absoluteTarget = std::filesystem::absolute(target, absoluteError).string();
    run.SetDestination(Utf8ToUtf16(absoluteError ? target : absoluteTarget));
    const ViewMode mode = args.quiet  ? ViewMode::kQuiet
                          : args.json ? ViewMode::kJson
                          : isatty(STDOUT_FILENO) ? ViewMode::kLive
                                                  : ViewMode::kLines;
    TerminalView view(run, stdout, mode);
    run.SetFilesAtOnce(args.parallel);
    run.SetExistingFiles(args.existing);
    run.SetRateLimit(args.limitRate);
    // Unless paced like the window, a worker that ends goes on with the next
    // waiting file, and one that finds none wakes the loop; the tick goes on
    // meanwhile.
    run.SetHandOutAtOnce(!args.paced);
    StartWhileListing start;
    if (!args.globs.empty())
        start.pick = [&args](const std::u16string& path) {
            const std::string bytes = Utf16ToUtf8(path);
            for (const std::string& glob : args.globs)
                if (fnmatch(glob.c_str(), bytes.c_str(), 0) == 0) return true;
            return false;
        };
    start.keepGoing = args.keepGoing;
    // Held while the run lists and downloads; let go before the summary.
    std::unique_ptr<IdleInhibitor> awake;
    if (args.inhibit) {
        awake = std::make_unique<IdleInhibitor>("Quennet", "Downloading files");
        awake->Hold(true);
    }
    // Before files start, what they still need against the destination's free
    // space, for every row listed so far: the room is measured before the first
    // of them, so what has arrived since counts against it as it did then.
    RoomCheck room;
    bool roomMeasured = false, noRoom = false;
    if (!args.ignoreFreeSpace)
        start.mayQueue = [&](int32_t from, int32_t to) {
            const RoomCheck stretch = run.CheckRoom(from, to);
            if (!roomMeasured) {
                room.free = stretch.free;
                room.known = stretch.known;
                roomMeasured = true;
            }
            room.needed += stretch.needed;
            noRoom = !room.Fits();
            return !noRoom;
        };
    run.ListAndStart(input, std::move(start));
    for (;;) {
        run.Tick();
        view.Refresh();
        if (!run.Busy()) break;
        run.WaitForNews(std::chrono::milliseconds(kSchedulerPeriodMs));
    }
    run.Close();
    awake.reset();
    RemoveListingFile(listingFile);
    const ListingReport& report = run.report();
    const DownloadScheduler::Queued queued = run.queued();
    if (noRoom) {
        const std::string folder = TerminalSafe(Utf16ToUtf8(run.destination()));
        std::fprintf(stderr,
                     "quennet-cli: the files still to download need %s (%llu bytes), but %s has only %s (%llu bytes) "
                     "free: nothing more was started (--ignore-free-space starts them all the same)\n",
                     Utf16ToUtf8(FormatSize(room.needed)).c_str(), static_cast<unsigned long long>(room.needed),
                     folder.c_str(), Utf16ToUtf8(FormatSize(room.free)).c_str(),
                     static_cast<unsigned long long>(room.free));
    }
    // Stopped while listing: the summary only when files had started.
    if (!noRoom && report.cancelled && queued.queued == 0 && queued.alreadyThere == 0) return kExitInterrupted;
    if (report.rows == 0) {
        PrintListingProblems(report, stderr);
        return report.noFolderInInput ? kExitNoResid : kExitNotListed;
    }
    const ItemTable& table = run.table();
    const bool listedAll = report.foldersFailed == 0 && !report.limitReached;
    const std::u16string nothing = run.NothingQueuedMessage();
    if (run.stoppedAtLimit())
        std::fputs("quennet-cli: the listing stopped at a limit, so the files were not downloaded; "
                   "--keep-going downloads what was listed\n",
                   stderr);
    else if (!nothing.empty() && !interrupted() && !noRoom)
        prompts.ShowMessage(nothing);
    const RunCounts counts = run.Counts();
    view.Finish(counts);

    std::vector<std::pair<std::string, std::string>> failures;  // path, why
    for (int32_t row = 0; row < table.rowCount(); ++row) {
        if (!EndedInError(table, row)) continue;
        const std::u16string reason = table.FailureReason(row);
        failures.emplace_back(Utf16ToUtf8(table.RelativePath(row)),
                              WithoutCredentials(Utf16ToUtf8(reason.empty() ? StatusWord(StatusOf(table, row)) : reason)));
    }
    int32_t selected = 0;
    for (int32_t row = 0; row < run.reached(); ++row) selected += table.Ticked(row);
    const int32_t verified = counts.verified;
    const int32_t completed = counts[RowOutcome::kCompleted], alreadyThere = counts[RowOutcome::kAlreadyThere];
    const int32_t failed = counts[RowOutcome::kFailed], cancelled = counts[RowOutcome::kCancelled];
    const int32_t skipped = counts[RowOutcome::kSkipped], notStarted = counts[RowOutcome::kNotStarted];
    if (args.json) {
        JsonObject summary;
        summary.Text("event", "summary").Number("completed", completed).Number("already_there", alreadyThere);
        summary.Number("verified", verified);
        summary.Number("failed", failed);
        summary.Number("cancelled", cancelled).Number("skipped", skipped).Number("not_started", notStarted);
        std::vector<JsonObject> why;
        for (const auto& [path, reason] : failures) why.push_back(JsonObject().Text("path", path).Text("reason", reason));
        summary.Objects("failures", why);
        std::fputs(AddListingProblems(summary, report).Line().c_str(), stdout);
    } else {
        // Rows already there are named only in runs that have them: the line stays as scripts know it.
        const std::string there = alreadyThere > 0 ? ", " + std::to_string(alreadyThere) + " already there" : "";
        // So are files proven to be the server's by a checksum.
        const std::string proven = verified > 0 ? ", " + std::to_string(verified) + " verified" : "";
        // So do rows that a stopped run never began.
        const std::string notBegun = notStarted > 0 ? ", " + std::to_string(notStarted) + " not started" : "";
        std::fprintf(stdout, "%d completed%s%s, %d failed, %d cancelled, %d skipped%s\n", completed, proven.c_str(),
                     there.c_str(), failed, cancelled, skipped, notBegun.c_str());
        for (const auto& [path, reason] : failures)
            std::fprintf(stdout, "  %s: %s\n", TerminalSafe(path).c_str(), TerminalSafe(reason).c_str());
        PrintListingProblems(report, stdout);
    }
    if (noRoom) return kExitNoRoom;
    if (interrupted()) return kExitInterrupted;
    return failed > 0 || cancelled > 0 || selected == 0 || !listedAll ? kExitSomeFailed : kExitOk;
}
