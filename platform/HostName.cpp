#include "HostName.h"

#include <curl/curl.h>

#include <locale.h>

#include <cctype>

namespace quennet {

namespace {

// Letters, digits, '.', '-' and '_': what a host name may hold in ASCII.
bool PlainHostCharacter(unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || c == '_'; }

}  // namespace

bool AsciiHostName(std::string_view host, std::string& ascii) {
    if (host.empty()) return false;
    // An IPv6 address stands in brackets, and only there are colons.
    if (host.front() == '[') {
        if (host.size() < 4 || host.back() != ']') return false;
        for (char c : host.substr(1, host.size() - 2))
            if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
        ascii.assign(host);
        for (char& c : ascii) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return true;
    }
    bool plain = true;
    for (char ch : host) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80) {
            plain = false;
        } else if (!PlainHostCharacter(c)) {
            return false;
        }
    }
    if (plain) {
        ascii.assign(host);
        for (char& c : ascii) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return true;
    }
    // libcurl knows IDNA (through libidn2); its URL API gives the punycode.
    // This libcurl reads the name in the locale's character set, so this
    // thread reads UTF-8 for the while.
    const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0)) return false;
    const locale_t previous = uselocale(utf8);
    CURLU* url = curl_url();
    bool ok = false;
    const std::string text = "http://" + std::string(host) + "/";
    char* part = nullptr;
    if (url != nullptr && curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_HOST, &part, CURLU_PUNYCODE) == CURLUE_OK && part != nullptr) {
        ascii = part;
        // IDNA maps some characters to ASCII that no host name holds
        // (U+037E, the Greek question mark, to ';'): such a name is none.
        ok = !ascii.empty();
        for (char c : ascii)
            if (!PlainHostCharacter(static_cast<unsigned char>(c))) ok = false;
        for (char& c : ascii) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    curl_free(part);
    curl_url_cleanup(url);
    uselocale(previous);
    freelocale(utf8);
    return ok;
}

bool UrlHostAndPort(const std::string& url, std::string& host, std::string& port) {
    CURLU* parsed = curl_url();
    char* hostPart = nullptr;
    char* portPart = nullptr;
    const bool ok = parsed != nullptr && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                    curl_url_get(parsed, CURLUPART_HOST, &hostPart, 0) == CURLUE_OK &&
                    curl_url_get(parsed, CURLUPART_PORT, &portPart, CURLU_DEFAULT_PORT) == CURLUE_OK;
    if (ok) {
        host = hostPart;
        port = portPart;
    }
    curl_free(hostPart);
    curl_free(portPart);
    curl_url_cleanup(parsed);
    return ok;
}

}  // namespace quennet
