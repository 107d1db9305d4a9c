// A local directory tree seen as a shared folder: stable resource ids for
// its folders and files, and each folder's listing document.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace share {

class ShareTree {
public:
    // `root` must be canonical (no links, absolute).
    explicit ShareTree(std::filesystem::path root);

    std::string TopResid() const;
    // The path of an id. Only what resolves below the root is found: a link
    // inside the tree that leads elsewhere is not served.
    bool Find(const std::string& resid, std::filesystem::path& path);
    // The XML listing of a folder: its documents, photos and sub-folders,
    // sorted by name. Entries whose names are not clean UTF-8 text, and
    // links that lead out of the tree, are left out.
    std::string Listing(const std::filesystem::path& folder);

private:
    void RescanLocked();
    bool InsideRoot(const std::filesystem::path& path) const;
    std::string Relative(const std::filesystem::path& path) const;

    std::filesystem::path root_;
    std::mutex mutex_;
    std::map<std::string, std::filesystem::path> paths_;
};

// Text with &, <, > and " written as references, for XML and HTML alike.
std::string XmlEscape(const std::string& text);

// True for names that can stand in a listing as they are: valid UTF-8
// without control characters.
bool IsCleanName(const std::string& name);

}  // namespace share
