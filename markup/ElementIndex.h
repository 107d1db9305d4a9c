// The element index: one fixed-size record per element, in segments of
// 65,536 records so that growing never moves more than one segment.
#pragma once

#include <cstdint>
#include <memory>

namespace quennet {

// Bits of ElementRecord::levelFlags above the 16-bit nesting level.
enum ElementFlag : uint32_t {
    kFirstChild = 0x80000,   // first child of its parent; prevSibling names the last child
    kUnended = 0x100000,     // no end tag was found
    kErrorInside = 0x200000, // a lone end tag or a syntax error met while innermost
    kIllFormed = 0x800000,   // slot 0 only: the parse met an error
};

constexpr uint32_t kLevelMask = 0xFFFF;
constexpr uint32_t kStartTagLengthMask = 0x3FFFFF;  // bits 0-21 of tagLengths
constexpr uint32_t kMaxStartTagLength = kStartTagLengthMask;
constexpr uint32_t kMaxEndTagLength = 0x3FF;        // bits 22-31 of tagLengths
constexpr int kEndTagLengthShift = 22;

struct ElementRecord {
    int32_t start;        // offset of the '<' of the start tag
    int32_t length;       // start tag '<' to end tag '>', both included
    uint32_t tagLengths;  // bits 0-21 start tag length, bits 22-31 end tag length
    uint32_t levelFlags;  // bits 0-15 level, flag bits above
    int32_t parent;
    int32_t firstChild;
    int32_t nextSibling;
    int32_t prevSibling;  // on the first child: the last child of the list

    uint32_t startTagLength() const { return tagLengths & kStartTagLengthMask; }
    uint32_t endTagLength() const { return tagLengths >> kEndTagLengthShift; }
    void setTagLengths(uint32_t startTag, uint32_t endTag) {
        tagLengths = (startTag & kStartTagLengthMask) | (endTag << kEndTagLengthShift);
    }
    uint32_t level() const { return levelFlags & kLevelMask; }
    bool has(uint32_t flag) const { return (levelFlags & flag) != 0; }
    void set(uint32_t flag) { levelFlags |= flag; }
    void clear(uint32_t flag) { levelFlags &= ~flag; }
};
static_assert(sizeof(ElementRecord) == 32, "an element record is eight 32-bit words");

constexpr int kSegmentShift = 16;
constexpr int32_t kSegmentSlots = 1 << kSegmentShift;  // 65,536
constexpr int32_t kSegmentMask = kSegmentSlots - 1;

struct ElementIndex {
    std::unique_ptr<std::unique_ptr<ElementRecord[]>[]> segments;
    int32_t slotCount = 0;
    int32_t segmentCapacity = 0;
    // Records allocated in the last segment: at least its share of slotCount.
    // A segment is given room for four times what is wanted of it (up to
    // whole) and every later one is allocated whole, so few records are ever
    // copied however often slotCount moves.
    int32_t lastSegmentRecords = 0;

    ElementRecord& operator[](int32_t slot) { return segments[slot >> kSegmentShift][slot & kSegmentMask]; }
    const ElementRecord& operator[](int32_t slot) const {
        return segments[slot >> kSegmentShift][slot & kSegmentMask];
    }
};

// Grows the index towards `wanted` slots, by at most one new segment per call.
void GrowIndex(ElementIndex& index, int32_t wanted);
// Frees every segment and the segment table.
void ReleaseIndex(ElementIndex& index);

}  // namespace quennet
