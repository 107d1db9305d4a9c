#include "DownloadWorker.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <mutex>
#include <set>
#include <vector>

#include "Drives.h"
#include "FileSystem.h"
#include "FolderChecksums.h"
#include "FolderHandle.h"
#include "TransferVerifier.h"
#include "Utf8.h"
#include "WebDavListing.h"

namespace quennet {
namespace {

constexpr char16_t kSeparator = u'/';
constexpr uint32_t kFolderRetryPauseMs = 1000;

std::string Native(const std::u16string& path) { return Utf16ToUtf8(path); }

// The destination folder, made when missing; the user may have chosen a
// path through symbolic links. Two workers making it at once may collide,
// hence the second attempt after a pause. When it cannot be had, `reason`
// says why, as the system does ("Read-only file system").
FolderHandle OpenDestination(const std::u16string& folder, std::string& reason) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) SleepMilliseconds(kFolderRetryPauseMs);
        // As the folder that holds a file: its missing parents are made too.
        int err = 0;
        if (!EnsureDirectory(folder + kSeparator, true, true, &err)) {
            reason = err != 0 ? ErrorText(err) : std::string();
            continue;
        }
        FolderHandle handle = FolderHandle::Open(Native(folder), reason);
        if (handle.valid()) return handle;
    }
    return FolderHandle();
}

// The folder that receives a file: the destination, made when missing, and
// the file's sub-folders below it. The last one a thread used stays open for
// its next file, so that a worker going through a big folder opens each
// folder once. Null when it cannot be had: `error` holds the reason, and
// `noDestination` tells that the destination itself is missing and cannot be made.
FolderHandle* FileFolder(const std::u16string& destination, const std::vector<std::u16string>& subFolders,
                         bool reopen, std::string& error, bool& noDestination) {
    struct OpenFolder {
        std::u16string destination;
        std::vector<std::u16string> subFolders;
        FolderHandle handle;
    };
    thread_local OpenFolder last;
    error.clear();
    noDestination = false;
    if (!reopen && last.handle.valid() && last.destination == destination && last.subFolders == subFolders)
        return &last.handle;
    last.handle = OpenDestination(destination, error);
    if (!last.handle.valid()) {
        noDestination = true;
        return nullptr;
    }
    for (const std::u16string& sub : subFolders) {
        last.handle = last.handle.OpenSub(Native(sub), true, error);
        if (!last.handle.valid()) return nullptr;
    }
    last.destination = destination;
    last.subFolders = subFolders;
    return &last.handle;
}

// The file a transfer writes into: its own temporary file, held for this
// transfer alone. It may be a part that an earlier transfer of the same
// address left, to be continued.
struct TemporaryFile {
    int fd = -1;
    std::string name;
    int error = 0;
    uint64_t resumeFrom = 0;
    std::string validator;  // of the answer that began the part
    // Held for this transfer and noted as a part of `address`: a later
    // transfer may continue it. A file that is done within moments never is.
    bool claimed = false;
};

// Makes the file a part that a later transfer of `address` may continue:
// held for this transfer alone (so that no other takes it meanwhile), and
// noted as this address's. Where the file system keeps no notes, nothing resumes.
void ClaimPart(TemporaryFile& file, const std::string& address) {
    if (file.claimed) return;
    file.claimed = true;
    TakeFile(file.fd);
    SetFileNote(file.fd, "address", address);
}

// A part left in the folder that this program began for `address` and that
// no transfer holds now; -1 otherwise.
int OpenOwnPart(const FolderHandle& folder, const std::string& name, const std::string& address) {
    const int fd = folder.OpenExistingFile(name);
    if (fd < 0) return -1;
    // Taken only once it is held, and only while it still has this name: a
    // transfer that just finished may have renamed it to its final name.
    if (FileNote(fd, "address") == address && TakeFile(fd) && folder.Names(name, fd)) return fd;
    ::close(fd);
    return -1;
}

