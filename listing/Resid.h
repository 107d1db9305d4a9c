// Reducing what the user typed (a bare resid or a browser address) to the
// folder's resource id.
#pragma once

#include <string>

namespace quennet {

// The resource id the text holds, or an empty string when it holds none.
std::u16string ExtractResid(const std::u16string& text);

// Whether the text may be meant as a resid or a storage-service address: it
// holds the marker ('!' or "%21") or an "id=" parameter.
bool MayNameResid(const std::u16string& text);

}  // namespace quennet
