#include "TerminalText.h"

#include <locale.h>
#include <sys/ioctl.h>
#include <wchar.h>

#include <vector>

#include "Utf8.h"

namespace quennet {
namespace {

// Code points of the text; an unpaired surrogate becomes U+FFFD.
std::vector<char32_t> CodePoints(std::u16string_view text) {
    std::vector<char32_t> points;
    points.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            points.push_back(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else {
            points.push_back(c >= 0xD800 && c <= 0xDFFF ? U'\xFFFD' : c);
        }
    }
    return points;
}

char32_t Shown(char32_t c) { return SteersTerminal(c) ? U'?' : c; }

// Widths as a UTF-8 terminal draws them, whatever the user's locale.
int Columns(char32_t c) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (c < 0x7F) return 1;
    if (utf8 == static_cast<locale_t>(nullptr)) return 1;
    const locale_t previous = uselocale(utf8);
    const int width = wcwidth(static_cast<wchar_t>(c));
    uselocale(previous);
    return width < 0 ? 1 : width;
}

void Append(std::string& out, char32_t c) { AppendUtf8(static_cast<uint32_t>(c), out); }

}  // namespace

bool SteersTerminal(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

std::string TerminalSafe(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : CodePoints(text)) Append(out, Shown(c));
    return out;
}

std::string TerminalSafe(std::string_view utf8) { return TerminalSafe(Utf8ToUtf16(utf8)); }

std::string TerminalSafeLines(std::u16string_view text) {
    std::string out;
    for (size_t from = 0;;) {
        const size_t end = text.find(u'\n', from);
        out += TerminalSafe(text.substr(from, end == std::u16string_view::npos ? std::u16string_view::npos : end - from));
        if (end == std::u16string_view::npos) return out;
        out += '\n';
        from = end + 1;
    }
}

int DisplayWidth(const std::u16string& text) {
    int width = 0;
    for (char32_t c : CodePoints(text)) width += Columns(Shown(c));
    return width;
}

std::string FitToWidth(const std::u16string& text, int width, bool keepEnd, bool pad) {
    std::vector<char32_t> points = CodePoints(text);
    for (char32_t& c : points) c = Shown(c);
    int total = 0;
    for (char32_t c : points) total += Columns(c);
    std::string out;
    int used = 0;
    if (total <= width) {
        for (char32_t c : points) Append(out, c);
        used = total;
    } else if (width > 0) {
        // "..." and as much of the kept side as fits beside it.
        const int dots = width >= 3 ? 3 : width;
        const int room = width - dots;
        size_t from = 0, to = 0;  // the kept code points: [from, to)
        int kept = 0;
        if (keepEnd) {
            from = to = points.size();
            while (from > 0 && kept + Columns(points[from - 1]) <= room) kept += Columns(points[--from]);
        } else {
            while (to < points.size() && kept + Columns(points[to]) <= room) kept += Columns(points[to++]);
        }
        if (!keepEnd) {
            for (size_t i = from; i < to; ++i) Append(out, points[i]);
        }
        out.append(static_cast<size_t>(dots), '.');
        if (keepEnd) {
            for (size_t i = from; i < to; ++i) Append(out, points[i]);
        }
        used = kept + dots;
    }
    if (pad && used < width) out.append(static_cast<size_t>(width - used), ' ');
    return out;
}

int TerminalColumns(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

}  // namespace quennet
