// Addresses of the storage service, and names from its listings made safe
// to use as file and folder names.
#pragma once

#include <string>

namespace quennet {

// base + "/items/" + resid, with the characters that cannot stand in a URL
// path percent-encoded (non-ASCII as UTF-8). "%21" and other existing
// escapes stay as they are; '/', '?' and '#' are encoded, so an id can
// neither leave its path segment nor start a query.
std::u16string ItemsAddress(const std::u16string& base, const std::u16string& resid);
std::u16string EncodeResid(const std::u16string& resid);

// A name from a listing as one safe path component: separators, NUL and
// other control characters, the bidirectional controls and U+FEFF become
// '_'; "", "." and ".." become "_".
std::u16string SafeName(const std::u16string& name);

}  // namespace quennet
