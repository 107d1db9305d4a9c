// Addresses of web folders: references resolved as servers write them, the
// server's own spelling kept for the request, every spelling of a dot
// segment removed; nginx's JSON index read as bytes; which input goes to
// the storage service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JsonIndex.h"
#include "ShareLink.h"
#include "Utf8.h"
#include "WebAddress.h"

using namespace quennet;

namespace {

WebAddress Folder(const char* text) {
    WebAddress folder;
    EXPECT_TRUE(ParseWebAddress(text, folder)) << text;
    return folder;
}

TEST(WebAddress, ResolvedReferencesKeepTheServersSpelling) {
    const WebAddress base = Folder("http://h/pub/dir/");
    const struct {
        const char* reference;
        ReferenceKind kind;
        const char* url;  // "" when the reference is refused
    } cases[] = {
        // Bytes that are no UTF-8 are asked for exactly as written.
        {"caf%E9.txt", ReferenceKind::kLink, "http://h/pub/dir/caf%E9.txt"},
        {"caf%ED%B3%A9.txt", ReferenceKind::kLink, "http://h/pub/dir/caf%ED%B3%A9.txt"},
        {"%7e%41", ReferenceKind::kLink, "http://h/pub/dir/%7e%41"},
        // What cannot stand in a request is encoded.
        {"a b\xC3\xA9\"<>.txt", ReferenceKind::kLink, "http://h/pub/dir/a%20b%C3%A9%22%3C%3E.txt"},
        {"100%.bin", ReferenceKind::kLink, "http://h/pub/dir/100%25.bin"},
        // A link's query and fragment are no part of its path; an href's are.
        {"x.txt?C=N#top", ReferenceKind::kLink, "http://h/pub/dir/x.txt"},
        {"/pub/dir/hash#1.txt", ReferenceKind::kPathOnly, "http://h/pub/dir/hash%231.txt"},
        {"what?.txt", ReferenceKind::kPathOnly, "http://h/pub/dir/what%3F.txt"},
        // "://" in a query is no scheme.
        {"a?x=http://y/z", ReferenceKind::kLink, "http://h/pub/dir/a"},
        {"//other:8080/p", ReferenceKind::kLink, "http://other:8080/p"},
        {"HTTPS://H:443/a/", ReferenceKind::kLink, "https://h/a/"},
        {"http://h:80/x", ReferenceKind::kLink, "http://h/x"},
        {"mailto:a@b", ReferenceKind::kLink, ""},
        {"javascript:go()", ReferenceKind::kLink, ""},
        {"ftp://h/x", ReferenceKind::kLink, ""},
        {"http://user@h/x", ReferenceKind::kLink, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        WebAddress resolved;
        const bool ok = ResolveReference(base, c.reference, resolved, c.kind);
        EXPECT_EQ(ok, c.url[0] != 0);
        if (ok) {
            EXPECT_EQ(resolved.PathUrl(), c.url);
        }
    }
}

TEST(WebAddress, DotSegmentsInEverySpellingStayInside) {
    const WebAddress base = Folder("http://h/share/dir/");
    for (const char* up : {"..", "%2E%2E", "%2e%2e", ".%2E", "%2E.", ".%2e", "%2e."}) {
        for (ReferenceKind kind : {ReferenceKind::kLink, ReferenceKind::kPathOnly}) {
            const std::string reference = std::string(up) + "/x.txt";
            SCOPED_TRACE(reference);
            WebAddress resolved;
            ASSERT_TRUE(ResolveReference(base, reference, resolved, kind));
            EXPECT_EQ(resolved.PathUrl(), "http://h/share/x.txt");
            EntryReference entry;
            EXPECT_FALSE(EntryBelow(base, resolved, entry));
            // Not even a dot segment as an entry's own name.
            ASSERT_TRUE(ResolveReference(base, "/share/dir/" + std::string(up) + "/", resolved, kind));
            EXPECT_FALSE(EntryBelow(base, resolved, entry));
        }
    }
    for (const char* self : {".", "%2E", "%2e", "./"}) {
        WebAddress resolved;
        ASSERT_TRUE(ResolveReference(base, self, resolved));
        EXPECT_TRUE(SameFolder(base, resolved)) << self;
    }
}

TEST(WebAddress, EntriesBelowAFolderWhateverTheirSpelling) {
    const WebAddress folder = Folder("http://h/a%20b/");
    WebAddress target;
    EntryReference entry;
    ASSERT_TRUE(ResolveReference(folder, "/a b/caf%E9.txt", target));
    ASSERT_TRUE(EntryBelow(folder, target, entry));
    EXPECT_EQ(entry.segment, "caf%E9.txt");
    EXPECT_EQ(entry.name, "caf\xE9.txt");
    EXPECT_FALSE(entry.slash);
    ASSERT_TRUE(ResolveReference(folder, "http://h:80/a%20b/sub/", target));
    ASSERT_TRUE(EntryBelow(folder, target, entry));
    EXPECT_TRUE(entry.slash);
    ASSERT_TRUE(ResolveReference(folder, "http://other/a%20b/sub/", target));
    EXPECT_FALSE(EntryBelow(folder, target, entry));
    EXPECT_EQ(CanonicalFolder("http://H:80/a b/%7E"), CanonicalFolder("http://h/a%20b/~/"));
}

TEST(WebAddress, InternationalHostsGoOutInPunycode) {
    WebAddress address;
    ASSERT_TRUE(ParseWebAddress("http://b\xC3\xBC" "cher.example/x", address));
    EXPECT_EQ(address.host, "xn--bcher-kva.example");
    EXPECT_FALSE(ParseWebAddress("http://bad host/", address));
    EXPECT_FALSE(ParseWebAddress("http://h:99999/", address));
    // Brackets only around an IPv6 address, and no colon in a name: a host
    // that could not be written back and read again is none (found by fuzzing).
    // IDNA maps U+037E, the Greek question mark, to ';': no host name either.
    for (const char* bad : {"https://[::1ttps://[::1]:8443/]:8443/a/", "http://[::1/", "http://a]b/", "http://a:b:80/",
                            "http://[g::1]/", "http://5\xCD\xBE/"})
        EXPECT_FALSE(ParseWebAddress(bad, address)) << bad;
    ASSERT_TRUE(ParseWebAddress("https://[::1]:8443/a", address));
    EXPECT_EQ(address.Origin(), "https://[::1]:8443");
}

struct JsonCase {
    const char* text;
    bool ok;
    std::vector<std::string> names;  // "name/" for a folder, with its size after '=' when it has one
};

std::vector<std::string> ReadNames(const std::string& text, bool& ok) {
    std::vector<std::string> names;
    ok = ReadJsonIndex(text, [&](const JsonIndexEntry& e) {
        names.push_back(e.name + (e.folder ? "/" : "") + (e.size.empty() ? "" : "=" + e.size));
        return true;
    });
    return names;
}

TEST(WebAddress, AddressesTypedWithoutASchemeAreHttp) {
    const struct {
        const char* typed;
        const char* address;  // "" where it is no such address
    } cases[] = {
        {"127.0.0.1:30012/f/", "http://127.0.0.1:30012/f/"},
        {"localhost:8080/pub/", "http://localhost:8080/pub/"},
        {"host/dir/", "http://host/dir/"},
        {"  example.org  ", "http://example.org"},
        {"localhost", "http://localhost"},
        {"[::1]:8080/x", "http://[::1]:8080/x"},
        {"alice:s3cret@host/pub/", "http://alice:s3cret@host/pub/"},
        {"files.example.org/a b/", ""},          // a blank: no address
        {"CBF29CE484222325", ""},                // a word alone
        {"http://host/dir/", ""},                // it has a scheme
        {"rsync://host/module/", ""},
        {"host:99999/x", ""},                    // no port
        {"ho^st/x", ""},
        {"/pub/dir/", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(WithHttpScheme(c.typed), c.address) << c.typed;
    EXPECT_EQ(AddressScheme(" RSYNC://host/m/"), "rsync");
    EXPECT_EQ(AddressScheme("s3://bucket/key"), "s3");
    EXPECT_EQ(AddressScheme("host:8080/x"), "");
    EXPECT_EQ(AddressScheme("mailto:a@b"), "");
}

TEST(JsonIndex, ReadsNginxListingsAsBytes) {
    const JsonCase cases[] = {
        {R"([{"name":"a","type":"file","size":12},{"name":"d","type":"directory"}])", true, {"a=12", "d/"}},
        {"[]", true, {}},
        {" \xEF\xBB\xBF[]", false, {}},
        {"\xEF\xBB\xBF[ ]\n", true, {}},
        // A byte that is no UTF-8 stays as it is, and spoils nothing else.
        {"[{\"name\":\"caf\xE9.txt\"},{\"name\":\"\xC3\xA9t\xC3\xA9\"}]", true, {"caf\xE9.txt", "\xC3\xA9t\xC3\xA9"}},
        {R"([{"name":"\u00e9\ud83d\ude00\ud800x\"q\\"}])", true, {"\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBDx\"q\\"}},
        // Nested values of other keys are passed over.
        {R"([{"meta":{"a":[1,{"b":[]}]},"name":"n","tags":["x","y"],"size":3}])", true, {"n=3"}},
        {R"([{"name":"n","type":{"k":"directory"}}])", true, {"n"}},
        // A key given twice counts with its last value, not both run together.
        {R"([{"name":"a","name":"b","size":1,"size":2}])", true, {"b=2"}},
        // Broken answers are no listing.
        {R"([{"name":"a"})", false, {"a"}},
        {R"({"name":"a"})", false, {}},
        {R"([{"name":"a",}])", false, {}},
        {R"([{"name":"a"}] trailing)", false, {"a"}},
        {R"([{"name":"a","x":]}])", false, {}},
        {R"([{"name":"\u12"}])", false, {}},
    };
    for (const JsonCase& c : cases) {
        SCOPED_TRACE(c.text);
        bool ok = false;
        EXPECT_EQ(ReadNames(c.text, ok), c.names);
        EXPECT_EQ(ok, c.ok);
    }
    bool ok = true;
    ReadNames("[{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}]", ok);
    EXPECT_FALSE(ok);  // deep nesting ends the read, not the stack
}

