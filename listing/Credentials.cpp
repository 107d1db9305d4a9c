/*
 * Cuts the user name and password out of a pasted address in one pass over the text, handing back
 * the address without them and the decoded pair separately.
 */
#include "Credentials.h"

#include "Utf8.h"
#include "WebAddress.h"

namespace quennet {

std::u16string SplitUserInfo(const std::u16string& input, Credentials& credentials) {
    // Cleared first, so each early return below leaves nothing from an earlier input behind.
    credentials = Credentials();
    // "scheme://" at the start of the text (after blanks); the authority runs
    // to the first '/', '?' or '#', and the userinfo to its last '@'.
    const size_t start = input.find_first_not_of(u" \t\r\n");
    if (start == std::u16string::npos) return input;
    const size_t colon = input.find(u"://", start);
    if (colon == std::u16string::npos || colon == start) return input;
    for (size_t i = start; i < colon; ++i) {
        const char16_t c = input[i];
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        if (!letter && !(i > start && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'))) return input;
    }
    const size_t authority = colon + 3;
    const size_t end = input.find_first_of(u"/?#", authority);
    const size_t at = input.rfind(u'@', end == std::u16string::npos ? std::u16string::npos : end - 1);
    if (at == std::u16string::npos || at < authority) return input;
    const std::string userInfo = Utf16ToUtf8(input.substr(authority, at - authority));
    // Split at the first colon before decoding: "a%3Ab:c:d" gives user "a:b" and password "c:d".
    const size_t split = userInfo.find(':');
    credentials.user = PercentDecode(userInfo.substr(0, split));
    credentials.password = split == std::string::npos ? std::string() : PercentDecode(userInfo.substr(split + 1));
    credentials.given = true;
    return input.substr(0, authority) + input.substr(at + 1);
}

std::u16string WithoutUserInfo(const std::u16string& input) {
    Credentials ignored;
    return SplitUserInfo(input, ignored);
}

}  // namespace quennet
