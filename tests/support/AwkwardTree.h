// One tree of files whose names trip up URLs, HTML, XML and file systems,
// for every test that lists and downloads a folder from a real server.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quennet::test {

struct TreeFile {
    std::string path;  // '/' between folders; bytes, not always UTF-8
    std::string content;
};

// Names some servers cannot serve at all, to leave out for them.
enum TreeNames : unsigned {
    kAllNames = 0,
    kNoDotNames = 1,      // names starting with '.' ("..x"): nginx never lists them
    kNoNonUtf8Names = 2,  // names that are not UTF-8: node servers cannot open them
    kNoNonAsciiNames = 4,  // paths with bytes past ASCII: weborf's WebDAV writes each as "%ff"
};

// Spaces, '#', '%' (also before hex digits: "percent%41.txt", "folder%41/"),
// '?', '&', '+', UTF-8 (é, 日本), "..x", a name that is not UTF-8
// ("caf\xE9.txt"), a folder and a folder in it with such names, and
// "hash#1.txt" at two levels. Contents are bytes of every value; one file is
// a few hundred KB. `leaveOut` is a set of TreeNames.
std::vector<TreeFile> AwkwardTree(unsigned leaveOut = kAllNames);

// Writes the files below root (made if needed), folders 0755 and files 0644
// as Apache's workers need when the test runs as root. "" or why not.
std::string WriteTree(const std::filesystem::path& root, const std::vector<TreeFile>& files);

// True when `shown` (a path a program printed or stored) names `expected`:
// the same bytes, where each run of bytes that is not UTF-8 may instead be
// one or more U+FFFD, or those bytes read as Latin-1 (as rclone and yaws show them).
bool SamePath(const std::string& expected, const std::string& shown);

// How many of `files` lie below `folder` with their contents, at paths that
// SamePath takes for theirs.
size_t FilesFound(const std::filesystem::path& folder, const std::vector<TreeFile>& files);

// The path as Python's os.fsdecode names it, in UTF-8: each byte B that is
// not part of UTF-8 as the lone surrogate U+DC00+B ("\xE9" -> "\xED\xB3\xA9").
std::string SurrogateEscaped(const std::string& path);

// The bytes with control characters (but line ends and tabs) and bytes that
// are not UTF-8 as \xNN, for messages.
std::string Printable(const std::string& bytes);

}  // namespace quennet::test