TEST(CarriesResid, OnlyTheServicesOwnAddressesGoToTheService) {
    const std::u16string service = u"http://127.0.0.1:8765";
    const struct {
        const char* input;
        bool resid;
    } cases[] = {
        {"http://127.0.0.1:8765/redir?resid=F00D!7", true},
        {"https://storage.example.com/?cid=0123&id=F00D%217&authkey=x", true},
        {"http://127.0.0.1:8765/anything/F00D!7", true},
        {"http://mirror.example.org/pub!/", false},
        {"https://cloud.example.org/folder?path=/Photos!2024", false},
        {"https://host/?cid=F00D!7", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const FolderLink link = RecognizeFolderLink(Utf8ToUtf16(c.input));
        ASSERT_EQ(link.kind, FolderLink::kWeb);
        EXPECT_EQ(CarriesResid(link, service), c.resid);
    }
    // A share link is one whatever its query holds.
    EXPECT_EQ(RecognizeFolderLink(u"https://cloud.example.org/s/TOKEN?path=/Photos!2024").kind, FolderLink::kShare);
}

}  // namespace

TEST(WebAddress, DavLinksAreWebAddresses) {
    // What a desktop hands over from a dav:// or davs:// link: the same folder over http and https.
    struct Case {
        const char* link;
        const char* origin;
    } const cases[] = {
        {"dav://h/remote.php/webdav/", "http://h"},
        {"davs://h/remote.php/webdav/", "https://h"},
        {"DAVS://H:8443/dav/", "https://h:8443"},
        {"davs://h:443/dav/", "https://h"},
        {"dav://h:80/dav/", "http://h"},
    };
    for (const Case& c : cases) {
        WebAddress address;
        ASSERT_TRUE(ParseWebAddress(c.link, address)) << c.link;
        EXPECT_EQ(address.Origin(), c.origin) << c.link;
        EXPECT_TRUE(address.IsFolder()) << c.link;
    }
}

// A query value or a key's step: nothing but the unreserved bytes stays as it is.
TEST(WebAddress, EncodeAllButUnreserved) {
    const struct {
        std::string_view bytes;
        const char* encoded;
    } cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b/c?d#e;type=i&f=g+h%", "a%20b%2Fc%3Fd%23e%3Btype%3Di%26f%3Dg%2Bh%25"},
        {std::string_view("\x00\x7f\xff", 3), "%00%7F%FF"},
        {"\xc3\xa4", "%C3%A4"},
    };
    for (const auto& c : cases) EXPECT_EQ(EncodeAllButUnreserved(c.bytes), c.encoded) << c.encoded;
}
