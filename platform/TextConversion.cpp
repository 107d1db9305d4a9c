#include "TextConversion.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Utf8.h"

namespace quennet {
namespace {

// Code page -> glibc iconv name. Pages of the name table missing here are
// not converted (the result is 0, as for a refused code page):
//   720, 853, 10001-10006, 10008, 10010, 10021, 10081, 10082, 20000, 20001,
//   20003-20005, 29001, 52936, 57002-57011: glibc has no such charset;
//   1200, 1201, 12000, 12001: UTF-16 and UTF-32 are no multibyte code pages.
const struct {
    int32_t page;
    const char* name;
} kIconvNames[] = {
    {154, "PT154"}, {437, "CP437"}, {708, "ASMO-708"}, {737, "CP737"}, {775, "CP775"},
    {850, "CP850"}, {852, "CP852"}, {855, "CP855"}, {857, "CP857"}, {858, "CP858"},
    {860, "CP860"}, {861, "CP861"}, {862, "CP862"}, {863, "CP863"}, {864, "CP864"},
    {865, "CP865"}, {866, "CP866"}, {869, "CP869"}, {874, "CP874"}, {932, "CP932"},
    {936, "CP936"}, {949, "CP949"}, {950, "CP950"}, {1125, "CP1125"}, {1133, "CP1133"},
    {1250, "CP1250"}, {1251, "CP1251"}, {1252, "CP1252"}, {1253, "CP1253"}, {1254, "CP1254"},
    {1255, "CP1255"}, {1256, "CP1256"}, {1257, "CP1257"}, {1258, "CP1258"}, {1361, "JOHAB"},
    {10000, "MACINTOSH"}, {10007, "MAC-CYRILLIC"}, {10017, "MAC-UK"},
    {10029, "MAC-CENTRALEUROPE"}, {10079, "MAC-IS"}, {20002, "BIG5"},
    {20105, "ISO_646.IRV:1991"}, {20106, "ISO646-DE"}, {20107, "ISO646-SE"},
    {20108, "ISO646-NO"}, {20127, "ANSI_X3.4-1968"}, {20261, "T.61-8BIT"},
    {20269, "ISO_6937"}, {20866, "KOI8-R"}, {20932, "EUC-JP"}, {20936, "GB2312"},
    {20949, "EUC-KR"}, {21866, "KOI8-U"}, {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"}, {28594, "ISO-8859-4"}, {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"}, {28597, "ISO-8859-7"}, {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"}, {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"},
    {38598, "ISO-8859-8"}, {50220, "ISO-2022-JP"}, {50221, "ISO-2022-JP-3"},
    {50222, "ISO-2022-JP-3"}, {50225, "ISO-2022-KR"}, {50227, "ISO-2022-CN"},
    {51932, "EUC-JP-MS"}, {51936, "GB2312"}, {51949, "EUC-KR"}, {54936, "GB18030"},
    {65000, "UTF-7"},
};

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr const char* kNativeUtf16 = "UTF-16BE";
#else
constexpr const char* kNativeUtf16 = "UTF-16LE";
#endif

constexpr int32_t kUtf8 = 65001;

// One pass of iconv over the bytes. With `out` null the units go to a
// scratch buffer and are only counted. Returns the count, or -1 when `out`
// is too small or iconv fails. Bytes iconv rejects become U+FFFD, one per
// byte stepped over.
int64_t RunIconv(iconv_t cd, const char* bytes, size_t count, char16_t* out, size_t capacity) {
    char16_t scratch[4096];
    char* in = const_cast<char*>(bytes);
    size_t inLeft = count;
    int64_t produced = 0;
    char16_t* window = out != nullptr ? out : scratch;
    size_t windowUnits = out != nullptr ? capacity : sizeof scratch / sizeof scratch[0];
    for (;;) {
        const bool flushing = inLeft == 0;  // a last call without input ends any shift state
        char* dst = reinterpret_cast<char*>(window);
        size_t dstLeft = windowUnits * sizeof(char16_t);
        const size_t rc = flushing ? iconv(cd, nullptr, nullptr, &dst, &dstLeft)
                                   : iconv(cd, &in, &inLeft, &dst, &dstLeft);
        const int error = rc == static_cast<size_t>(-1) ? errno : 0;
        const size_t written = windowUnits - dstLeft / sizeof(char16_t);
        produced += static_cast<int64_t>(written);
        if (out != nullptr) {
            window += written;
            windowUnits -= written;
        }
        if (error == E2BIG) {
            if (out != nullptr) return -1;
            continue;  // the scratch buffer starts over
        }
        if ((error == EILSEQ || error == EINVAL) && inLeft > 0) {
            // EINVAL: a sequence cut off by the end of the bytes.
            if (out != nullptr) {
                if (windowUnits == 0) return -1;
                *window++ = u'\xFFFD';
                --windowUnits;
            }
            ++produced;
            ++in;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            continue;
        }
        if (error != 0) return -1;
        if (flushing) return produced;
    }
}

}  // namespace

const char* IconvNameOf(int32_t codePage) {
    for (const auto& entry : kIconvNames)
        if (entry.page == codePage) return entry.name;
    return nullptr;
}

int32_t AnsiCodePage() {
    static const int32_t page = [] {
        const char* setting = std::getenv("QUENNET_ANSI_CODEPAGE");
        if (setting == nullptr || *setting == 0) return 1252;
        char* end = nullptr;
        const long value = std::strtol(setting, &end, 10);
        if (*end != 0 || value <= 0 || value > 65535) return 1252;
        return static_cast<int>(value);
    }();
    return page;
}

int32_t MultiByteToUtf16(int32_t codePage, const char* bytes, int32_t count, char16_t* out, int32_t capacity) {
    if (count <= 0 || capacity < 0 || (capacity > 0 && out == nullptr)) return 0;
    if (codePage == 0) codePage = AnsiCodePage();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes);
    if (codePage == kUtf8) {
        if (capacity == 0) return static_cast<int32_t>(Utf8ToUtf16Length(data, static_cast<size_t>(count)));
        const size_t n = Utf8ToUtf16(data, static_cast<size_t>(count), out, static_cast<size_t>(capacity));
        return n == kUtf8NoRoom ? 0 : static_cast<int32_t>(n);
    }
    const char* name = IconvNameOf(codePage);
    if (name == nullptr) return 0;
    iconv_t cd = iconv_open(kNativeUtf16, name);
    if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
    const int64_t n = RunIconv(cd, bytes, static_cast<size_t>(count), capacity > 0 ? out : nullptr,
                               static_cast<size_t>(capacity));
    iconv_close(cd);
    // A count past the 32-bit range cannot be handed back; refuse it.
    return n < 0 || n > INT32_MAX ? 0 : static_cast<int32_t>(n);
}

}  // namespace quennet