TemporaryFile OpenTemporaryFile(const FolderHandle& folder, const std::u16string& name, const std::string& address) {
    TemporaryFile file;
    for (int variant = 0; variant <= kMaxTemporaryVariant; ++variant) {
        file.name = Native(TemporaryName(name, variant));
        file.fd = folder.CreateFileExclusive(file.name);
        // Made new, and so nobody's part yet: claimed only once it may stay one (ClaimPart).
        if (file.fd >= 0) return file;
        file.error = errno;
        if (file.error != EEXIST) return file;
        // Taken: by a part of ours to continue, or by someone else's file, which stays untouched.
        file.fd = OpenOwnPart(folder, file.name, address);
        if (file.fd < 0) continue;
        file.claimed = true;  // held and noted already
        file.validator = FileNote(file.fd, "validator");
        const int64_t size = FileSize(file.fd);
        if (!file.validator.empty() && size > 0) file.resumeFrom = static_cast<uint64_t>(size);
        return file;
    }
    return file;
}

// Passes reports on to the row and keeps the answer's validator with the
// file, so that a later transfer can continue it. A transfer that ends
// within moments needs no note unless it leaves its file unfinished: the
// note is written once the body has been arriving for a while, or when the
// file stays a part (KeepValidator).
class TransferNotes : public TransferObserver {
public:
    TransferNotes(CBindCallback& callback, TemporaryFile& file, std::string address, HostVerdicts* hosts,
                  std::string host, const SharedRate* rate, TransferVerifier* verifier)
        : callback_(callback), file_(file), address_(std::move(address)), hosts_(hosts), host_(std::move(host)),
          rate_(rate), verifier_(verifier) {}
    void OnBodyBytes(uint64_t offset, const char* data, size_t size, const AnswerChecksums& answer) override {
        if (verifier_ != nullptr) verifier_->Bytes(offset, data, size, answer);
    }
    // Another answer is asked for.
    void NewAnswer() {
        if (verifier_ != nullptr) verifier_->NewAnswer();
    }
    // This transfer's part of the run's limit, as many transfers run now.
    uint64_t MaxBytesPerSecond() override { return rate_ != nullptr ? rate_->Share() : 0; }
    int32_t OnProgress(uint64_t received, uint64_t total) override {
        if (noteDue_ && std::chrono::steady_clock::now() - bodyStart_ >= kNoteAfter) KeepValidator();
        return callback_.OnProgress(received, total);
    }
    void OnBodyStart(const std::string& validator, bool resumed) override {
        validator_ = validator;
        // A body that begins tells the run that the server answers.
        Heard();
        // A continued part keeps the note of the answer that began it.
        noteDue_ = !resumed;
        bodyStart_ = std::chrono::steady_clock::now();
    }
    // The file may stay a part: it is claimed, and keeps the answer's validator.
    void KeepValidator() {
        ClaimPart(file_, address_);
        if (!noteDue_) return;
        SetFileNote(file_.fd, "validator", validator_);
        noteDue_ = false;
    }
    const std::string& validator() const { return validator_; }
    // Tells the run that the server answered this transfer.
    void Heard() {
        if (hosts_ == nullptr) return;
        hosts_->Heard(host_);
        ++heard_;
    }
    // How often this transfer told the run so.
    uint64_t heard() const { return heard_; }

private:
    static constexpr std::chrono::milliseconds kNoteAfter{100};
    CBindCallback& callback_;
    TemporaryFile& file_;
    std::string address_;
    HostVerdicts* hosts_;
    std::string host_;
    const SharedRate* rate_;
    TransferVerifier* verifier_;
    uint64_t heard_ = 0;
    std::string validator_;
    bool noteDue_ = false;
    std::chrono::steady_clock::time_point bodyStart_{};
};

// The storage service's files take a tick count that defeats caches.
std::string TickQuery(const DownloadTask& task) {
    return task.access.tickQuery ? "?skq=" + std::to_string(static_cast<int32_t>(TickCount())) : std::string();
}

void Fail(DownloadResult& result, std::string reason) {
    result.ok = false;
    result.error = std::move(reason);
}

// Waits before another try; false when Stop came meanwhile, or a stop of this row alone.
bool PauseUnlessStopped(const TransferContext& context, const CBindCallback& callback, uint32_t ms) {
    // A row's own stop wakes no wait: it is looked at a tenth of a second apart.
    constexpr uint32_t kLookMs = 100;
    for (uint32_t waited = 0; waited < ms; waited += kLookMs) {
        if (callback.Abandoned()) return false;
        if (context.stopFlag.token().WaitFor(std::chrono::milliseconds(std::min(kLookMs, ms - waited)))) return false;
    }
    return !callback.Abandoned();
}

