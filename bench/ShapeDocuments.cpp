/*
 * Produces benchmark documents by shape name. A dispatcher picks the generator, and the ones here
 * append whole units (a file, a chain, a row, a paragraph) until the text reaches the wanted size,
 * then close the root element. The size is tested before a unit is added, so no unit is cut short.
 * Content comes from loop counters or from installed files, and an empty string tells the caller
 * that there is no document.
 */
#include "ShapeDocuments.h"

#include <fstream>
#include <iterator>

#include "ListingDocument.h"

namespace quennet {
namespace bench {

const char* const kMixFiles[] = {
    "/usr/share/xml/iso-codes/iso_639-3.xml",   "/usr/share/xml/iso-codes/iso_3166-2.xml",
    "/usr/share/X11/xkb/rules/evdev.xml",       "/usr/share/xml/iso-codes/iso_639-2.xml",
    "/usr/share/xml/iso-codes/iso_3166-1.xml",  "/usr/share/xml/iso-codes/iso_4217.xml",
    "/usr/share/xml/iso-codes/iso_15924.xml",   "/usr/share/dbus-1/interfaces/org.freedesktop.PackageKit.xml",
};
// The header declares the array without a length, so code elsewhere cannot apply sizeof to it and
// needs this count.
const size_t kMixFileCount = sizeof kMixFiles / sizeof *kMixFiles;
const char* const kMultilingualFile = "/usr/share/mime/packages/freedesktop.org.xml";

namespace {

// A file that cannot be opened gives an empty string, because the iterator starts out at the end;
// Mix takes that as missing.
std::string ReadWhole(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The file's content without its XML declaration and document type (whose
// internal subset may hold '>'), so that files can sit side by side under
// one root.
std::string Body(const std::string& file) {
    size_t from = 0;
    if (file.compare(0, 5, "<?xml") == 0) from = file.find("?>") + 2;
    const size_t doctype = file.find("<!DOCTYPE", from);
    if (doctype != std::string::npos) {
        const size_t close = file.find('>', doctype);
        const size_t subset = file.find('[', doctype);
        // A '[' before the first '>' opens an internal subset, so the cut runs past "]>" instead.
        // With '[' at 12, a '>' at 28 inside the subset and "]>" at 29, the rest starts at 31. A
        // '[' after the first '>' is ordinary content.
        const size_t end = subset != std::string::npos && subset < close ? file.find("]>", subset) + 2 : close + 1;
        return file.substr(from, doctype - from) + file.substr(end);
    }
    return file.substr(from);
}

std::string Mix(size_t targetBytes) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<mix>\n";
    for (size_t k = 0; out.size() < targetBytes; ++k) {
        const std::string file = ReadWhole(kMixFiles[k % kMixFileCount]);
        // If none of the files existed, the text would not grow and the loop would not end.
        if (file.empty()) return std::string();
        out += Body(file);
    }
    return out + "</mix>\n";
}

// Chains of 200 nested elements, each with a few words before its child.
std::string Nested(size_t targetBytes) {
    std::string out = "<?xml version=\"1.0\"?>\n<doc>";
    const char* const words[] = {"alpha", "beta", "gamma", "delta"};
    for (unsigned chain = 0; out.size() < targetBytes; ++chain) {
        for (unsigned d = 0; d < 200; ++d) {
            out += "<div>";
            out += words[(chain + d) % 4];
            out += ' ';
            out += std::to_string(d);
        }
        // Closing the whole chain here brings the depth back to the root, so a larger target adds
        // chains, not depth.
        for (unsigned d = 0; d < 200; ++d) out += "</div>";
        out += '\n';
    }
    return out + "</doc>\n";
}

// Empty elements with nine attributes each, one a line.
std::string Attributes(size_t targetBytes) {
    std::string out = "<?xml version=\"1.0\"?>\n<table>\n";
    for (unsigned row = 0; out.size() < targetBytes; ++row) {
        const std::string n = std::to_string(row);
        // Row 13 gives kind "file", size 2947 (102947 % 100000), user13, day 5 and tag t3. The day
        // stays within 1 to 9, which the fixed "0" before it needs.
        out += "  <row id=\"" + n + "\" name=\"item" + n + "\" kind=\"" + (row % 3 ? "file" : "folder") +
               "\" size=\"" + std::to_string(row * 7919 % 100000) + "\" owner=\"user" + std::to_string(row % 17) +
               "\" created=\"2024-01-0" + std::to_string(1 + row % 9) + "\" read='yes' write='no' tag=\"t" +
               std::to_string(row % 5) + "\"/>\n";
    }
    return out + "</table>\n";
}

// Paragraphs where every few words hold an entity or character reference.
std::string Entities(size_t targetBytes) {
    std::string out = "<?xml version=\"1.0\"?>\n<text>\n";
    const char* const pieces[] = {"Tom &amp; Jerry", "&lt;b&gt;bold&lt;/b&gt;", "caf&#233;", "&quot;quoted&quot;",
                                  "gar&#xE7;on", "it&apos;s", "a &gt; b", "plain words here"};
    for (unsigned p = 0; out.size() < targetBytes; ++p) {
        out += "  <p>";
        for (unsigned k = 0; k < 12; ++k) {
            if (k) out += ' ';
            // The step of 3 shares no factor with 8, so a paragraph goes through all eight pieces
            // before repeating: p = 0 picks 0, 3, 6, 1, 4, 7, 2, 5, then 0, 3, 6, 1.
            out += pieces[(p + k * 3) % 8];
        }
        out += "</p>\n";
    }
    return out + "</text>\n";
}

}  // namespace

std::string MakeShapeDocument(std::string_view shape, size_t targetBytes) {
    if (shape == "listing") return MakeListingDocument(targetBytes);
    if (shape == "mix") return Mix(targetBytes);
    if (shape == "nested") return Nested(targetBytes);
    if (shape == "attributes") return Attributes(targetBytes);
    if (shape == "entities") return Entities(targetBytes);
    if (shape == "multilingual") return ReadWhole(kMultilingualFile);
    return std::string();
}

}  // namespace bench
}  // namespace quennet
