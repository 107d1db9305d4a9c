/*
 * Opens a regular file by UTF-16 path as a stdio stream, and turns system error codes into UTF-16
 * text. The path is checked, converted and opened as a descriptor, and only once that open file
 * proves regular does it become a FILE. Failures travel in errno, so a caller reads
 * LastSystemError before any other system call and may then pass the code to SystemErrorMessage.
 */
#include "FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Utf8.h"

namespace quennet {
namespace {

// A 0 unit would end the C string early and open a shorter name. D83D DE00 passes as one pair,
// while D83D at the end fails.
bool NamesAFile(std::u16string_view path) {
    for (size_t i = 0; i < path.size(); ++i) {
        const char16_t c = path[i];
        if (c == 0) return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == path.size() || path[i + 1] < 0xDC00 || path[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

// strerror_r comes in a GNU form (returns the text) and an XSI form (fills
// the buffer and returns 0).
[[maybe_unused]] const char* PickMessage(const char* gnuText, const char*) { return gnuText; }
[[maybe_unused]] const char* PickMessage(int xsiResult, const char* buffer) {
    return xsiResult == 0 ? buffer : "";
}

}  // namespace

std::FILE* OpenFileForReading(std::u16string_view path) {
    if (!NamesAFile(path)) {
        errno = EINVAL;
        return nullptr;
    }
    const std::string name = Utf16ToUtf8(path);
    // Non-blocking, so that opening a pipe cannot wait for a writer.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // The descriptor is asked, not the path, so the file checked is the file read.
    struct stat st;
    int error = 0;
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (S_ISDIR(st.st_mode)) {
        error = EISDIR;
    } else if (!S_ISREG(st.st_mode)) {
        error = EINVAL;
    } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        error = errno;
    }
    std::FILE* file = error == 0 ? ::fdopen(fd, "rb") : nullptr;
    if (file == nullptr) {
        // The close below may change errno, so the reason is kept and put back.
        if (error == 0) error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

int LastSystemError() { return errno; }

std::u16string SystemErrorMessage(int code) {
    char buffer[100] = {};
    // The return type of strerror_r selects the matching PickMessage overload.
    const char* text = PickMessage(strerror_r(code, buffer, sizeof buffer), buffer);
    if (text == nullptr) return std::u16string();
    size_t length = std::strcspn(text, "\r\n");
    if (length > sizeof buffer - 1) length = sizeof buffer - 1;
    return Utf8ToUtf16(std::string_view(text, length));
}

}  // namespace quennet
