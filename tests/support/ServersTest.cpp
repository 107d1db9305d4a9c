// The test servers of WebServers.h answer as the listing tests expect: every
// WebDAV location lists every entry, the index pages name every file, the
// protected shares want their password, a wrong token is refused, and files
// with awkward names come back whole.
#include "WebServers.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace quennet::test {
namespace {
namespace fs = std::filesystem;

// Space, '#', '%', '?', '&' and UTF-8 in one name.
const std::string kOddName = "a b#c%d?e&f \xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC.txt";
const std::string kSubDir = "sub dir";
const std::string kDeepDir = "deeper \xC3\xBCn\xC3\xAF";
// Built from the constants above, as are the two sets below. Within one file such strings are
// initialised in the order they are written, so these must stay after the names they use.
const std::string kLeaf = kSubDir + "/" + kDeepDir + "/leaf #2.bin";
// Folders stand here without a trailing slash, since DavNames and IndexNames cut it off. Both sets
// must match the files SetUpTestSuite writes.
const std::set<std::string> kTopNames = {"top.txt", kOddName, kSubDir};
const std::set<std::string> kSubNames = {"inner.txt", kDeepDir};

// A folder of the tree as a server offers it, and the names it holds.
struct FolderNames {
    std::string path;
    std::set<std::string> names;
};
// The top folder at `path` and its sub-folder.
std::vector<FolderNames> TopAndSub(const std::string& path) {
    // The path must end in "/", as the sub-folder is appended to it directly. "/dav/" gives
    // "/dav/" with the top names and, below it, "sub dir" in URL form with the inner ones.
    return {{path, kTopNames}, {path + UrlPath(kSubDir) + "/", kSubNames}};
}

// The name is part of the bytes, so a server that returns the wrong file is noticed.
std::string Content(const std::string& name) {
    std::string bytes = "content of " + name + "\n";
    // The length is given because the literal starts with a zero byte; without it the string would
    // end there and add nothing.
    bytes += std::string("\0\x01\xff", 3);  // not text: bytes must come back as they are
    return bytes;
}

void Put(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a server can read it.
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string XmlText(std::string s) {
    // &amp; comes last, so that text which was escaped twice is decoded once: "&amp;lt;" becomes
    // "&lt;". With &amp; first, the later "&lt;" step would turn that into "<".
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    // The search goes on behind the replacement, so a decoded "&" is not taken as the start of
    // another entity: "&amp;amp;" becomes "&amp;" and stays so.
    for (const auto& [from, to] : entities)
        for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += std::strlen(to))
            s.replace(at, std::strlen(from), to);
    return s;
}

std::string PercentDecoded(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // The length check comes first, so both digits exist before they are read. A "%" without
        // two hex digits after it is copied as it stands: "100%" and "%2" come back unchanged. The
        // casts are needed because isxdigit takes no negative values, which bytes above 127 can
        // be.
        if (s[i] == '%' && i + 2 < s.size() + 0 && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            // "%C3" becomes the one byte 0xC3, so a UTF-8 character is put together from several
            // escapes. Skipping 2 here and 1 in the loop passes all three characters.
            out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Returns the first group of each match, so a pattern passed in needs one. The strings are copies
// and do not depend on the text.
std::vector<std::string> Matches(const std::string& text, const std::regex& re) {
    std::vector<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) found.push_back((*it)[1]);
    return found;
}

// The names a PROPFIND Depth 1 answer lists below `path`, the folder itself left out.
std::set<std::string> DavNames(const std::string& body, const std::string& path) {
    // The namespace prefix is optional and free, so <D:href>, <d:href> and <href> all match.
    static const std::regex href(R"(<[A-Za-z0-9]*:?href>([^<]*)</)");
    // Paths are compared in decoded form, since servers may differ in which characters they
    // escape.
    const std::string folder = PercentDecoded(path);
    std::set<std::string> names;
    for (std::string h : Matches(body, href)) {
        // XML is the outer layer and must be undone first. A file named "&lt;" may arrive as
        // "%26lt;": in this order it comes out as "&lt;", in the other it would end as "<".
        h = PercentDecoded(XmlText(h));
        if (const size_t scheme = h.find("://"); scheme != std::string::npos) h.erase(0, h.find('/', scheme + 3));
        if (h.compare(0, folder.size(), folder) != 0) {
            // Kept in the result on purpose: the text is in no expected set, so the comparison
            // fails and shows the stray href.
            names.insert("outside the folder: " + h);
            continue;
        }
        h.erase(0, folder.size());
        // For "/dav/", the entry "/dav/sub dir/" is reduced to "sub dir", while the folder's own
        // entry is empty by now and is left out.
        if (!h.empty() && h.back() == '/') h.pop_back();
        if (!h.empty()) names.insert(h);
    }
    return names;
}

enum class Format { Html, Xml, Json };

// The names an index page lists, the links to the parent and to other sort
// orders left out.
std::set<std::string> IndexNames(const std::string& body, Format format) {
    // This pattern and the JSON one contain )" themselves, so their raw strings need the delimiter
    // "re"; a plain R"( would end too early.
    static const std::regex html(R"re(<a href="([^"]*)")re");
    static const std::regex xml(R"(<(?:file|directory)[^>]*>([^<]*)</)");
    static const std::regex json(R"re("name":"((?:[^"\\]|\\.)*)")re");
    std::set<std::string> names;
    if (format == Format::Html) {
        for (std::string h : Matches(body, html)) {
            // Tested before decoding, while a leading "?" or "/" is still URL syntax: "?C=N;O=D"
            // is a sort link, but a name that starts with a question mark arrives as "%3F" and is
            // kept. Empty links go here too, so back() below has a character to look at.
            if (h.empty() || h[0] == '?' || h[0] == '/' || h.compare(0, 3, "../") == 0) continue;
            h = PercentDecoded(XmlText(h));
            if (h.back() == '/') h.pop_back();
            names.insert(h);
        }
    } else if (format == Format::Xml) {
        // Names in the XML listing are text, not links, so only the entities are undone; percent
        // decoding would spoil a name that holds a "%".
        for (const std::string& n : Matches(body, xml)) names.insert(XmlText(n));
    } else {
        for (std::string n : Matches(body, json)) {
            for (size_t at = 0; (at = n.find('\\', at)) != std::string::npos; ++at) n.erase(at, 1);
            names.insert(n);
        }
    }
    return names;
}

// The tree and the three servers are made once and shared by all tests, so a test must leave them
// as it found them.
class WebServersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "quennet-served-XXXXXX").string();
        // mkdtemp writes the real name over the X's, so the string must be writable and is the
        // folder's path afterwards. A failure returns from here with root_ still null, which SetUp
        // reports.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = new fs::path(pattern);
        // Run as root, Apache serves as nobody: the tree must be readable by others.
        chmod(root_->c_str(), 0755);
        for (const std::string& name : {std::string("top.txt"), kOddName, kSubDir + "/inner.txt", kLeaf})
            Put(*root_ / name, Content(name));
        // The servers start only when the tree is complete.
        apache_ = new ApacheServer(*root_);
        nginx_ = new NginxServer(*root_);
        python_ = new PythonHttpServer(*root_);
    }
    static void TearDownTestSuite() {
        // The servers go before the tree they serve. Deleting null is harmless, so this also works
        // when the set-up ended early.
        delete apache_;
        delete nginx_;
        delete python_;
        std::error_code ec;
        if (root_) fs::remove_all(*root_, ec);
        delete root_;
    }
    void SetUp() override {
        // The casts give the braced list one element type, without which it could not be looped
        // over. A failed assertion here keeps the test's body from running.
        for (const ServerProcess* s : {static_cast<const ServerProcess*>(apache_), static_cast<const ServerProcess*>(nginx_),
                                       static_cast<const ServerProcess*>(python_)})
            ASSERT_TRUE(s && s->started()) << (s ? s->error() : "no root folder");
    }

    // Makes a new client for each request, so no login or connection carries over. The result is
    // false when no answer came, so callers check it before they use ->.
    static httplib::Result Send(const ServerProcess& server, const std::string& method, const std::string& path,
                                const std::string& user = {}, const std::string& password = {}, bool auth = false,
                                bool ajax = true) {
        httplib::Client client(server.base());
        // Callers pass paths that are already in URL form, and they are to go out unchanged.
        client.set_url_encode(false);
        // A flag and not a test for an empty password: an open Nextcloud share on /webdav/ takes
        // its token as the user name with an empty password, and the header must still be sent.
        if (auth) client.set_basic_auth(user, password);
        httplib::Request req;
        req.method = method;
        req.path = path;
        // Depth 1 asks for the folder and its direct entries, which is what DavNames expects.
        if (method == "PROPFIND") req.set_header("Depth", "1");
        if (ajax) req.set_header("X-Requested-With", "XMLHttpRequest");  // as Nextcloud's clients send
        return client.send(req);
    }

    static fs::path* root_;
    static ApacheServer* apache_;
    static NginxServer* nginx_;
    static PythonHttpServer* python_;
};

fs::path* WebServersTest::root_ = nullptr;
ApacheServer* WebServersTest::apache_ = nullptr;
NginxServer* WebServersTest::nginx_ = nullptr;
PythonHttpServer* WebServersTest::python_ = nullptr;

struct DavCase {
    const char* what;
    const ServerProcess* server;
    std::string path;  // ends in "/"
    std::string user, password;
    bool auth;
};

// The token's place differs: dav/files and public-files have it in the path, while Nextcloud's
// webdav takes it as the user name. So the open webdav case logs in too, with no password. The
// cases point to the servers passed in, which must outlive them.
std::vector<DavCase> DavCases(const ApacheServer& apache, const NginxServer& nginx) {
    const std::string open = kShareToken, closed = kProtectedToken, password = kSharePassword;
    return {
        {"apache plain WebDAV", &apache, "/dav/", "", "", false},
        {"Nextcloud dav/files, open", &apache, "/nextcloud/public.php/dav/files/" + open + "/", "", "", false},
        {"Nextcloud dav/files, protected", &apache, "/nextcloud/public.php/dav/files/" + closed + "/", "anonymous",
         password, true},
        {"Nextcloud webdav, open", &apache, "/nextcloud/public.php/webdav/", open, "", true},
        {"Nextcloud webdav, protected", &apache, "/nextcloud/public.php/webdav/", closed, password, true},
        {"ownCloud public-files, open", &apache, "/owncloud/remote.php/dav/public-files/" + open + "/", "", "", false},
        {"ownCloud public-files, protected", &apache, "/owncloud/remote.php/dav/public-files/" + closed + "/", "public",
         password, true},
        {"nginx dav-ext", &nginx, "/dav/", "", "", false},
    };
}

TEST_F(WebServersTest, EveryWebDavLocationListsEveryEntryAndServesFiles) {
    for (const DavCase& c : DavCases(*apache_, *nginx_)) {
        SCOPED_TRACE(c.what);
        const std::vector<FolderNames> folders = TopAndSub(c.path);
        for (const auto& f : folders) {
            SCOPED_TRACE(f.path);
            const auto res = Send(*c.server, "PROPFIND", f.path, c.user, c.password, c.auth);
            ASSERT_TRUE(res) << httplib::to_string(res.error());
            EXPECT_EQ(res->status, 207);
            // The sets must be equal, so an entry too many fails as well as a missing one.
            EXPECT_EQ(DavNames(res->body, f.path), f.names) << res->body;
        }
        // One awkward name at the top and one file two folders down, so both escaping and nested
        // paths are tried.
        for (const std::string& name : {kOddName, kLeaf}) {
            const auto res = Send(*c.server, "GET", c.path + UrlPath(name), c.user, c.password, c.auth);
            ASSERT_TRUE(res) << httplib::to_string(res.error());
            EXPECT_EQ(res->status, 200) << name;
            EXPECT_EQ(res->body, Content(name)) << name;
        }
    }
}

TEST_F(WebServersTest, ProtectedSharesWantTheirPassword) {
    for (const DavCase& c : DavCases(*apache_, *nginx_)) {
        // Only the protected shares have a password; the open ones are skipped.
        if (c.password.empty()) continue;
        SCOPED_TRACE(c.what);
        const auto none = Send(*c.server, "PROPFIND", c.path);
        ASSERT_TRUE(none);
        EXPECT_EQ(none->status, 401);
        // rfind from position 0 asks whether the value starts with the text; the realm behind it
        // is left open.
        EXPECT_EQ(none->get_header_value("WWW-Authenticate").rfind("Basic ", 0), 0u);
        // Only the password is wrong, by one added letter, so the 401 is not due to the user name.
        const auto wrong = Send(*c.server, "PROPFIND", c.path, c.user, c.password + "x", true);
        ASSERT_TRUE(wrong);
        EXPECT_EQ(wrong->status, 401);
        const auto right = Send(*c.server, "PROPFIND", c.path, c.user, c.password, true);
        ASSERT_TRUE(right);
        EXPECT_EQ(right->status, 207);
    }
}

// Each request is sent twice, the same but for the header. The second one's success shows that the
// 401 comes from the missing header and not from the path or the login.
TEST_F(WebServersTest, NextcloudSharesRefuseRequestsWithoutXRequestedWith) {
    const std::string open = kShareToken;
    const struct {
        std::string method, path, user;
        bool auth;
    } cases[] = {
        {"PROPFIND", "/nextcloud/public.php/dav/files/" + open + "/", "", false},
        {"GET", "/nextcloud/public.php/dav/files/" + open + "/" + UrlPath(kLeaf), "", false},
        {"PROPFIND", "/nextcloud/public.php/webdav/", open, true},
        {"GET", "/nextcloud/public.php/webdav/" + UrlPath(kLeaf), open, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        const auto without = Send(*apache_, c.method, c.path, c.user, "", c.auth, false);
        ASSERT_TRUE(without);
        EXPECT_EQ(without->status, 401);
        const auto with = Send(*apache_, c.method, c.path, c.user, "", c.auth);
        ASSERT_TRUE(with);
        EXPECT_EQ(with->status, c.method == "GET" ? 200 : 207);
    }
}

TEST_F(WebServersTest, HiddenDownloadShareListsButRefusesEveryGet) {
    const std::string share = "/nextcloud/public.php/dav/files/" + std::string(kHiddenToken) + "/";
    httplib::Client client(apache_->base());
    // Depth 0 asks about the share's folder alone. The request is built by hand because Send
    // always asks with Depth 1 and has no body.
    const httplib::Headers headers = {{"X-Requested-With", "XMLHttpRequest"}, {"Depth", "0"}};
    const auto property = client.send([&] {
        httplib::Request req;
        req.method = "PROPFIND";
        req.path = share;
        req.headers = headers;
        req.body = "<D:propfind xmlns:D=\"DAV:\" xmlns:nc=\"http://nextcloud.org/ns\"><D:prop><nc:hide-download/>"
                   "</D:prop></D:propfind>";
        return req;
    }());
    ASSERT_TRUE(property);
    EXPECT_EQ(property->status, 207);
    // Looks for the value only, since the element's namespace prefix is the server's choice.
    EXPECT_NE(property->body.find(">true</"), std::string::npos) << property->body;
    const auto listing = Send(*apache_, "PROPFIND", share);
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->status, 207);
    // This share lists a single file and none of the common tree; the GET below is refused
    // although the name is listed.
    EXPECT_EQ(DavNames(listing->body, share), std::set<std::string>{kHiddenFile}) << listing->body;
    const auto get = Send(*apache_, "GET", share + UrlPath(kHiddenFile));
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 403);
}

// A wrong token in the path gives 404, but as the user name of /webdav/ it is a failed login and
// gives 401. The page of a protected share answers 200, because it is the form that asks for the
// password.
TEST_F(WebServersTest, SharePagesAnswerAndAWrongTokenIsRefused) {
    const std::string open = kShareToken, closed = kProtectedToken, wrong = kWrongToken;
    const struct {
        std::string method, path, user;
        bool auth;
        int status;
        std::string contains;  // in the body, when not empty
    } cases[] = {
        {"PROPFIND", "/nextcloud/public.php/dav/files/" + wrong + "/", "", false, 404, ""},
        {"GET", "/nextcloud/public.php/dav/files/" + wrong + "/top.txt", "", false, 404, ""},
        {"PROPFIND", "/owncloud/remote.php/dav/public-files/" + wrong + "/", "", false, 404, ""},
        {"PROPFIND", "/nextcloud/public.php/webdav/", wrong, true, 401, ""},
        {"PROPFIND", "/nextcloud/public.php/webdav/", "", false, 401, ""},
        {"GET", "/nextcloud/index.php/s/" + wrong, "", false, 404, ""},
        {"GET", "/nextcloud/s/" + wrong, "", false, 404, ""},
        {"GET", "/nextcloud/index.php/s/" + open, "", false, 200, "name=\"sharingToken\" value=\"" + open + "\""},
        {"GET", "/nextcloud/s/" + open, "", false, 200, "name=\"sharingToken\" value=\"" + open + "\""},
        {"GET", "/owncloud/index.php/s/" + open, "", false, 200, "name=\"sharingToken\" value=\"" + open + "\""},
        {"GET", "/nextcloud/s/" + closed, "", false, 200, "type=\"password\" name=\"password\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        const auto res = Send(*apache_, c.method, c.path, c.user, "", c.auth);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        if (!c.contains.empty()) {
            EXPECT_NE(res->body.find(c.contains), std::string::npos) << res->body;
            // Only the start is compared, since a charset may follow.
            EXPECT_EQ(res->get_header_value("Content-Type").rfind("text/html", 0), 0u);
        }
    }
}

TEST_F(WebServersTest, IndexPagesListEveryEntryAndServeFiles) {
    // The path is where each server offers the same tree; python serves it at its root, so there
    // it is "/".
    const struct {
        const char* what;
        const ServerProcess* server;
        std::string path;
        Format format;
    } cases[] = {
        {"apache fancy", apache_, "/index/", Format::Html}, {"apache plain", apache_, "/plain/", Format::Html},
        {"nginx html", nginx_, "/html/", Format::Html},     {"nginx xml", nginx_, "/xml/", Format::Xml},
        {"nginx json", nginx_, "/json/", Format::Json},     {"python3 http.server", python_, "/", Format::Html},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<FolderNames> folders = TopAndSub(c.path);
        for (const auto& f : folders) {
            const auto res = Send(*c.server, "GET", f.path);
            ASSERT_TRUE(res) << httplib::to_string(res.error());
            EXPECT_EQ(res->status, 200) << f.path;
            EXPECT_EQ(IndexNames(res->body, c.format), f.names) << res->body;
        }
        // The listing is not enough: a file two folders down must also come back byte for byte.
        const auto file = Send(*c.server, "GET", c.path + UrlPath(kLeaf));
        ASSERT_TRUE(file);
        EXPECT_EQ(file->status, 200);
        EXPECT_EQ(file->body, Content(kLeaf));
    }
    // The fancy table and the plain list are different pages.
    EXPECT_NE(Send(*apache_, "GET", "/index/")->body.find("<table>"), std::string::npos);
    EXPECT_EQ(Send(*apache_, "GET", "/plain/")->body.find("<table>"), std::string::npos);
}

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST_F(WebServersTest, NginxServesHttpsWithItsOwnCertificateAndLogsSessions) {
    const std::string host = nginx_->httpsBase().substr(std::string("https://").size());
    const size_t colon = host.rfind(':');
    // Other tests use the same nginx, so its log may hold lines already. The calls below count on
    // from here.
    const size_t before = Lines(nginx_->accessLog());
    httplib::SSLClient trusting(host.substr(0, colon), std::stoi(host.substr(colon + 1)));
    // The server's certificate signs itself, so it serves as the CA that vouches for it.
    trusting.set_ca_cert_path(nginx_->certificate().string());
    trusting.enable_server_certificate_verification(true);
    trusting.set_url_encode(false);
    const auto res = trusting.Get(("/dav/" + UrlPath(kOddName)).c_str());
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, Content(kOddName));
    // Its line: connection serial number, then "." for a new TLS session.
    std::string log = nginx_->accessLog(before + 1);
    // The ending \n$ ties the match to the last line of the log. The size is the body's: 11 bytes
    // of "content of ", 24 of the name, a newline and 3 more bytes make 39.
    const std::regex https(R"re((^|\n)127\.0\.0\.1 "GET /dav/[^"]*" 200 )re" + std::to_string(res->body.size()) +
                           R"re( \d+ \.\n$)re");
    EXPECT_TRUE(std::regex_search(log, https)) << log;

    // Without the certificate as CA the self-signed server is not trusted.
    httplib::SSLClient doubting(host.substr(0, colon), std::stoi(host.substr(colon + 1)));
    doubting.set_ca_cert_path("/dev/null");
    doubting.enable_server_certificate_verification(true);
    // The handshake fails, so no request is sent and no answer comes back.
    EXPECT_FALSE(doubting.Get("/json/"));

    // Plain HTTP: "-" where the session would be.
    const auto plain = Send(*nginx_, "GET", "/dav/top.txt");
    ASSERT_TRUE(plain);
    // Two lines more than at the start: the trusted HTTPS request and this one. The refused
    // handshake is not counted.
    log = nginx_->accessLog(before + 2);
    // The leading \n needs a line before this one, which the HTTPS request has left.
    static const std::regex http(R"re(\n127\.0\.0\.1 "GET /dav/top\.txt HTTP/1.1" 200 (\d+) \d+ -\n$)re");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, http)) << log;
    // The logged size must be that of the body received: 11 + 7 + 1 + 3 = 22 bytes for top.txt.
    EXPECT_EQ(m[1], std::to_string(plain->body.size()));
}

}  // namespace
}  // namespace quennet::test
