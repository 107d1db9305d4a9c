// quennet-cli's command line: its options (getopt_long, so "--opt=VALUE",
// "--" and options after the command all work as people expect) and the
// checks that go with them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Checksums.h"
#include "ExistingFiles.h"
#include "ListingLimits.h"

namespace quennet {

extern const char kUsage[];
// The most folders --folders-at-once asks for at once.
constexpr int kMostFoldersAtOnce = 32;
// Files at once: more than 16 run only where the server speaks HTTP/2.
constexpr int kMostFilesAtOnce = 64;

struct Arguments {
    std::string command;  // "list" or "get"
    std::string input;
    std::string service = QUENNET_SERVICE_BASE;
    std::string destination;
    std::vector<std::string> globs;
    std::string passwordFile;
    std::string user;
    int parallel = 2;
    int foldersAtOnce = ListingLimits().foldersAtOnce;  // folders asked for at once while listing
    bool paced = false;
    bool json = false;
    bool quiet = false;
    bool keepGoing = false;  // get downloads what a listing cut at a limit holds
    bool inhibit = false;    // get keeps the machine from sleeping by itself meanwhile
    bool ignoreFreeSpace = false;  // get starts files that do not fit in the destination's free space
    bool requireTls = false;  // ftp:// folders only over TLS
    uint64_t limitRate = 0;  // bytes a second for the whole run; 0: no limit
    ExistingFiles existing = ExistingFiles::kNumberedCopy;
    VerifyFiles verify = VerifyFiles::kAuto;
};

enum class ArgumentsVerdict { kRun, kHelp, kVersion, kUsageError };

// Reads argv into `args`; with kUsageError, `problem` says what is wrong.
ArgumentsVerdict ParseArguments(int argc, char** argv, Arguments& args, std::string& problem);

// A speed as curl's --limit-rate takes it: "200000", "500k", "1.5M", "1G"
// (k, M, G in any case count 1024, 1024², 1024³). 0 when it is no such
// number or rounds to nothing.
uint64_t ParseRate(const std::string& text);

}  // namespace quennet
