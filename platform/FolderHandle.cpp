/*
 * Does file work relative to an open directory descriptor, so the work stays in that folder even
 * if its path is renamed meanwhile. Open gives the first handle and OpenSub steps down one
 * component at a time; a handle owns its descriptor until it is destroyed or moved from. The
 * methods that open files return plain descriptors that the caller must close, and the free
 * functions at the end take such descriptors for notes, locking, time and size.
 */
#include "FolderHandle.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#ifdef __linux__
#include <sys/syscall.h>
#endif

namespace quennet {

FolderHandle::~FolderHandle() {
    if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so its destructor closes nothing.
FolderHandle::FolderHandle(FolderHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    // Moving a handle onto itself would otherwise close the descriptor and then keep its dead
    // number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FolderHandle FolderHandle::Open(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) error = ErrorText(errno);
    // After a failed open this wraps -1, so valid() is false.
    return FolderHandle(fd);
}

FolderHandle FolderHandle::OpenSub(const std::string& name, bool create, std::string& error) const {
    // O_NOFOLLOW guards only the last component of a path, so a name with a slash could pass
    // through a link, and ".." would leave the folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        error = "Invalid folder name";
        return FolderHandle();
    }
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(fd_, name.c_str(), flags);
    if (fd >= 0) return FolderHandle(fd);
    // Two workers may make the same folder at once: an existing one is fine.
    if (create && errno == ENOENT) {
        if (::mkdirat(fd_, name.c_str(), 0777) != 0 && errno != EEXIST) {
            error = ErrorText(errno);
            return FolderHandle();
        }
        // This second open decides when another worker was first: its folder opens, but a file or
        // link that took the name fails here.
        fd = ::openat(fd_, name.c_str(), flags);
        if (fd >= 0) return FolderHandle(fd);
    }
    // fstatat may overwrite errno, so the reason of the failed open is saved first. The extra look
    // serves only the message, which names a link as the cause.
    const int err = errno;
    struct stat st;
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        error = "\"" + name + "\" is a symbolic link";
    } else {
        error = ErrorText(err);
    }
    return FolderHandle();
}

int FolderHandle::CreateFileExclusive(const std::string& name) const {
    // O_EXCL makes the check and the creation one step, so of two callers with the same name only
    // one succeeds. The umask narrows 0666.
    return ::openat(fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

int FolderHandle::OpenExistingFile(const std::string& name) const {
    const int fd = ::openat(fd_, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int FolderHandle::MoveNoReplace(const std::string& from, const std::string& to) const {
#if defined(__linux__) && defined(SYS_renameat2)
    constexpr unsigned kNoReplace = 1;  // RENAME_NOREPLACE
    if (::syscall(SYS_renameat2, fd_, from.c_str(), fd_, to.c_str(), kNoReplace) == 0) return 0;
    // These two codes are taken as "not supported here" and lead to the hard link below. Others,
    // such as EEXIST, are final.
    if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
    // File systems without renameat2: a hard link fails when `to` exists.
    if (::linkat(fd_, from.c_str(), fd_, to.c_str(), 0) != 0) return errno;
    ::unlinkat(fd_, from.c_str(), 0);
    return 0;
}

int FolderHandle::MoveReplacingFile(const std::string& from, const std::string& to) const {
    struct stat facts {};
    // With nothing found at `to`, the move must still not replace a file that appears there after
    // this look.
    if (::fstatat(fd_, to.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0) return MoveNoReplace(from, to);
    if (!S_ISREG(facts.st_mode)) return EEXIST;
    // A rename never follows a link put there meanwhile: it would replace the link itself.
    return ::renameat(fd_, from.c_str(), fd_, to.c_str()) == 0 ? 0 : errno;
}

bool FolderHandle::FileFacts(const std::string& name, int64_t& size, int64_t& time) const {
    struct stat facts {};
    if (::fstatat(fd_, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(facts.st_mode)) return false;
    size = static_cast<int64_t>(facts.st_size);
    time = static_cast<int64_t>(facts.st_mtim.tv_sec);
    return true;
}

bool FolderHandle::Names(const std::string& name, int fd) const {
    struct stat named, open;
    // Device and inode number together identify a file, and the inode cannot be reused while `fd`
    // holds it open. Another hard link to the same file also matches.
    return ::fstatat(fd_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

bool FolderHandle::Exists(const std::string& name) const {
    struct stat st;
    return ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool FolderHandle::RemoveOwnFile(const std::string& name, int fd) const {
    return Names(name, fd) && ::unlinkat(fd_, name.c_str(), 0) == 0;
}

void ClearFileNotes(int fd) {
    char names[4096];
    const ssize_t n = ::flistxattr(fd, names, sizeof names);
    // The list holds names that each end in a 0 byte. For "user.a" and "user.quennet.k" n is 22:
    // `at` goes from 0 to 7 to 22. A failed call gives -1 and the loop does not run.
    for (ssize_t at = 0; at < n;) {
        const std::string name(names + at);
        at += static_cast<ssize_t>(name.size()) + 1;
        if (name.rfind("user.quennet.", 0) == 0) ::fremovexattr(fd, name.c_str());
    }
}

bool SetFileNote(int fd, const std::string& key, const std::string& value) {
    return ::fsetxattr(fd, ("user.quennet." + key).c_str(), value.data(), value.size(), 0) == 0;
}

std::string FileNote(int fd, const std::string& key) {
    char value[4096];
    const ssize_t n = ::fgetxattr(fd, ("user.quennet." + key).c_str(), value, sizeof value);
    // A missing note, an empty one and one longer than the buffer all come back empty.
    return n > 0 ? std::string(value, static_cast<size_t>(n)) : std::string();
}

// LOCK_NB returns at once instead of waiting. The lock belongs to the open file, not the process,
// so a second open in the same process is refused too, while a duplicated descriptor shares it.
bool TakeFile(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

bool SetFileTime(int fd, int64_t seconds) {
    // The first entry is the access time, which UTIME_OMIT leaves as it is.
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    return ::futimens(fd, times) == 0;
}

int64_t FileSize(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

std::string ErrorText(int errnoValue) {
    const char* text = std::strerror(errnoValue);
    return text != nullptr ? std::string(text) : "error " + std::to_string(errnoValue);
}

}  // namespace quennet
