// quennet-cli: the terminal front end. It drives the same engine as the
// window (item table, folder listing, Start, the 100 ms tick, the workers)
// through an in-memory file list.
#include <fnmatch.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DownloadScheduler.h"
#include "FileSystem.h"
#include "FolderListing.h"
#include "MemoryFileList.h"
#include "Resid.h"
#include "TerminalView.h"
#include "Utf8.h"

using namespace quennet;

namespace {

enum Exit : int {
    kExitOk = 0,
    kExitSomeFailed = 1,
    kExitNoResid = 2,
    kExitNotListed = 3,
    kExitUsage = 64,
    kExitInterrupted = 130,
};

const char kUsage[] =
    "usage: quennet-cli [--service URL] list RESID_OR_URL\n"
    "       quennet-cli [--service URL] get RESID_OR_URL [--to DIR] [--select GLOB]...\n"
    "\n"
    "Lists or downloads the files of a shared folder of the storage service.\n"
    "  list      prints one line per file: its path, a tab, its type\n"
    "  get       downloads every file (or those whose path matches a --select\n"
    "            glob) into DIR (default: your downloads folder), two at a time,\n"
    "            recreating sub-folders and never overwriting a file\n"
    "  --service the storage service's base address (default " QUENNET_SERVICE_BASE ")\n"
    "\n"
    "Ctrl-C stops: running transfers are abandoned (their .tmp files stay) and\n"
    "the program exits once they have ended; a second Ctrl-C exits at once.\n"
    "\n"
    "exit codes:\n"
    "  0   every selected file was downloaded (or listed)\n"
    "  1   some selected files failed, or none was selected\n"
    "  2   the input holds no resid\n"
    "  3   the folder could not be listed or has no files\n"
    "  64  usage error\n"
    "  130 interrupted by Ctrl-C\n";

std::atomic<int> g_interrupts{0};

void OnInterrupt(int) {
    if (g_interrupts.fetch_add(1) >= 1) _exit(kExitInterrupted);
}

struct Arguments {
    std::string command;
    std::string input;
    std::string service = QUENNET_SERVICE_BASE;
    std::string destination;
    std::vector<std::string> globs;
};

int Usage(const char* problem) {
    std::fprintf(stderr, "quennet-cli: %s\n%s", problem, kUsage);
    return kExitUsage;
}

// The listing file of this process: several scripts may run at once.
std::u16string ListingFilePath() {
    std::string dir = TemporaryDirectory();
    if (dir.empty()) dir = ".";
    return Utf8ToUtf16(dir + "/Quennet_Temp-" + std::to_string(::getpid()) + ".xml");
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (a == "--service" && hasValue) {
            args.service = argv[++i];
        } else if (a == "--to" && hasValue) {
            args.destination = argv[++i];
        } else if (a == "--select" && hasValue) {
            args.globs.push_back(argv[++i]);
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return Usage(("unknown or incomplete option " + a).c_str());
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) return Usage("expected a command and a resid or address");
    args.command = positional[0];
    args.input = positional[1];
    if (args.command != "list" && args.command != "get") return Usage(("unknown command " + args.command).c_str());
    if (args.command == "list" && (!args.globs.empty() || !args.destination.empty()))
        return Usage("--to and --select go with get");
    while (!args.service.empty() && args.service.back() == '/') args.service.pop_back();
    if (args.service.rfind("http://", 0) != 0 && args.service.rfind("https://", 0) != 0)
        return Usage("--service must be an http:// or https:// address");

    ItemTable table;
    StopFlag stopFlag;
    MemoryFileList list;
    ScriptedPrompts prompts;
    prompts.onMessage = [](const std::u16string& text) { std::fprintf(stderr, "%s\n", Utf16ToUtf8(text).c_str()); };
    const Translator translate = [](const std::u16string& text) { return text; };
    const std::u16string listingFile = ListingFilePath();
    ListingContext listing{table, stopFlag, list, prompts, translate, Utf8ToUtf16(args.service), listingFile, {}};

    const std::u16string input = Utf8ToUtf16(args.input);
    OnBnClickedGetFileList(listing, input);
    std::remove(Utf16ToUtf8(listingFile).c_str());
    if (table.rowCount() == 0) return ExtractResid(input).empty() ? kExitNoResid : kExitNotListed;

    if (args.command == "list") {
        for (int32_t row = 0; row < table.rowCount(); ++row)
            std::printf("%s\t%s\n", Utf16ToUtf8(table.RelativePath(row)).c_str(),
                        Utf16ToUtf8(list.CellText(row, kColumnType)).c_str());
        return kExitOk;
    }

    std::u16string destination = Utf8ToUtf16(args.destination.empty() ? UserDownloadsFolder() : args.destination);
    int32_t selected = 0;
    for (int32_t row = 0; row < table.rowCount(); ++row) {
        bool pick = args.globs.empty();
        const std::string path = Utf16ToUtf8(table.RelativePath(row));
        for (const std::string& glob : args.globs) pick = pick || fnmatch(glob.c_str(), path.c_str(), 0) == 0;
        list.SetRowChecked(row, pick);
        selected += pick;
    }

    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    TerminalView view(table, list, stdout, isatty(STDOUT_FILENO) != 0);
    DownloadScheduler scheduler(table, stopFlag, list, prompts, translate, [&destination] { return destination; });
    scheduler.OnBnClickedStart();
    bool interrupted = false;
    for (;;) {
        if (g_interrupts.load() > 0 && !interrupted) {
            interrupted = true;
            scheduler.OnBnClickedStop();
        }
        scheduler.OnTimer(kSchedulerTimerId);
        view.Refresh();
        bool busy = scheduler.WorkerCount() > 0;
        for (int32_t row = 0; row < table.rowCount() && !busy; ++row) {
            const uint8_t s = table.State(row);
            busy = s == kDownloading || s == kCancelled || (s == kWaiting && !stopFlag.IsRaised());
        }
        if (!busy) break;
        SleepMilliseconds(kSchedulerPeriodMs);
    }
    scheduler.WaitForWorkers();
    view.Finish();

    int32_t completed = 0, failed = 0;
    for (int32_t row = 0; row < table.rowCount(); ++row) {
        completed += table.State(row) == kCompleted;
        failed += table.State(row) == kFailed;
    }
    std::fprintf(stdout, "%d completed, %d failed, %d skipped\n", completed, failed,
                 table.rowCount() - completed - failed);
    if (interrupted) return kExitInterrupted;
    return failed > 0 || selected == 0 ? kExitSomeFailed : kExitOk;
}