// Continue where the part ends when the last answer gave a validator, else from the start.
void ContinueThePart(DownloadOptions& options, const TemporaryFile& file, const TransferNotes& notes) {
    const int64_t size = FileSize(file.fd);
    const bool resumable = !notes.validator().empty() && size > 0;
    options.resumeFrom = resumable ? static_cast<uint64_t>(size) : 0;
    options.ifRange = resumable ? notes.validator() : std::string();
}

// Runs the transfer into `file`, continuing a part where the server allows
// and trying transient failures again after a pause. `size` is the listed
// size, and the one the server gives now where a file outgrew it.
DownloadResult Transfer(const TransferContext& context, const DownloadTask& task, TemporaryFile& file,
                        CBindCallback& callback, TransferNotes& notes, int64_t& size) {
    DownloadOptions options = WithAccess(DownloadOptions(), task.access);
    options.resumeFrom = file.resumeFrom;
    options.ifRange = file.validator;
    options.maxBytesPerSecond = task.maxBytesPerSecond;
    options.listedTime = task.time;
    // The listed size is a limit, 0 too: what a server sends beyond it never lands on the disk.
    size = task.size;
    if (size >= 0) options.maxBytes = static_cast<uint64_t>(size);
    bool sizeAskedAgain = false;
    const std::string host = HostVerdicts::HostOf(Utf16ToUtf8(task.address));
    const uint64_t heardBefore = context.hosts != nullptr ? context.hosts->HeardCount(host) : 0;
    for (size_t retry = 0;; ) {
        // A large file gets a connection of its own rather than a stream of a shared one.
        options.fileBytes = size > 0 ? static_cast<uint64_t>(size) : 0;
        callback.StartAt(options.resumeFrom);
        notes.NewAnswer();
        DownloadResult result = DownloadUrlToFile(Utf16ToUtf8(task.address) + TickQuery(task), file.fd, &notes, options);
        if (result.httpStatus != 0) notes.Heard();
        if (result.http2 && context.multiplexed != nullptr) context.multiplexed->store(true);
        if (result.ok) return result;
        // A listed size may be older than the file: where the server can say
        // how large the file is now, it is asked once, and a larger size is the new limit.
        if (result.tooLarge && task.access.sizeAskable && size >= 0 && !sizeAskedAgain) {
            sizeAskedAgain = true;
            const int64_t now = AskFileSize(Utf16ToUtf8(task.address), task.access, &context.stopFlag.token());
            if (now > size) {
                size = now;
                options.maxBytes = static_cast<uint64_t>(now);
                ContinueThePart(options, file, notes);
                continue;
            }
        }
        // The part cannot be continued (the file changed, or the server
        // answers another range): start over, once. A disk that is full
        // says nothing of the server's copy: the part stays as it is.
        if (options.resumeFrom > 0 && !result.transient && !result.writeFailed && result.error != "aborted") {
            options.resumeFrom = 0;
            options.ifRange.clear();
            continue;
        }
        if (!result.transient || retry == std::size(kRetryPausesMs)) {
            // A server that cannot be reached after every try fails the rest
            // of its rows too, unless other transfers to it got answers meanwhile.
            if (result.connectionFailure && context.hosts != nullptr)
                context.hosts->GiveUpUnlessHeard(host, result.error, heardBefore + notes.heard());
            return result;
        }
        const uint32_t pause = RetryPauseMs(result, retry);
        // A server that keeps asking to wait is given a bounded share of the run.
        if (result.retryAfterSeconds >= 0 && context.hosts != nullptr &&
            !context.hosts->Wait(host, pause)) {
            Fail(result, "the server asks to wait (HTTP " + std::to_string(result.httpStatus) + ")");
            context.hosts->GiveUp(host, result.error);
            return result;
        }
        ++retry;
        // Nothing arrives while it waits: the row shows no speed meanwhile,
        // and says why it waits ("retrying in 2 s: HTTP 503") until it tries again.
        context.table.SetSpeed(task.row, -1);
        context.table.SetRetryWait(task.row, RetryWait{pause, Utf8ToUtf16(result.error)});
        const bool waited = PauseUnlessStopped(context, callback, pause);
        context.table.SetRetryWait(task.row, RetryWait());
        if (!waited) {
            callback.CancelIfStopped();
            result.error = "aborted";
            return result;
        }
        ContinueThePart(options, file, notes);
    }
}

