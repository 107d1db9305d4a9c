#include "DownloadWorker.h"

#include "FileSystem.h"
#include "Utf8.h"

namespace quennet {
namespace {

constexpr char16_t kSeparator = u'/';
constexpr uint32_t kFolderRetryPauseMs = 1000;

std::string Native(const std::u16string& path) { return Utf16ToUtf8(path); }

}  // namespace

bool EnsureDirectory(const std::u16string& path, bool create, bool stripName) {
    std::u16string dir = path;
    if (stripName) {
        const size_t slash = dir.rfind(kSeparator);
        dir = slash == std::u16string::npos ? std::u16string() : dir.substr(0, slash + 1);
    }
    if (dir.empty()) return false;
    if (DirectoryExists(Native(dir))) return true;
    if (!create) return false;
    // Parents first; whether they could be made shows in this directory's creation.
    const size_t slash = dir.rfind(kSeparator);
    const std::u16string parent = slash == std::u16string::npos ? std::u16string() : dir.substr(0, slash);
    if (!parent.empty() && parent != dir) EnsureDirectory(parent, true, true);
    return CreateOneDirectory(Native(dir));
}

bool FileExists(const std::u16string& path) { return PathExists(Native(path)); }

std::u16string FreeFinalPath(const std::u16string& path) {
    if (!FileExists(path)) return path;
    // The number goes before the last four characters ("img1(1).jpg",
    // "photo.(1)jpeg"), but never into the folder part of a short name.
    const size_t nameStart = path.rfind(kSeparator) == std::u16string::npos ? 0 : path.rfind(kSeparator) + 1;
    const size_t at = path.size() >= nameStart + 4 ? path.size() - 4 : nameStart;
    for (int i = 1; i <= kMaxNumberedName; ++i) {
        const std::string number = "(" + std::to_string(i) + ")";
        const std::u16string candidate = path.substr(0, at) + std::u16string(number.begin(), number.end()) + path.substr(at);
        if (!FileExists(candidate)) return candidate;
    }
    return path;
}

int DownloadWorker(const TransferContext& context, const DownloadTask& task) {
    const uint32_t start = TickCount();
    CBindCallback callback(context, task.row, start);
    auto setStatus = [&](const char16_t* text) {
        context.list.SetCellText(task.row, kColumnStatus, context.translate(text));
    };
    context.table.SetState(task.row, kDownloading);

    const std::u16string filePath = task.folder + kSeparator + task.relativePath;
    if (!EnsureDirectory(filePath, true, true)) {
        SleepMilliseconds(kFolderRetryPauseMs);
        if (!EnsureDirectory(task.folder, true, false)) {
            setStatus(u"Folder Not Exist");
            context.table.SetState(task.row, kFailed);
            return kWorkerNoFolder;
        }
    }
    setStatus(u"Downloading");

    const std::u16string tempPath = filePath + u".tmp";
    const std::string query = "?skq=" + std::to_string(static_cast<int32_t>(TickCount()));
    const std::string address = Utf16ToUtf8(task.address) + query;
    if (!DownloadUrlToFile(address, Native(tempPath), &callback).ok) {
        if (!context.stopFlag.IsRaised()) setStatus(u"Error");
        context.table.SetState(task.row, kFailed);
        return kWorkerTransferFailed;
    }

    // Never replace an existing file. Should the move fail after all (every
    // numbered name taken, or a file appearing meanwhile), the data stays
    // under its temporary name and the row says so.
    const std::u16string finalPath = FreeFinalPath(filePath);
    if (!MoveFileNoReplace(Native(tempPath), Native(finalPath))) {
        setStatus(u"Error");
        context.table.SetState(task.row, kFailed);
        return kWorkerTransferFailed;
    }
    context.list.SetTextColor(kCompletedTextColor);
    setStatus(u"Completed");
    context.list.SetCellText(task.row, kColumnSpeed,
                             AverageSpeedText(callback.lastBytes(), static_cast<uint32_t>(TickCount() - start)));
    context.table.SetState(task.row, kCompleted);
    return kWorkerStored;
}

}  // namespace quennet
