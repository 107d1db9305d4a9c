#include "Arguments.h"

#include <getopt.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

namespace quennet {

const char kUsage[] =
    "usage: quennet-cli [--service URL] [--user NAME] [--password-file FILE] [--json] [--require-tls]\n"
    "                   list RESID_OR_URL\n"
    "       quennet-cli [--service URL] [--user NAME] [--password-file FILE] [--json] [--require-tls]\n"
    "                   get RESID_OR_URL\n"
    "                   [--to DIR] [--select GLOB]... [--parallel N] [--paced]\n"
    "                   [--existing numbered|skip|update] [--limit-rate RATE] [-q]\n"
    "                   [--keep-going] [--folders-at-once N] [--inhibit]\n"
    "                   [--ignore-free-space] [--verify auto|require|off]\n"
    "       quennet-cli --version\n"
    "\n"
    "Lists or downloads the files of a shared folder of the storage service.\n"
    "  list      prints one line per file: its path, a tab, its type\n"
    "  get       downloads every file (or those whose path matches a --select\n"
    "            glob) into DIR (default: your downloads folder), two at a time,\n"
    "            recreating sub-folders and never overwriting a file\n"
    "  --parallel  how many files to fetch at once, 1 to 64 (default 2); more\n"
    "            than 16 only where the server speaks HTTP/2\n"
    "  --folders-at-once  how many folders to ask for at once while listing,\n"
    "            1 to 32 (default 8, as many connections as browsers open to a\n"
    "            server); also with list\n"
    "  --existing  what to do with a file already in DIR: numbered (default)\n"
    "            keeps it and saves the new one with (1) before the last four\n"
    "            characters of its name (photo(1).jpg, report.(1)docx); skip leaves a\n"
    "            file of the listed size and date alone (\"Already there\");\n"
    "            update does too, and replaces one that changed on the server\n"
    "  --limit-rate  caps the whole run's download speed at RATE bytes a\n"
    "            second, shared among the files running; k, M and G\n"
    "            count kilo-, mega- and gigabytes (of 1024), as curl reads them\n"
    "  --verify  checks each file against the checksums its server publishes\n"
    "            (answer headers, WebDAV's oc:checksums, SHA256SUMS and NAME.sha256\n"
    "            files beside it): auto (default) checks those it finds, require\n"
    "            also fails a file it finds none for, off neither asks nor checks\n"
    "  -q, --quiet  prints only the summary, with the failures\n"
    "  --keep-going  downloads what was listed even when the listing stopped\n"
    "            at one of its limits (a tree of more than a million files);\n"
    "            without it such a run stops, says so and exits with 1\n"
    "  --ignore-free-space  starts the files even when the destination has\n"
    "            too little free space for them; without it, before files\n"
    "            start, the listed bytes still to fetch (less the .tmp parts\n"
    "            there) are compared with the free space, and where they do not\n"
    "            fit nothing more starts, the run says so and exits with 4\n"
    "  --paced   start the next file on the next 100 ms tick, as the window\n"
    "            does, instead of as soon as one ends\n"
    "  --inhibit with get, keeps the computer from going to sleep by itself\n"
    "            while it runs (logind's idle inhibitor, else the screen saver's)\n"
    "  --service the storage service's base address (default " QUENNET_SERVICE_BASE ")\n"
    "  --json    prints one JSON object a line instead, for scripts: with list a\n"
    "            row per file (path, type, size when known, address); with get\n"
    "            every state change and at the end the summary\n"
    "  --version prints the version\n"
    "  -h, --help  prints this text\n"
    "  --        ends the options: an input that begins with - may follow\n"
    "\n"
    "The http_proxy, https_proxy and no_proxy environment variables choose a\n"
    "proxy for the listing and the downloads.\n"
    "  --password-file  the first line of FILE is the password of a protected\n"
    "            share or folder (or set QUENNET_SHARE_PASSWORD; on a terminal it\n"
    "            is asked)\n"
    "  --user    the user name for a folder that wants one (a WebDAV or web\n"
    "            folder behind a password), with the password as above; an\n"
    "            address may also carry them (https://NAME:PASSWORD@host/...),\n"
    "            and without either ~/.netrc is read\n"
    "  --require-tls  an ftp:// folder only over TLS: a server that does not\n"
    "            offer AUTH TLS is not used (without it, TLS where offered)\n"
    "\n"
    "RESID_OR_URL is a resid, the address of a shared folder of the service, a\n"
    "Nextcloud or ownCloud share link (https://host/s/TOKEN, also with\n"
    "?path=/sub), a WebDAV folder (dav://, davs://, or an http(s) folder that\n"
    "answers PROPFIND), or a web folder with an index page (nginx, Apache,\n"
    "python -m http.server).\n"
    "\n"
    "Ctrl-C stops: running transfers are abandoned (their .tmp files stay) and\n"
    "the program exits once they have ended; a second Ctrl-C exits at once.\n"
    "\n"
    "exit codes:\n"
    "  0   every selected file was downloaded or already there (or listed)\n"
    "  1   some selected files failed, none was selected, or some folders\n"
    "      could not be listed\n"
    "  2   the input holds no resid\n"
    "  3   the folder could not be listed or has no files\n"
    "  4   the files do not fit in the destination's free space\n"
    "  64  usage error\n"
    "  130 interrupted by Ctrl-C\n";

namespace {

enum LongOnly : int {
    kService = 256,
    kTo,
    kSelect,
    kParallel,
    kPasswordFile,
    kUser,
    kPaced,
    kJson,
    kVersion,
    kExisting,
    kLimitRate,
    kKeepGoing,
    kFoldersAtOnce,
    kInhibit,
    kIgnoreFreeSpace,
    kVerify,
    kRequireTls,
};

constexpr option kOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"quiet", no_argument, nullptr, 'q'},
    {"version", no_argument, nullptr, kVersion},
    {"json", no_argument, nullptr, kJson},
    {"service", required_argument, nullptr, kService},
    {"to", required_argument, nullptr, kTo},
    {"select", required_argument, nullptr, kSelect},
    {"parallel", required_argument, nullptr, kParallel},
    {"password-file", required_argument, nullptr, kPasswordFile},
    {"user", required_argument, nullptr, kUser},
    {"paced", no_argument, nullptr, kPaced},
    {"existing", required_argument, nullptr, kExisting},
    {"limit-rate", required_argument, nullptr, kLimitRate},
    {"keep-going", no_argument, nullptr, kKeepGoing},
    {"folders-at-once", required_argument, nullptr, kFoldersAtOnce},
    {"inhibit", no_argument, nullptr, kInhibit},
    {"ignore-free-space", no_argument, nullptr, kIgnoreFreeSpace},
    {"verify", required_argument, nullptr, kVerify},
    {"require-tls", no_argument, nullptr, kRequireTls},
    {nullptr, 0, nullptr, 0},
};

