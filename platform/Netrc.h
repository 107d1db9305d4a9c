// The user's ~/.netrc, read as curl reads it. Its entry for a host is looked
// up here rather than by curl: curl would also hand a redirect's target the
// entry of another host, port or scheme, while credentials given by us stay
// with the origin they were given for.
#pragma once

#include <string>

namespace quennet {

// The login and password of the first "machine" entry named `host` (letter
// case aside), else of the "default" entry. False when there is no file or
// no such entry, or it names neither.
bool NetrcCredentials(const std::string& host, std::string& login, std::string& password);

// The same from the text of a netrc file.
bool NetrcCredentials(const std::string& text, const std::string& host, std::string& login, std::string& password);

}  // namespace quennet
