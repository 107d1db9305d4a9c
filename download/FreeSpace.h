// Start's look at the destination's room: the listed bytes the ticked rows
// still need against the free space, so that a run that cannot fit says so
// before it begins instead of failing at "No space left on device".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ExistingFiles.h"
#include "ItemTable.h"
#include "UiSeams.h"

namespace quennet {

struct RoomCheck {
    uint64_t needed = 0;  // the listed bytes still to fetch
    uint64_t free = 0;    // the destination's free space
    bool known = false;   // whether the free space could be told
    bool Fits() const { return !known || needed <= free; }
};

// The bytes still to fetch of the ticked rows in [from, to) that are not
// completed: a running row's rest, a waiting one's listed size less the part
// an earlier transfer left (its .tmp); nothing for a file already there that
// `existing` leaves alone, nor for a row of unknown size.
uint64_t BytesStillToFetch(const ItemTable& table, int32_t from, int32_t to, const std::u16string& destination,
                           ExistingFiles existing);

// `needed` against the free space of `destination`.
RoomCheck CheckRoom(uint64_t needed, const std::u16string& destination);

// The question the window asks where the files do not fit, both figures in it.
std::u16string NoRoomQuestion(const RoomCheck& room, const Translator& translate,
                              std::u16string_view decimalPoint = u".");

}  // namespace quennet