// Moves the finished file to the name, or the first free numbered name.
// Empty on success, else the reason.
// On a drive that takes Windows' names, a name that differs from one there
// only in letter case is taken too: some of them (ntfs-3g) would keep both,
// which Windows cannot tell apart, and the others would refuse the second.
std::string MoveToFreeName(const FolderHandle& folder, const std::string& from, const std::u16string& name,
                           std::u16string& savedName, bool ignoreCase) {
    // The look at the folder and the move are one step for this program's transfers.
    static std::mutex caseMutex;
    std::unique_lock<std::mutex> lock(caseMutex, std::defer_lock);
    std::set<std::u16string> taken;  // the names there, folded
    if (ignoreCase) {
        lock.lock();
        std::vector<std::string> names;
        if (NamesInFolder(folder.fd(), names))
            for (const std::string& there : names)
                if (there != from) taken.insert(CaseFolded(Utf8ToUtf16(there)));
    }
    for (int i = 0; i <= kMaxNumberedName; ++i) {
        savedName = i == 0 ? name : NumberedName(name, i);
        if (taken.count(CaseFolded(savedName)) != 0) continue;
        const int err = folder.MoveNoReplace(from, Native(savedName));
        if (err == 0) return std::string();
        if (err != EEXIST) return ErrorText(err);
    }
    return "the name and all its numbered names are taken";
}

// Whether the file already at the row's place is the server's, asking the
// server (a HEAD) where the listing gave no size. A row whose file is there
// is completed here.
ExistingVerdict JudgeFileThere(const TransferContext& context, const DownloadTask& task, const FolderHandle& folder,
                               const std::u16string& name, const std::vector<Checksum>& known) {
    if (task.existing == ExistingFiles::kNumberedCopy) return ExistingVerdict::kFetch;
    const LocalFile local = LocalFileIn(folder, name);
    ServerFile server{task.size, task.time};
    ExistingVerdict verdict = JudgeExisting(task.existing, local, server, false);
    if (verdict == ExistingVerdict::kAskServer) {
        DownloadOptions options = WithAccess(DownloadOptions(), task.access);
        options.headOnly = true;
        const DownloadResult head = DownloadUrlToFile(Utf16ToUtf8(task.address) + TickQuery(task), -1, nullptr, options);
        // A server that answers no HEAD tells nothing: the download decides as for an unknown file.
        if (head.ok && head.sizeAnnounced) server.size = static_cast<int64_t>(head.expectedBytes);
        if (head.ok && server.time == kUnknownTime) server.time = head.fileTime;
        verdict = JudgeExisting(task.existing, local, server, true);
    }
    if (verdict == ExistingVerdict::kAlreadyThere && !known.empty()) {
        // Size and time agree; where a checksum is known, the bytes must agree too.
        Verification v;
        const int fd = folder.OpenExistingFile(Native(name));
        if (fd >= 0) {
            ContentHasher hasher;
            for (const Checksum& sum : known) hasher.Want(sum.kind);
            if (HashFileBytes(fd, 0, static_cast<uint64_t>(local.size), hasher)) v = Verify(known, hasher.Finish());
            ::close(fd);
        }
        if (v.checked && !v.matches)
            verdict = task.existing == ExistingFiles::kUpdate ? ExistingVerdict::kReplace : ExistingVerdict::kFetch;
        else if (v.matches)
            context.table.SetVerified(task.row, VerifiedMark(v.strongest));
    }
    if (verdict == ExistingVerdict::kAlreadyThere) MarkAlreadyThere(context, task.row, local.size);
    return verdict;
}

// The checksums known of the row's file before it is fetched: the listing's, and those of checksum files beside it.
std::vector<Checksum> KnownChecksums(const TransferContext& context, const DownloadTask& task) {
    if (task.verify == VerifyFiles::kOff) return {};
    std::vector<Checksum> known = ParseOwnCloudChecksums(context.table.Checksums(task.row));
    if (context.checksums != nullptr)
        for (Checksum& sum : context.checksums->For(task.row, task.access, context.stopFlag.token()))
            known.push_back(std::move(sum));
    return known;
}

}  // namespace

void MarkAlreadyThere(const TransferContext& context, int32_t row, int64_t size) {
    context.table.SetTextColor(kCompletedTextColor);
    context.table.SetAmount(row, static_cast<uint64_t>(size), true);
    context.table.SetSpeed(row, -1);
    context.table.SetAlreadyThere(row);
}

