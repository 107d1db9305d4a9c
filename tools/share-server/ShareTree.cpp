/*
 * Turns a directory tree into resource ids and XML listings. An id is a hash of a path relative to
 * the root, so it cannot be turned back into a path; a map from id to path, filled by a scan, does
 * that. A lookup that misses rescans the tree once, and a hit is still checked against the file
 * system before it is handed out. Listings read the folder afresh instead of using the map, but
 * compute ids from the same relative paths, so a client can follow them. The mutex guards the map;
 * the root stays as constructed.
 */
#include "ShareTree.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <vector>

namespace fs = std::filesystem;

namespace share {
namespace {

uint64_t Fnv1a(const std::string& s, uint64_t seed) {
    uint64_t h = seed;
    for (unsigned char c : s) h = (h ^ c) * 0x100000001B3ULL;
    return h;
}

// A stable id for a path below the root; always holds a '!'.
std::string ResidOf(const std::string& relative) {
    // 16 hex digits, '!', at most three decimal digits and the terminator make 21 bytes, so 40
    // holds any id.
    char id[40];
    std::snprintf(id, sizeof id, "%016" PRIX64 "!%u", Fnv1a(relative, 0xCBF29CE484222325ULL),
                  static_cast<unsigned>(Fnv1a(relative, 0x84222325ULL) % 1000));
    return id;
}

bool IsPhoto(const fs::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* e : {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".tif", ".tiff", ".webp", ".heic"})
        if (ext == e) return true;
    return false;
}

std::string IsoTime(const fs::path& p) {
    std::error_code ec;
    const auto t = fs::last_write_time(p, ec);
    if (ec) return "";
    // The file clock may count from another epoch than the system clock, so the file's age against
    // the one is applied to the present time of the other.
    const auto sys = std::chrono::time_point_cast<std::chrono::seconds>(
        t - fs::file_time_type::clock::now() + std::chrono::system_clock::now());
    const std::time_t tt = std::chrono::system_clock::to_time_t(sys);
    char buf[32];
    std::tm tm{};
    gmtime_r(&tt, &tm);
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace

std::string XmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

bool IsCleanName(const std::string& name) {
    for (size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F) return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte gives the length; 0x80 to 0xC1 cannot start a character. For C3 A9 the
        // length is 2, the mask 0x7F >> 2 leaves 3 from the lead, and (3 << 6) | 0x29 gives
        // U+00E9.
        const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (length == 0 || c > 0xF4 || i + length > name.size()) return false;
        uint32_t cp = c & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(name[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp <= 0x9F))
            return false;
        i += length;
    }
    return true;
}

ShareTree::ShareTree(fs::path root) : root_(std::move(root)) {
    std::lock_guard<std::mutex> lock(mutex_);
    RescanLocked();
}

std::string ShareTree::TopResid() const { return ResidOf(""); }

std::string ShareTree::Relative(const fs::path& p) const {
    const std::string r = p.lexically_relative(root_).generic_string();
    // The root itself comes out as ".", but its id is made from the empty string, as in TopResid()
    // and RescanLocked().
    return r == "." ? std::string() : r;
}

bool ShareTree::InsideRoot(const fs::path& path) const {
    std::error_code ec;
    // Links are resolved first, since a purely textual comparison would accept a link that points
    // elsewhere. With root /srv/a, a target /srv/ab becomes "../ab" and is refused. A path that no
    // longer exists fails here too.
    const fs::path real = fs::canonical(path, ec);
    if (ec) return false;
    const std::string r = real.lexically_relative(root_).generic_string();
    return !r.empty() && r != ".." && r.rfind("../", 0) != 0;
}

bool ShareTree::Find(const std::string& resid, fs::path& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = paths_.find(resid);
    if (it == paths_.end()) {  // the tree may have changed
        RescanLocked();
        it = paths_.find(resid);
        if (it == paths_.end()) return false;
    }
    // The path is written before the check, so a caller may use it only when the result is true.
    path = it->second;
    return InsideRoot(path);
}

// The caller must hold mutex_, as the map is emptied and refilled in place.
void ShareTree::RescanLocked() {
    paths_.clear();
    paths_[ResidOf("")] = root_;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!IsCleanName(it->path().filename().string())) {
            // Without this the scan would go on into the refused folder and give ids to what lies
            // below it.
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        paths_[ResidOf(Relative(it->path()))] = it->path();
    }
}

std::string ShareTree::Listing(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (IsCleanName(e.path().filename().string()) && InsideRoot(e.path())) entries.push_back(e);
    // Directory iteration has no defined order; sorting keeps the listing the same from one
    // request to the next.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Folder>\n";
    xml += "  <ResourceID>" + XmlEscape(ResidOf(Relative(folder))) + "</ResourceID>\n";
    xml += "  <RelationshipName>" + XmlEscape(folder.filename().string()) + "</RelationshipName>\n";
    xml += "  <Items>\n";
    for (const auto& e : entries) {
        std::error_code sizeError;
        const bool isFolder = e.is_directory(sizeError);
        // Sockets, pipes, devices and dangling links are neither folders nor regular files and get
        // no item.
        if (!isFolder && !e.is_regular_file(sizeError)) continue;
        const char* kind = isFolder ? "Folder" : IsPhoto(e.path()) ? "Photo" : "Document";
        xml += std::string("    <") + kind + ">\n";
        xml += "      <ResourceID>" + XmlEscape(ResidOf(Relative(e.path()))) + "</ResourceID>\n";
        xml += "      <RelationshipName>" + XmlEscape(e.path().filename().string()) + "</RelationshipName>\n";
        xml += std::string("      <ItemType>") + kind + "</ItemType>\n";
        if (!isFolder) xml += "      <Size>" + std::to_string(e.file_size(sizeError)) + "</Size>\n";
        xml += "      <DateModified>" + IsoTime(e.path()) + "</DateModified>\n";
        xml += std::string("    </") + kind + ">\n";
    }
    xml += "  </Items>\n</Folder>\n";
    return xml;
}

}  // namespace share
