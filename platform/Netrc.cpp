/*
 * Finds the login and password for a host in the .netrc file of the user's home folder. The
 * NetrcCredentials that takes only a host locates the file, keeps its text in a cache shared by
 * all threads, and hands a copy to the other one, which reads it through Words. The first entry
 * that fits wins, so a "default" placed before a "machine" entry hides it.
 */
#include "Netrc.h"

#include <pwd.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

namespace quennet {
namespace {

// Text beyond the first 1048576 bytes is not read.
constexpr size_t kLargestNetrc = 1 << 20;

// The words of a netrc file: blanks between them, "..." with backslash
// escapes for a word with blanks, '#' to the end of the line a comment.
class Words {
public:
    // Only a reference is kept, so the text must outlive this object.
    explicit Words(const std::string& text) : text_(text) {}

    bool Next(std::string& word) {
        word.clear();
        for (;;) {
            while (at_ < text_.size() && IsBlank(text_[at_])) ++at_;
            if (at_ >= text_.size()) return false;
            // '#' counts only where a word would start: pa#ss stays one word.
            if (text_[at_] != '#') break;
            SkipLine();
        }
        if (text_[at_] == '"') {
            for (++at_; at_ < text_.size() && text_[at_] != '"'; ++at_) {
                char c = text_[at_];
                if (c == '\\' && at_ + 1 < text_.size()) {
                    c = text_[++at_];
                    // Any other escaped character stands for itself, so "a\"b c" gives a"b c.
                    c = c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
                }
                word.push_back(c);
            }
            // Without a closing quote this goes one past the end, which the bounds checks here and
            // in SkipLine allow for.
            ++at_;
            return true;
        }
        while (at_ < text_.size() && !IsBlank(text_[at_])) word.push_back(text_[at_++]);
        return true;
    }
    // A macro's body runs to the next empty line.
    void SkipMacro() {
        // Drops the rest of the macdef line, with the macro's name, before looking for the empty
        // line.
        SkipLine();
        while (at_ < text_.size() && text_[at_] != '\n') SkipLine();
    }

private:
    static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    void SkipLine() {
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;
        if (at_ < text_.size()) ++at_;
    }

    const std::string& text_;
    size_t at_ = 0;
};

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0) return home;
    if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr) return user->pw_dir;
    return {};
}

}  // namespace

bool NetrcCredentials(const std::string& text, const std::string& host, std::string& login, std::string& password) {
    Words words(text);
    std::string word;
    bool inEntry = false, found = false;
    while (words.Next(word)) {
        if (word == "machine" || word == "default") {
            if (found) break;  // the entry wanted has ended
            std::string name;
            inEntry = word == "default" || (words.Next(name) && strcasecmp(name.c_str(), host.c_str()) == 0);
            found = inEntry;
            if (inEntry) login.clear(), password.clear();
        } else if (word == "login" || word == "password" || word == "account") {
            // The value is read even in entries for other hosts; otherwise a password spelled
            // "machine" would start a new entry.
            std::string value;
            if (!words.Next(value)) break;
            if (inEntry && word == "login") login = value;
            if (inEntry && word == "password") password = value;
        } else if (word == "macdef") {
            words.SkipMacro();
        }
    }
    // One of the two is enough, and the other is then empty. An entry with neither gives false,
    // with both strings already cleared.
    return found && (!login.empty() || !password.empty());
}

bool NetrcCredentials(const std::string& host, std::string& login, std::string& password) {
    const std::string home = HomeFolder();
    if (home.empty() || host.empty()) return false;
    // Every request asks: the file is read again only when it changed.
    struct Cached {
        std::string path;
        struct stat seen {};
        std::string text;
    };
    static std::mutex mutex;
    static Cached cached;
    const std::string path = home + "/.netrc";
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0) return false;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Inode and device reveal a file swapped in by a rename, even with equal size and time.
        const bool same = cached.path == path && cached.seen.st_ino == now.st_ino && cached.seen.st_dev == now.st_dev &&
                          cached.seen.st_size == now.st_size && cached.seen.st_mtim.tv_sec == now.st_mtim.tv_sec &&
                          cached.seen.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
        if (!same) {
            std::ifstream in(path, std::ios::binary);
            if (!in) return false;
            cached.text.assign(kLargestNetrc, '\0');
            in.read(&cached.text[0], static_cast<std::streamsize>(cached.text.size()));
            cached.text.resize(static_cast<size_t>(in.gcount()));
            cached.path = path;
            // These facts were taken before the read, so a later change to the file differs from
            // them and causes a new read.
            cached.seen = now;
        }
        // The copy lets the parsing run without the lock while another thread may refill the
        // cache.
        text = cached.text;
    }
    return NetrcCredentials(text, host, login, password);
}

}  // namespace quennet
