/*
 * Adds up how many bytes a range of rows still needs and sets the sum against the room on the
 * destination's drive. BytesStillToFetch goes by each row's state, listed size and what already
 * lies in the destination; CheckRoom pairs its sum with the free space; NoRoomQuestion words the
 * outcome for the user. They share no state: each step takes the figures of the one before.
 */
#include "FreeSpace.h"

#include "Drives.h"
#include "Progress.h"
#include "Utf8.h"

namespace quennet {

uint64_t BytesStillToFetch(const ItemTable& table, int32_t from, int32_t to, const std::u16string& destination,
                           ExistingFiles existing) {
    LocalFileFinder finder(destination, DriveKindOf(Utf16ToUtf8(destination)));
    uint64_t needed = 0;
    for (int32_t row = from; row < to; ++row) {
        const uint8_t state = table.State(row);
        const int64_t size = table.Size(row);
        // Unknown and zero sizes both end here, so the casts to unsigned below only ever see
        // positive sizes.
        if (size <= 0 || state == kCompleted || state == kNoEntry) continue;
        const auto listed = static_cast<uint64_t>(size);
        // A running transfer's bytes so far are on the disk already.
        if (state == kDownloading || state == kCancelled) {
            const uint64_t done = table.BytesDone(row);
            // Guards the unsigned subtraction: a row with 120 bytes done of a listed 100 adds 0
            // instead of wrapping round to a huge sum.
            needed += done < listed ? listed - done : 0;
            continue;
        }
        // Asked only after the running rows, so a transfer on its way counts even without a tick.
        if (!table.Ticked(row)) continue;
        const std::u16string path = table.RelativePath(row);
        if (existing != ExistingFiles::kNumberedCopy) {
            const LocalFile there = finder.Find(path);
            if (JudgeExisting(existing, there, ServerFile{size, table.Time(row)}, false) ==
                ExistingVerdict::kAlreadyThere)
                continue;
        }
        const LocalFile part = finder.FindPart(path);
        const uint64_t kept = part.exists && part.size > 0 ? static_cast<uint64_t>(part.size) : 0;
        needed += kept < listed ? listed - kept : 0;
    }
    return needed;
}

RoomCheck CheckRoom(uint64_t needed, const std::u16string& destination) {
    RoomCheck room;
    room.needed = needed;
    room.known = FreeSpaceOf(Utf16ToUtf8(destination), room.free);
    return room;
}

std::u16string NoRoomQuestion(const RoomCheck& room, const Translator& translate, std::u16string_view decimalPoint) {
    std::u16string text =
        translate(u"The files still to download need %1, but the destination folder has only %2 free. Start anyway?");
    for (const auto& [marker, value] : {std::pair<std::u16string, std::u16string>{u"%1", FormatSize(room.needed, decimalPoint)},
                                        std::pair<std::u16string, std::u16string>{u"%2", FormatSize(room.free, decimalPoint)}}) {
        // A translation that lacks a marker simply goes without that figure.
        const size_t at = text.find(marker);
        if (at != std::u16string::npos) text.replace(at, marker.size(), value);
    }
    return text;
}

}  // namespace quennet