bool EnsureDirectory(const std::u16string& path, bool create, bool stripName, int* error) {
    std::u16string dir = path;
    if (stripName) {
        const size_t slash = dir.rfind(kSeparator);
        dir = slash == std::u16string::npos ? std::u16string() : dir.substr(0, slash + 1);
    }
    if (dir.empty()) return false;
    if (DirectoryExists(Native(dir))) return true;
    if (!create) return false;
    // Parents first; whether they could be made shows in this directory's
    // creation, but the first one that failed knows why.
    const size_t slash = dir.rfind(kSeparator);
    const std::u16string parent = slash == std::u16string::npos ? std::u16string() : dir.substr(0, slash);
    int parentError = 0;
    if (!parent.empty() && parent != dir) EnsureDirectory(parent, true, true, &parentError);
    if (CreateOneDirectory(Native(dir))) return true;
    const int err = errno;
    if (DirectoryExists(Native(dir))) return true;
    if (error != nullptr) *error = parentError != 0 && err == ENOENT ? parentError : err;
    return false;
}

bool FileExists(const std::u16string& path) { return PathExists(Native(path)); }

bool FailIfHostGaveUp(const TransferContext& context, int32_t row, const std::u16string& address) {
    if (context.hosts == nullptr || !context.hosts->Any()) return false;
    const std::string reason = context.hosts->GaveUp(HostVerdicts::HostOf(Utf16ToUtf8(address)));
    if (reason.empty()) return false;
    context.table.Fail(row, RowFailure::kError, Utf8ToUtf16(reason));
    return true;
}

