// Bounds of one listing: a hostile or broken server must not make it run
// forever or fill the memory. One copy goes with the listing to everything
// that fetches for it: the walk, the threads that fetch ahead, the probes
// that choose a source. The defaults lie far beyond any real shared folder.
#pragma once

#include <cstdint>

namespace quennet {

struct ListingLimits {
    int maxDepth = 64;
    int32_t maxFolders = 100000;
    int32_t maxRows = 1000000;
    uint64_t maxListingBytes = 64u << 20;
    long listingFloorSeconds = 30;  // a listing that brings less than 1 KiB in this time fails as too slow
    // Folders whose listings are asked for at once; 1 lists one after the other.
    // Over HTTP/1.1 each needs a connection of its own; once a server answers
    // over HTTP/2, where one connection carries them all, kFoldersAtOnceOverHttp2.
    int foldersAtOnce = 8;
    // Listings that can say what checksums their files have are asked to.
    bool askChecksums = true;
};

constexpr int kFoldersAtOnceOverHttp2 = 64;

}  // namespace quennet
