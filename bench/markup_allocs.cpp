// Counts the heap allocations of one SetText + parse of the 64 MiB listing
// document, and sizes the element index it built.
//
//   markup_allocs [MIB]
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "ListingDocument.h"
#include "Utf8.h"
#include "XmlDocument.h"

namespace {

// Single-threaded program: plain counters are enough.
size_t allocationCount = 0;
size_t allocatedBytes = 0;

// Both totals grow before malloc runs, so a request that then fails is still counted. A zero size
// adds 0 bytes but asks malloc for 1, since malloc(0) may return null and would look like a
// failure here.
void* Allocate(size_t size) {
    ++allocationCount;
    allocatedBytes += size;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

// A snapshot of the two running totals. Frees never lower them, so Since gives all the memory
// requested in between, not what is live or the peak: 100 bytes allocated, freed and allocated
// again count as 2 allocations and 200 bytes.
struct Window {
    size_t count;
    size_t bytes;
    static Window Now() { return {allocationCount, allocatedBytes}; }
    Window Since() const { return {allocationCount - count, allocatedBytes - bytes}; }
};

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
// Counts for itself instead of calling Allocate, whose bad_alloc would end the program when it
// left a noexcept function. Failure is returned as null.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    ++allocationCount;
    allocatedBytes += size;
    return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// Plain free matches because the replaced forms of new above all take their memory from malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
    const size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const std::string utf8 = quennet::bench::MakeListingDocument(mebibytes * quennet::bench::kMiB);
    const std::u16string utf16 = quennet::Utf8ToUtf16(utf8);
    // Each SetText below is given its own string to move from. Both copies are made before the
    // first window opens, so their allocations stay out of the counts.
    std::u16string first = utf16, second = utf16;
    quennet::CXmlDocument doc;

    Window w = Window::Now();
    const bool ok = doc.SetText(std::move(first));
    const Window parse = w.Since();

    // One used slot is not an element: a next free slot of 5 means 4 elements.
    const int32_t elements = doc.nextFreeSlot() - 1;
    const quennet::ElementIndex& index = doc.index();
    // Sized by capacity, so slots and segment pointers not yet in use count too.
    const size_t indexBytes = static_cast<size_t>(index.slotCount) * sizeof(quennet::ElementRecord) +
                              static_cast<size_t>(index.segmentCapacity) * sizeof(void*);

    // From here the document already holds a text and an index, so these two windows show what a
    // repeat costs compared with the new document.
    w = Window::Now();
    doc.ParseDocument();
    const Window reparse = w.Since();
    w = Window::Now();
    doc.SetText(std::move(second));
    const Window again = w.Since();

    std::printf("document: %zu bytes UTF-8, %zu UTF-16 units, %d elements, well-formed %s\n", utf8.size(),
                utf16.size(), elements, ok ? "yes" : "no");
    std::printf("SetText + parse (new document): %zu allocations, %zu bytes\n", parse.count, parse.bytes);
    std::printf("ParseDocument again (same text): %zu allocations, %zu bytes\n", reparse.count, reparse.bytes);
    std::printf("SetText again (same size text): %zu allocations, %zu bytes\n", again.count, again.bytes);
    std::printf("index: %d slots (%d used), %d segment pointers, %zu bytes, %.1f bytes/element\n",
                index.slotCount, doc.nextFreeSlot(), index.segmentCapacity, indexBytes,
                static_cast<double>(indexBytes) / elements);
    std::printf("index bytes per UTF-8 byte of the document: %.3f\n",
                static_cast<double>(indexBytes) / static_cast<double>(utf8.size()));
    // The exit status follows the first SetText.
    return ok ? 0 : 1;
}