int DownloadWorker(const TransferContext& context, const DownloadTask& task) {
    if (FailIfHostGaveUp(context, task.row, task.address)) return kWorkerTransferFailed;
    const uint32_t start = TickCount();
    CBindCallback callback(context, task.row, start, task.abandon);
    // After Stop a failed transfer was abandoned, whatever it failed of.
    auto fail = [&](const std::string& reason, bool evenAfterStop = false) {
        if (evenAfterStop || !callback.Abandoned())
            context.table.Fail(task.row, RowFailure::kError, Utf8ToUtf16(reason));
        else
            context.table.Fail(task.row, RowFailure::kStopped);
        return kWorkerTransferFailed;
    };
    context.table.SetState(task.row, kDownloading);

    // The file's own sub-folders, each opened through its parent and never
    // through a symbolic link, so that nothing lands outside the destination.
    // The request asks for the server's name; the file and its folders get names the drive can hold.
    std::vector<std::u16string> parts = PlaceParts(task.relativePath, task.drive);
    const std::u16string name = std::move(parts.back());
    parts.pop_back();
    std::string error;
    bool noDestination = false;
    FolderHandle* folder = FileFolder(task.folder, parts, false, error, noDestination);
    if (folder == nullptr) {
        if (!noDestination) return fail(error);
        // The status names what is missing, the reason why it could not be made.
        context.table.Fail(task.row, RowFailure::kNoFolder, Utf8ToUtf16(error));
        return kWorkerNoFolder;
    }
    context.table.SetTransferring(task.row);
    const std::vector<Checksum> known = KnownChecksums(context, task);
    const ExistingVerdict verdict = JudgeFileThere(context, task, *folder, name, known);
    if (verdict == ExistingVerdict::kAlreadyThere) return kWorkerStored;

    // A file the destination cannot hold fails before anything is fetched.
    if (task.drive == DriveKind::kFat && task.size > kFatLargestFile)
        return fail("too large for this drive (FAT32 holds files up to 4 GiB)");
    if (const uint64_t largest = folder->LargestFile(); task.size > 0 && static_cast<uint64_t>(task.size) > largest)
        return fail("larger than the destination's file system can hold (" + std::to_string(largest) + " bytes)");

    TemporaryFile temp = OpenTemporaryFile(*folder, name, Utf16ToUtf8(task.address));
    // The folder kept open from the last file may have been removed since.
    if (temp.fd < 0 && temp.error == ENOENT &&
        (folder = FileFolder(task.folder, parts, true, error, noDestination)) != nullptr)
        temp = OpenTemporaryFile(*folder, name, Utf16ToUtf8(task.address));
    if (folder == nullptr) return fail(error.empty() ? ErrorText(ENOENT) : error);
    if (temp.fd < 0) return fail(ErrorText(temp.error));
    const bool verifying = task.verify != VerifyFiles::kOff;
    TransferVerifier verifier(temp.fd, known);
    TransferNotes notes(callback, temp, Utf16ToUtf8(task.address), context.hosts,
                        HostVerdicts::HostOf(Utf16ToUtf8(task.address)),
                        task.maxBytesPerSecond > 0 ? context.rate : nullptr, verifying ? &verifier : nullptr);
    DownloadResult result;
    Verification verification;
    bool provenWrong = false;  // its bytes are not the server's, or could not be checked where that is required
    for (int attempt = 0;; ++attempt) {
        int64_t size = task.size;
        {
            // Counted among the running transfers while its bytes come, pauses between tries included.
            const RateShareHeld share(task.maxBytesPerSecond > 0 ? context.rate : nullptr);
            result = Transfer(context, task, temp, callback, notes, size);
        }
        // A file of another size than announced is no finished file.
        const bool sizeKnown = size >= 0 || result.expectedBytes > 0;
        const uint64_t expected = size >= 0 ? static_cast<uint64_t>(size) : result.expectedBytes;
        if (result.ok && sizeKnown && result.bytes != expected) Fail(result, "size differs");
        if (result.tooLarge) Fail(result, "larger than listed");
        if (!result.ok || !verifying) break;
        verification = verifier.Finish(result.bytes, result.checksums);
        if (!verification.checked && task.verify == VerifyFiles::kRequire) {
            Fail(result, kNoChecksumReason);
            provenWrong = true;
            break;
        }
        if (!verification.checked || verification.matches) break;
        // Bytes proven wrong are never continued: the file is fetched whole once more, and a second
        // mismatch is final.
        Fail(result, MismatchReason(verification.failed));
        provenWrong = true;
        if (attempt > 0 || context.stopFlag.IsRaised() || ::ftruncate(temp.fd, 0) != 0) break;
        provenWrong = false;
        temp.resumeFrom = 0;
        temp.validator.clear();
    }
    // A part that stays is ready to be continued; one that holds nothing,
    // or more than the file has, is no part.
    if (!result.ok && (result.tooLarge || provenWrong || FileSize(temp.fd) == 0)) {
        folder->RemoveOwnFile(temp.name, temp.fd);
    } else if (!result.ok) {
        notes.KeepValidator();
    }
    // A claimed file stays held (through a second descriptor) until it has
    // its final name, so that no other transfer takes it for a part of its
    // own; one never claimed no other transfer would take.
    const int hold = temp.claimed ? ::dup(temp.fd) : -1;
    // The server's time where it gives one; else the file keeps the time it arrived.
    const int64_t time = result.fileTime != kUnknownTime ? result.fileTime : task.time;
    if (result.ok && !temp.claimed && time != kUnknownTime) SetFileTime(temp.fd, time);
    if (::close(temp.fd) != 0 && result.ok) Fail(result, ErrorText(errno));
    if (!result.ok) {
        if (hold >= 0) ::close(hold);
        return fail(result.error);
    }
    if (hold >= 0 && time != kUnknownTime) SetFileTime(hold, time);
    // Never replace an existing file but the older version of this one:
    // should every name be taken, the data stays under its temporary name
    // and the row says so.
    std::string moveError;
    std::u16string savedName = name;
    const int replaceError =
        verdict == ExistingVerdict::kReplace ? folder->MoveReplacingFile(temp.name, Native(name)) : EEXIST;
    if (replaceError == EEXIST) {
        moveError = MoveToFreeName(*folder, temp.name, name, savedName, TakesWindowsNames(task.drive));
    } else if (replaceError != 0) {
        moveError = ErrorText(replaceError);
    }
    // A finished file keeps no notes: they name the share it came from.
    if (hold >= 0 && moveError.empty()) ClearFileNotes(hold);
    if (hold >= 0) ::close(hold);
    if (!moveError.empty()) return fail(moveError, true);
    if (savedName != name) {
        const size_t slash = task.relativePath.rfind(kSeparator);
        const std::u16string folderPath =
            slash == std::u16string::npos ? std::u16string() : task.relativePath.substr(0, slash + 1);
        context.table.SetSavedPath(task.row, folderPath + savedName);
    }
    context.table.SetTextColor(kCompletedTextColor);
    if (verification.matches) context.table.SetVerified(task.row, VerifiedMark(verification.strongest));
    const auto elapsedMs = static_cast<uint32_t>(TickCount() - start);
    context.table.SetSpeed(task.row, AverageSpeed(callback.newBytes(), elapsedMs));
    context.table.SetState(task.row, kCompleted);
    return kWorkerStored;
}

}  // namespace quennet
