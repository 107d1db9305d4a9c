// The run the window keeps across closing it: the input, the destination,
// the run's settings, how its files are fetched (never a password or a
// secret key) and each row with its tick and how far it got. A small line
// format of our own with a version, a row count and a digest at the end,
// so that a file cut short or changed is refused as a whole; every name
// in it is checked as a listing's names are before a row is made of it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "DownloadRun.h"

namespace quennet {

constexpr int kKeptRunVersion = 1;
// Larger files are no run of ours.
constexpr size_t kLargestKeptRun = size_t{1} << 30;

struct KeptRow {
    std::u16string address;
    std::u16string path;  // below the destination, as the walk made it
    std::u16string type;
    int64_t size = kUnknownSize;
    int64_t time = kUnknownTime;
    bool ticked = false;
    // kListed, kCompleted or kFailed: a row that was on its way is listed again.
    ItemState state = kListed;
    bool alreadyThere = false;
    RowFailure failure = RowFailure::kNone;
    std::u16string reason;
    std::u16string savedPath;  // a numbered copy's name, below the destination
};

struct KeptRunHead {
    std::u16string input;  // as listed, without a user name or password
    std::u16string destination;
    RunSettings settings;
    // Without its password, secret key or session token; `protectedRun`
    // tells that it had one, which is asked for again before a file starts.
    RowAccess access;
    bool protectedRun = false;
    int32_t folders = 0;
};

struct KeptRun {
    KeptRunHead head;
    std::vector<KeptRow> rows;
};

// The access as it may be kept: what it had of secrets is left out.
RowAccess KeepableAccess(const RowAccess& access, bool& protectedRun);

// The lines before the rows: what a keeper compares to see the head change.
std::string FormatKeptRunHead(const KeptRunHead& head);
// The file's text for `head` and the table's rows; `unfinished` tells
// whether a ticked row is not completed (else nothing is worth keeping).
std::string FormatKeptRun(const KeptRunHead& head, const ItemTable& table, bool& unfinished);

// Reads a kept run; false with the reason when the text is no whole kept
// run of this version or holds a name or address a listing could not give.
bool ParseKeptRun(std::string_view text, KeptRun& run, std::string& why);

// A path below the destination as the walk makes them: components joined
// by '/', each one a safe name (no "", "." or "..", separator or control).
bool IsSafeRelativePath(const std::u16string& path);

}  // namespace quennet
