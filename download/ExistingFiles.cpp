/*
 * Decides what happens when a row's place in the destination may already hold a file, and looks
 * that file up on disk. LocalFileFinder turns a row's path into on-disk names with PlaceParts,
 * opens the folders from the destination down and reads the file's size and time. JudgeExisting
 * weighs such facts against the server's. A finder remembers the last folder it opened, so lookups
 * change its state and neighbouring rows share one opening.
 */
#include "ExistingFiles.h"

#include <cstdlib>
#include <utility>

#include "FileNames.h"
#include "Utf8.h"

namespace quennet {

bool ParseExistingFiles(std::string_view name, ExistingFiles& policy) {
    for (ExistingFiles p : {ExistingFiles::kNumberedCopy, ExistingFiles::kSkip, ExistingFiles::kUpdate}) {
        if (name == ExistingFilesName(p)) {
            policy = p;
            return true;
        }
    }
    return false;
}

const char* ExistingFilesName(ExistingFiles policy) {
    switch (policy) {
        case ExistingFiles::kSkip: return "skip";
        case ExistingFiles::kUpdate: return "update";
        case ExistingFiles::kNumberedCopy: break;
    }
    return "numbered";
}

ExistingVerdict JudgeExisting(ExistingFiles policy, const LocalFile& local, const ServerFile& server, bool asked) {
    if (policy == ExistingFiles::kNumberedCopy || !local.exists) return ExistingVerdict::kFetch;
    if (server.size == kUnknownSize && !asked) return ExistingVerdict::kAskServer;
    // A missing server time counts as a match, leaving the size to decide. With equal sizes, times
    // 100 and 102 match; 100 and 103 do not, which gives kReplace under kUpdate and kFetch under
    // kSkip.
    const bool sameTime = server.time == kUnknownTime || std::llabs(server.time - local.time) <= kTimeSlackSeconds;
    if (server.size != kUnknownSize && server.size == local.size && sameTime) return ExistingVerdict::kAlreadyThere;
    return policy == ExistingFiles::kUpdate ? ExistingVerdict::kReplace : ExistingVerdict::kFetch;
}

std::vector<std::u16string> PlaceParts(const std::u16string& relativePath, DriveKind kind) {
    const bool windows = TakesWindowsNames(kind);
    std::vector<std::u16string> parts;
    size_t start = 0;
    for (size_t slash; (slash = relativePath.find(u'/', start)) != std::u16string::npos; start = slash + 1)
        parts.push_back(PlaceName(relativePath.substr(start, slash - start), windows));
    // The piece after the last slash is added even when empty, so the result has at least one
    // part, which the finder's back() and pop_back() need.
    parts.push_back(PlaceName(relativePath.substr(start), windows));
    return parts;
}

LocalFile LocalFileIn(const FolderHandle& folder, const std::u16string& name) {
    LocalFile local;
    local.exists = folder.FileFacts(Utf16ToUtf8(name), local.size, local.time);
    return local;
}

bool LocalFileFinder::OpenFolderOf(std::vector<std::u16string>& parts) {
    parts.pop_back();
    // A file directly in the destination has no folder parts, just like a new finder's openParts_;
    // opened_ tells the two apart. A failed opening is remembered too, and not retried while the
    // parts stay the same.
    if (!opened_ || parts != openParts_) {
        opened_ = true;
        openParts_ = parts;
        std::string error;
        folder_ = FolderHandle::Open(Utf16ToUtf8(destination_), error);
        for (const std::u16string& part : parts) {
            if (!folder_.valid()) break;
            folder_ = folder_.OpenSub(Utf16ToUtf8(part), false, error);
        }
    }
    return folder_.valid();
}

LocalFile LocalFileFinder::Find(const std::u16string& relativePath) {
    std::vector<std::u16string> parts = PlaceParts(relativePath, kind_);
    const std::u16string name = parts.back();
    return OpenFolderOf(parts) ? LocalFileIn(folder_, name) : LocalFile();
}

LocalFile LocalFileFinder::FindPart(const std::u16string& relativePath) {
    std::vector<std::u16string> parts = PlaceParts(relativePath, kind_);
    const std::u16string name = TemporaryName(parts.back(), 0);
    return OpenFolderOf(parts) ? LocalFileIn(folder_, name) : LocalFile();
}

}  // namespace quennet
