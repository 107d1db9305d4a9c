#include "DownloadWorker.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "FileSystem.h"
#include "FolderHandle.h"
#include "Utf8.h"

namespace quennet {
namespace {

constexpr char16_t kSeparator = u'/';
constexpr uint32_t kFolderRetryPauseMs = 1000;

std::string Native(const std::u16string& path) { return Utf16ToUtf8(path); }

std::vector<std::u16string> SplitPath(const std::u16string& path) {
    std::vector<std::u16string> parts;
    size_t start = 0;
    for (size_t slash; (slash = path.find(kSeparator, start)) != std::u16string::npos; start = slash + 1)
        parts.push_back(path.substr(start, slash - start));
    parts.push_back(path.substr(start));
    return parts;
}

// The destination folder, made when missing; the user may have chosen a
// path through symbolic links. Two workers making it at once may collide,
// hence the second attempt after a pause.
FolderHandle OpenDestination(const std::u16string& folder) {
    std::string error;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) SleepMilliseconds(kFolderRetryPauseMs);
        if (!EnsureDirectory(folder, true, false)) continue;
        FolderHandle handle = FolderHandle::Open(Native(folder), error);
        if (handle.valid()) return handle;
    }
    return FolderHandle();
}

// A file being written: its own temporary file, created for this transfer.
struct TemporaryFile {
    int fd = -1;
    std::string name;
    int error = 0;
};

TemporaryFile CreateTemporaryFile(const FolderHandle& folder, const std::u16string& name) {
    TemporaryFile file;
    for (int variant = 0; variant <= kMaxTemporaryVariant; ++variant) {
        file.name = Native(TemporaryName(name, variant));
        file.fd = folder.CreateFileExclusive(file.name);
        if (file.fd >= 0) return file;
        file.error = errno;
        if (file.error != EEXIST) return file;
    }
    return file;
}

// Moves the finished file to the name, or the first free numbered name.
// Empty on success, else the reason.
std::string MoveToFreeName(const FolderHandle& folder, const std::string& from, const std::u16string& name) {
    for (int i = 0; i <= kMaxNumberedName; ++i) {
        const int err = folder.MoveNoReplace(from, Native(i == 0 ? name : NumberedName(name, i)));
        if (err == 0) return std::string();
        if (err != EEXIST) return ErrorText(err);
    }
    return "the name and all its numbered names are taken";
}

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
    return CreateOneDirectory(Native(dir)) || DirectoryExists(Native(dir));
}

bool FileExists(const std::u16string& path) { return PathExists(Native(path)); }

int DownloadWorker(const TransferContext& context, const DownloadTask& task) {
    const uint32_t start = TickCount();
    CBindCallback callback(context, task.row, start);
    auto setStatus = [&](const char16_t* text) {
        context.list.SetCellText(task.row, kColumnStatus, context.translate(text));
    };
    // After Stop a failed transfer keeps what the progress report wrote ("Cancel").
    auto fail = [&](const std::string& reason, bool evenAfterStop = false) {
        if (evenAfterStop || !context.stopFlag.IsRaised()) {
            context.list.SetStatusReason(task.row, Utf8ToUtf16(reason));
            setStatus(u"Error");
        }
        context.table.SetState(task.row, kFailed);
        return kWorkerTransferFailed;
    };
    context.table.SetState(task.row, kDownloading);
    context.list.SetStatusReason(task.row, std::u16string());

    FolderHandle folder = OpenDestination(task.folder);
    if (!folder.valid()) {
        setStatus(u"Folder Not Exist");
        context.table.SetState(task.row, kFailed);
        return kWorkerNoFolder;
    }
    // The file's own sub-folders, each opened through its parent and never
    // through a symbolic link, so that nothing lands outside the destination.
    const std::vector<std::u16string> parts = SplitPath(task.relativePath);
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string error;
        folder = folder.OpenSub(Native(parts[i]), true, error);
        if (!folder.valid()) return fail(error);
    }
    const std::u16string& name = parts.back();
    setStatus(u"Downloading");

    const TemporaryFile temp = CreateTemporaryFile(folder, name);
    if (temp.fd < 0) return fail(ErrorText(temp.error));
    const std::string query = "?skq=" + std::to_string(static_cast<int32_t>(TickCount()));
    DownloadResult result = DownloadUrlToFile(Utf16ToUtf8(task.address) + query, temp.fd, &callback);
    if (::close(temp.fd) != 0 && result.ok) result = {false, ErrorText(errno)};
    // A partly written temporary file stays where it is.
    if (!result.ok) return fail(result.error);

    // Never replace an existing file: should every name be taken, the data
    // stays under its temporary name and the row says so.
    const std::string moveError = MoveToFreeName(folder, temp.name, name);
    if (!moveError.empty()) return fail(moveError, true);
    context.list.SetTextColor(kCompletedTextColor);
    setStatus(u"Completed");
    context.list.SetCellText(task.row, kColumnSpeed,
                             AverageSpeedText(callback.lastBytes(), static_cast<uint32_t>(TickCount() - start)));
    context.table.SetState(task.row, kCompleted);
    return kWorkerStored;
}

}  // namespace quennet
