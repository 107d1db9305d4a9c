// What every folder source's reader must give, whatever the answer held:
// plain names, addresses directly below the listed folder on its origin,
// no folder that is the listed one or its parent, no negative size.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "FolderSource.h"
#include "Utf8.h"
#include "WebAddress.h"

namespace quennet::fuzz {

inline void CheckEntry(bool condition, const char* what, const FolderEntry& entry) {
    if (!condition) {
        std::fprintf(stderr, "property broken: %s: name [%s] address [%s]\n", what, Utf16ToUtf8(entry.name).c_str(),
                     Utf16ToUtf8(entry.address).c_str());
        std::abort();
    }
}

// `room` is what the fetcher was told it could take (a source reads one more).
inline void CheckEntries(const WebAddress& folder, const std::vector<FolderEntry>& entries, size_t room) {
    CheckEntry(entries.size() <= room + 1, "more entries than there was room for", FolderEntry());
    WebAddress parent = folder;
    if (parent.segments.size() >= 2) {
        parent.segments.pop_back();
        parent.segments.back().clear();
    }
    for (const FolderEntry& entry : entries) {
        CheckEntry(!entry.name.empty(), "an empty name", entry);
        CheckEntry(entry.name.find(u'/') == std::u16string::npos, "a name with a slash", entry);
        CheckEntry(entry.size == kUnknownSize || entry.size >= 0, "a negative size", entry);
        WebAddress address;
        CheckEntry(ParseWebAddress(Utf16ToUtf8(entry.address), address), "an address that does not parse", entry);
        CheckEntry(address.Origin() == folder.Origin(), "an address on another origin", entry);
        EntryReference reference;
        CheckEntry(EntryBelow(folder, address, reference), "an address not directly below the folder", entry);
        const bool isFolder = entry.kind == EntryKind::kFolder;
        CheckEntry(address.IsFolder() == isFolder, "a folder address without its slash, or a file's with one", entry);
        if (isFolder) {
            CheckEntry(!SameFolder(folder, address), "the listed folder as its own entry", entry);
            CheckEntry(!SameFolder(parent, address), "the parent folder as an entry", entry);
        }
    }
}

}  // namespace quennet::fuzz