// A count from `low` to `high` written in decimal digits alone.
bool ParseCount(const char* text, long low, long high, int& count) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (*text == 0 || *end != 0 || n < low || n > high) return false;
    count = static_cast<int>(n);
    return true;
}

// The option as the user wrote it, for a message about it.
std::string Written(char** argv, int at) {
    std::string text = argv[at];
    const size_t eq = text.find('=');
    return text.rfind("--", 0) == 0 && eq != std::string::npos ? text.substr(0, eq) : text;
}

}  // namespace

uint64_t ParseRate(const std::string& text) {
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')) return 0;
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    double unit = 1;
    const std::string rest(end);
    if (rest == "k" || rest == "K") {
        unit = 1024.0;
    } else if (rest == "m" || rest == "M") {
        unit = 1024.0 * 1024;
    } else if (rest == "g" || rest == "G") {
        unit = 1024.0 * 1024 * 1024;
    } else if (!rest.empty()) {
        return 0;
    }
    const double bytes = number * unit;
    if (!std::isfinite(bytes) || bytes < 1 || bytes > 1e18) return 0;
    return static_cast<uint64_t>(bytes);
}

ArgumentsVerdict ParseArguments(int argc, char** argv, Arguments& args, std::string& problem) {
    bool getOnly = false;  // an option that only get takes was given
    bool help = false, version = false;
    opterr = 0;  // the messages are ours
    optind = 0;  // from the start, also when called again
    for (;;) {
        const int c = getopt_long(argc, argv, ":hq", kOptions, nullptr);
        if (c == -1) break;
        switch (c) {
            case 'h': help = true; break;
            case 'q': args.quiet = true; break;
            case kVersion: version = true; break;
            case kJson: args.json = true; break;
            case kService: args.service = optarg; break;
            case kTo: args.destination = optarg, getOnly = true; break;
            case kSelect: args.globs.push_back(optarg), getOnly = true; break;
            case kPasswordFile: args.passwordFile = optarg; break;
            case kUser: args.user = optarg; break;
            case kRequireTls: args.requireTls = true; break;
            case kPaced: args.paced = true, getOnly = true; break;
            case kKeepGoing: args.keepGoing = true, getOnly = true; break;
            case kInhibit: args.inhibit = true, getOnly = true; break;
            case kIgnoreFreeSpace: args.ignoreFreeSpace = true, getOnly = true; break;
            case kParallel:
                if (!ParseCount(optarg, 1, kMostFilesAtOnce, args.parallel)) {
                    problem = "--parallel takes a number from 1 to " + std::to_string(kMostFilesAtOnce);
                    return ArgumentsVerdict::kUsageError;
                }
                getOnly = true;
                break;
            case kFoldersAtOnce:
                if (!ParseCount(optarg, 1, kMostFoldersAtOnce, args.foldersAtOnce)) {
                    problem = "--folders-at-once takes a number from 1 to " + std::to_string(kMostFoldersAtOnce);
                    return ArgumentsVerdict::kUsageError;
                }
                break;
            case kExisting:
                if (!ParseExistingFiles(optarg, args.existing)) {
                    problem = "--existing takes numbered, skip or update";
                    return ArgumentsVerdict::kUsageError;
                }
                getOnly = true;
                break;
            case kVerify:
                if (!ParseVerifyFiles(optarg, args.verify)) {
                    problem = "--verify takes auto, require or off";
                    return ArgumentsVerdict::kUsageError;
                }
                getOnly = true;
                break;
            case kLimitRate:
                args.limitRate = ParseRate(optarg);
                if (args.limitRate == 0) {
                    problem = "--limit-rate takes a speed in bytes a second, such as 200000, 500k or 2M";
                    return ArgumentsVerdict::kUsageError;
                }
                getOnly = true;
                break;
            case ':':
                problem = Written(argv, optind - 1) + " needs a value";
                return ArgumentsVerdict::kUsageError;
            default:
                problem = "unknown option " +
                          (optopt != 0 ? std::string("-") + static_cast<char>(optopt) : Written(argv, optind - 1));
                return ArgumentsVerdict::kUsageError;
        }
    }
    if (help) return ArgumentsVerdict::kHelp;
    if (version) return ArgumentsVerdict::kVersion;
    const std::vector<std::string> positional(argv + optind, argv + argc);
    if (positional.size() != 2) {
        problem = "expected a command and a resid or address";
        return ArgumentsVerdict::kUsageError;
    }
    args.command = positional[0];
    args.input = positional[1];
    if (args.command != "list" && args.command != "get") {
        problem = "unknown command " + args.command;
        return ArgumentsVerdict::kUsageError;
    }
    if (args.command == "list" && getOnly) {
        problem = "--to, --select, --parallel, --paced, --existing, --limit-rate, --keep-going, --inhibit, --ignore-free-space and --verify go with get";
        return ArgumentsVerdict::kUsageError;
    }
    while (!args.service.empty() && args.service.back() == '/') args.service.pop_back();
    if (args.service.rfind("http://", 0) != 0 && args.service.rfind("https://", 0) != 0) {
        problem = "--service must be an http:// or https:// address";
        return ArgumentsVerdict::kUsageError;
    }
    return ArgumentsVerdict::kRun;
}

}  // namespace quennet
