/*
 * Turns the references in character data into the characters they stand for, and escapes markup
 * characters for the way back. DecodeReferences walks its input once; at each '&' it gathers a
 * lowered name up to the ';' and hands it to ParseCharacterNumber if it starts with '#', otherwise
 * to LookUpEntity. Both answer with a code point, 0 meaning none, and a '&' without a usable code
 * stays as plain text. The functions share only constant data, so calls need no order.
 */
#include "References.h"

#include <cstdlib>

namespace quennet {
namespace {

// Sizes the name buffers; nine is also the most that the table's single length digit can express.
constexpr int kMaxReferenceName = 9;

inline char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Looks the name up in its bucket: an entry spelled exactly as written first,
// then the first entry whose name matches ignoring case. 0 when there is none.
long LookUpEntity(const char16_t* name, int32_t length) {
    const char16_t* entry = kEntityTable[EntityBucketOf(name, length)];
    long caseless = 0;
    for (; *entry != 0;) {
        const int32_t entryLength = entry[0] - u'0';
        // An entry "60233eacute" reads as length 6, code 233, in decimal.
        const long code = (entry[1] - u'0') * 1000 + (entry[2] - u'0') * 100 + (entry[3] - u'0') * 10 +
                          (entry[4] - u'0');
        const char16_t* entryName = entry + 5;
        if (entryLength == length) {
            bool exact = true, folded = true;
            for (int32_t i = 0; i < length; ++i) {
                exact = exact && entryName[i] == name[i];
                folded = folded && Lower(entryName[i]) == Lower(name[i]);
            }
            if (exact) return code;
            // Keeps the first caseless match but searches on, since an exact spelling may follow
            // in the same bucket.
            if (folded && caseless == 0) caseless = code;
        }
        entry = entryName + entryLength;
    }
    return caseless;
}

// Reads a character reference's number as strtol does: leading white space,
// a sign and (in hexadecimal) a "0x" prefix are accepted.
long ParseCharacterNumber(const char16_t* lowered, int32_t length) {
    char digits[kMaxReferenceName + 1];
    const bool hex = length >= 2 && lowered[1] == u'x';
    const int32_t from = hex ? 2 : 1;
    int32_t n = 0;
    for (int32_t i = from; i < length; ++i) digits[n++] = static_cast<char>(lowered[i]);
    digits[n] = 0;
    // "#x41" arrives here as "41" in base 16 and gives 65; without digits the result is 0, so no
    // reference.
    return std::strtol(digits, nullptr, hex ? 16 : 10);
}

}  // namespace

// Sums lowered units so that all case variants of a name share a bucket: "lt" gives 108 + 116 =
// 224, bucket 94.
int EntityBucketOf(const char16_t* name, int32_t length) {
    uint32_t sum = 0;
    for (int32_t i = 0; i < length; ++i) sum += Lower(name[i]);
    return static_cast<int>(sum % kEntityBuckets);
}

std::u16string DecodeReferences(const char16_t* text, int32_t length) {
    std::u16string out;
    // Enough for the whole result, as no reference is shorter than its replacement.
    out.reserve(static_cast<size_t>(length > 0 ? length : 0));
    for (int32_t i = 0; i < length;) {
        const char16_t c = text[i];
        if (c != u'&') {
            out.push_back(c);
            ++i;
            continue;
        }
        // Collect the lowered name up to the ';'.
        char16_t lowered[kMaxReferenceName];
        int32_t nameLength = 0;
        bool terminated = false;
        for (int32_t j = i + 1; j < length; ++j) {
            const char16_t u = text[j];
            if (u == u';') {
                terminated = true;
                break;
            }
            if (u >= 0x80 || nameLength == kMaxReferenceName) break;
            lowered[nameLength++] = Lower(u);
        }
        long value = 0;
        if (terminated && nameLength > 0 && lowered[0] == u'#') {
            value = ParseCharacterNumber(lowered, nameLength);
        } else if (terminated) {
            // Passes the name as written, not lowered, because case can tell two entities apart.
            value = LookUpEntity(text + i + 1, nameLength);
        }
        if (value <= 0 || value > 0x10FFFF) {
            out.push_back(u'&');  // not a reference: the rest is copied as plain text
            // Steps over the '&' alone, so in "&a&lt;" the second '&' still gets its turn.
            ++i;
            continue;
        }
        if (value < 0x10000) {
            out.push_back(static_cast<char16_t>(value));
        } else {
            // A surrogate pair: 0x1F600 gives 0xD83D and 0xDE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
        }
        // The name plus its '&' and ';'.
        i += nameLength + 2;
    }
    return out;
}

// Existing references are escaped again: "&lt;" becomes "&amp;lt;". The text must not be null.
std::u16string EscapeMarkup(const char16_t* text, bool attributeMode) {
    std::u16string out;
    size_t inputLength = 0;
    while (text[inputLength] != 0) ++inputLength;
    out.reserve(inputLength + inputLength / 10 + 7);
    for (const char16_t* p = text; *p != 0; ++p) {
        switch (*p) {
            case u'<': out += u"&lt;"; break;
            case u'&': out += u"&amp;"; break;
            case u'>': out += u"&gt;"; break;
            case u'"':
                if (attributeMode) out += u"&quot;";
                else out.push_back(*p);
                break;
            case u'\'':
                if (attributeMode) out += u"&apos;";
                else out.push_back(*p);
                break;
            default: out.push_back(*p);
        }
    }
    return out;
}

}  // namespace quennet
