// What a run does with a file that is already at a row's place in the
// destination: make a numbered copy beside it (the default), skip it when
// it is the server's file, or replace it when the server's file changed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Drives.h"
#include "FolderHandle.h"
#include "ItemTable.h"

namespace quennet {

enum class ExistingFiles : uint8_t { kNumberedCopy, kSkip, kUpdate };

// "numbered", "skip", "update": the names settings and the command line use.
bool ParseExistingFiles(std::string_view name, ExistingFiles& policy);
const char* ExistingFilesName(ExistingFiles policy);

// A regular file at the row's place: its size and last change.
struct LocalFile {
    bool exists = false;
    int64_t size = 0;
    int64_t time = 0;
};

// What the server says of its file, where it says it.
struct ServerFile {
    int64_t size = kUnknownSize;
    int64_t time = kUnknownTime;
};

enum class ExistingVerdict : uint8_t {
    kFetch,         // downloaded under a free name, numbered when the name is taken
    kAlreadyThere,  // the file there is the server's: nothing to fetch
    kReplace,       // downloaded, and then put in place of the file there
    kAskServer,     // the listing gave no size: the download answer's headers decide
};

// Times may differ by this much: some file systems keep two seconds' steps.
constexpr int64_t kTimeSlackSeconds = 2;

// The file there is the server's when the sizes agree and, where the server
// gives a time, the times agree too. `asked` tells that `server` holds all
// the server will say (no further question helps).
ExistingVerdict JudgeExisting(ExistingFiles policy, const LocalFile& local, const ServerFile& server, bool asked);

// The file's place below the destination: its sub-folders and its name,
// each shortened as the file system needs and, on a drive of `kind`, as
// it can hold them (PlaceName).
std::vector<std::u16string> PlaceParts(const std::u16string& relativePath, DriveKind kind = DriveKind::kOrdinary);

// Looks for the files already at the rows' places, opening each sub-folder
// through its parent and never through a symbolic link, as the workers do.
// The folder of the last row stays open for the next.
class LocalFileFinder {
public:
    explicit LocalFileFinder(std::u16string destination, DriveKind kind = DriveKind::kOrdinary)
        : destination_(std::move(destination)), kind_(kind) {}
    LocalFile Find(const std::u16string& relativePath);
    // The part a transfer of the row left there: its first temporary name.
    LocalFile FindPart(const std::u16string& relativePath);

private:
    // The folder of the row's place, opened when it is another than the last; false when there is none.
    bool OpenFolderOf(std::vector<std::u16string>& parts);
    std::u16string destination_;
    DriveKind kind_;
    std::vector<std::u16string> openParts_;
    FolderHandle folder_;
    bool opened_ = false;
};

LocalFile LocalFileIn(const FolderHandle& folder, const std::u16string& name);

}  // namespace quennet
