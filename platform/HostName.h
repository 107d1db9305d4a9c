// Host names as a request needs them: an international name (UTF-8, such
// as "bücher.example") becomes its ASCII form ("xn--bcher-kva.example").
#pragma once

#include <string>
#include <string_view>

namespace quennet {

// The ASCII form of `host` (without port), lower case. False when it is no
// host name a request could go to.
bool AsciiHostName(std::string_view host, std::string& ascii);

// The host of an absolute address as written there (an IPv6 address in its
// brackets) and its port (the scheme's own where none is written). False
// where the address cannot be read or has no such port.
bool UrlHostAndPort(const std::string& url, std::string& host, std::string& port);

}  // namespace quennet
