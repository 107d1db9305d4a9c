// An open folder, and the files below it reached through it. Everything a
// download writes below its destination goes through such handles, so that
// a symbolic link placed inside the destination cannot lead a file elsewhere,
// and no existing file is ever truncated, replaced or removed. Names are
// single path components in UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace quennet {

class FolderHandle {
public:
    FolderHandle() = default;
    ~FolderHandle();
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Opens a folder by path. The path may pass through symbolic links: the
    // destination is the user's choice. On failure `error` holds the reason.
    static FolderHandle Open(const std::string& path, std::string& error);

    // Opens the sub-folder `name`, making it first when `create` is set and
    // it is missing. Never through a symbolic link.
    FolderHandle OpenSub(const std::string& name, bool create, std::string& error) const;

    // Creates the file `name`, which must not exist yet, and returns its
    // descriptor open for reading and writing; -1 with errno set otherwise.
    int CreateFileExclusive(const std::string& name) const;

    // Opens an existing regular file for reading and writing, never through
    // a symbolic link; -1 otherwise.
    int OpenExistingFile(const std::string& name) const;

    // Renames `from` to `to` in this folder, never replacing anything at
    // `to`. 0 on success, else the errno value (EEXIST when `to` is taken).
    int MoveNoReplace(const std::string& from, const std::string& to) const;

    // Renames `from` to `to` in this folder, replacing the regular file at
    // `to` in one step (readers see the old file or the new, never a part).
    // Anything else at `to` stays: EEXIST then. 0 on success, else errno.
    int MoveReplacingFile(const std::string& from, const std::string& to) const;

    // The size and last change (seconds since 1970) of the regular file
    // `name` here, not through a symbolic link; false for anything else.
    bool FileFacts(const std::string& name, int64_t& size, int64_t& time) const;

    // True when `name` here is the file open as `fd` (it was not renamed or
    // replaced since it was opened).
    bool Names(const std::string& name, int fd) const;

    // True when anything of that name exists here (a dangling link too).
    bool Exists(const std::string& name) const;

    // The largest file this folder's file system can hold (4 GiB - 1 on
    // FAT); UINT64_MAX where no limit is known. Asked once for the handle.
    uint64_t LargestFile() const;

    // Removes `name` only while it is still the file open as `fd`: a file
    // this program made and holds, never another that took its name.
    bool RemoveOwnFile(const std::string& name, int fd) const;

private:
    explicit FolderHandle(int fd) : fd_(fd) {}
    int fd_ = -1;
    mutable uint64_t largestFile_ = 0;  // 0: not asked yet
};

// Notes kept with an open file in its extended attributes
// ("user.quennet.<key>"). False, or empty, where the file system keeps none.
bool SetFileNote(int fd, const std::string& key, const std::string& value);
std::string FileNote(int fd, const std::string& key);
// Removes every such note: a finished file keeps nothing of where it came from.
void ClearFileNotes(int fd);

// Takes the open file for this descriptor alone (an advisory lock that
// other transfers, in this process or another, respect); false when another
// holds it. Closing the descriptor gives it up.
bool TakeFile(int fd);

// Gives the open file the last change `seconds` (since 1970); false when it cannot.
bool SetFileTime(int fd, int64_t seconds);

// The size of an open file, or -1.
int64_t FileSize(int fd);

// The message of an errno value, as one line ("No space left on device").
std::string ErrorText(int errnoValue);

}  // namespace quennet
