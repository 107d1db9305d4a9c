// Public buckets against real S3 servers on 127.0.0.1: s3rver (npm) and,
// where the machine has it, moto. Each holds the awkward tree; the listing
// must hold every key as a row under its own safe path, and every row must
// arrive byte for byte. Buckets no maintained server keeps (one that refuses
// to be listed, one that knows only version 1 of the listing) come from a
// server of the test's own.
#include <gtest/gtest.h>
#include <httplib.h>

#include <stdio.h>

#include <cstdio>
#include <map>
#include <set>

#include "../support/ScopedEnv.h"
#include "AwkwardTree.h"
#include "BucketListing.h"
#include "ListingFixture.h"
#include "WebServers.h"

namespace quennet::test {
namespace {

namespace fs = std::filesystem;

constexpr char kForbids[] = "This bucket does not allow its files to be listed.";

// A key as a path of a request: every byte but the unreserved ones and '/' escaped, "." and ".."
// steps too, so that no client on the way takes them for the path's own.
std::string KeyAsPath(const std::string& key) {
    std::string path;
    char hex[4];
    size_t stepStart = 0;
    for (size_t i = 0; i <= key.size(); ++i) {
        if (i == key.size() || key[i] == '/') {
            const std::string step = key.substr(stepStart, i - stepStart);
            if (step == "." || step == "..") path += step == "." ? "%2E" : "%2E%2E";
            else
                for (unsigned char c : step) {
                    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
                        path.push_back(static_cast<char>(c));
                    } else {
                        std::snprintf(hex, sizeof hex, "%%%02X", c);
                        path += hex;
                    }
                }
            if (i < key.size()) path += step.empty() ? "%2F" : "/";
            stepStart = i + 1;
        }
    }
    return path;
}

// The key's path below the destination, as the walk makes names safe.
std::string SafePath(const std::string& key) {
    std::string path;
    size_t stepStart = 0;
    for (size_t i = 0; i <= key.size(); ++i) {
        if (i == key.size() || key[i] == '/') {
            std::string step = key.substr(stepStart, i - stepStart);
            if (step.empty() || step == "." || step == "..") step = "_";
            for (char& c : step)
                if (c == '\\') c = '_';
            path += step + (i < key.size() ? "/" : "");
            stepStart = i + 1;
        }
    }
    return path;
}

class BucketsTest : public ListingFixture {
protected:
    BucketsTest() : ListingFixture("quennet-buckets-") {}

    // PUTs every file into the bucket at origin/bucket/: false, saying why, where one is refused.
    static ::testing::AssertionResult Fill(const std::string& origin, const std::string& bucket,
                                           const std::vector<TreeFile>& files) {
        httplib::Client client(origin);
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);  // a thousand small requests, each at once
        // Public, as the buckets people share are: moto serves no object to anyone else.
        const httplib::Headers publicRead = {{"x-amz-acl", "public-read"}};
        for (const TreeFile& file : files) {
            const httplib::Result put = client.Put("/" + bucket + "/" + KeyAsPath(file.path), publicRead,
                                                   file.content, "application/octet-stream");
            if (!put || put->status != 200)
                return ::testing::AssertionFailure() << "PUT " << Printable(file.path) << ": "
                                                     << (put ? std::to_string(put->status) : "no answer");
        }
        return ::testing::AssertionSuccess();
    }

    // Lists `input`, expecting the files below `below` as rows, and downloads every row.
    void ListAndDownload(const std::string& input, const std::vector<TreeFile>& files, const std::string& below = "") {
        SCOPED_TRACE(input);
        std::map<std::string, std::string> expected;  // safe path -> content
        for (const TreeFile& file : files)
            if (file.path.rfind(below, 0) == 0 && file.path.back() != '/')
                expected[SafePath(file.path.substr(below.size()))] = file.content;
        const ListingReport report = GetFileList(Utf8ToUtf16(input));
        for (const std::u16string& message : prompts_.messages) ADD_FAILURE() << Utf16ToUtf8(message);
        for (const std::u16string& problem : report.problems) ADD_FAILURE() << Utf16ToUtf8(problem);
        prompts_.messages.clear();
        std::set<std::string> listed;
        for (const std::string& path : RowPaths()) listed.insert(path);
        std::set<std::string> wanted;
        for (const auto& [path, content] : expected) wanted.insert(path);
        EXPECT_EQ(listed, wanted);
        for (int32_t row = 0; row < table_.rowCount(); ++row) {
            EXPECT_NE(table_.Time(row), kUnknownTime) << Utf16ToUtf8(table_.RelativePath(row));
            const auto it = expected.find(Utf16ToUtf8(table_.RelativePath(row)));
            if (it != expected.end()) {
                EXPECT_EQ(table_.Size(row), static_cast<int64_t>(it->second.size()));
            }
        }
        DownloadEveryRow([&](int32_t row) { return expected[Utf16ToUtf8(table_.RelativePath(row))]; });
        fs::remove_all(Dest(""));
    }
};

// The awkward tree with an empty folder marker in it and one of a folder that holds keys.
std::vector<TreeFile> TreeWithMarkers(unsigned leaveOut) {
    std::vector<TreeFile> files = AwkwardTree(leaveOut);
    files.push_back({"only a marker/", ""});
    files.push_back({"dir #1 & \xC3\xA9/", ""});
    return files;
}

// s3:// as the aws tool reads it: the prefix literal, a folder; Amazon's endpoint unless one is named.
TEST(S3Address, ReadAsTheAwsToolReadsIt) {
    const struct {
        const char* text;
        const char* endpoint;  // AWS_ENDPOINT_URL_S3, "" for none
        bool read;
        const char* base;
        const char* prefix;
    } cases[] = {
        {"s3://my-bucket", "", true, "https://my-bucket.s3.amazonaws.com/", ""},
        {" S3://my-bucket/a b/c%41 ", "", true, "https://my-bucket.s3.amazonaws.com/", "a b/c%41/"},
        {"s3://my.bucket/x/", "", true, "https://s3.amazonaws.com/my.bucket/", "x/"},  // no host name for TLS
        {"s3://Old_Bucket/", "", true, "https://s3.amazonaws.com/Old_Bucket/", ""},
        {"s3://pub/a//b", "http://127.0.0.1:9000", true, "http://127.0.0.1:9000/pub/", "a//b/"},
        {"s3://pub/", "http://127.0.0.1:9000/minio/", true, "http://127.0.0.1:9000/minio/pub/", ""},
        {"s3://", "", false, "", ""},
        {"s3:///key", "", false, "", ""},
        {"s3://bad name/", "", false, "", ""},
        {"s3://evil.example@host/", "", false, "", ""},
        {"s3://pub/", "ftp://127.0.0.1/", false, "", ""},  // an endpoint that is no web address
        {"http://127.0.0.1/pub/", "", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ScopedEnv endpoint("AWS_ENDPOINT_URL_S3", c.endpoint);  // empty: as if unset
        ScopedEnv general("AWS_ENDPOINT_URL", "");
        BucketAddress bucket;
        ASSERT_EQ(ParseS3Address(c.text, bucket), c.read);
        if (!c.read) continue;
        EXPECT_EQ(bucket.base, c.base);
        EXPECT_EQ(bucket.prefix, c.prefix);
    }
}

TEST_F(BucketsTest, S3rverBucketIsListedAndDownloaded) {
    S3rverServer s3("pub");
    ASSERT_TRUE(s3.started()) << s3.error();
    // s3rver keeps keys as files: it cannot hold one that is no UTF-8.
    const std::vector<TreeFile> files = TreeWithMarkers(kNoNonUtf8Names);
    ASSERT_TRUE(Fill(s3.base(), "pub", files));
    ScopedEnv endpoint("AWS_ENDPOINT_URL_S3", s3.base());
    const std::string sub = "dir #1 & \xC3\xA9/";
    const struct {
        std::string input;
        std::string below;
    } cases[] = {
        {s3.base() + "/pub/", ""},             // path style, the bucket's root
        {s3.base() + "/pub", ""},              // without its '/'
        {"s3://pub/", ""},                      // as the aws tool names it
        {s3.base() + "/pub/dir%20%231%20%26%20%C3%A9/", sub},  // a prefix with a folder marker
        {"s3://pub/" + sub, sub},
        {"s3://pub/dir #1 & \xC3\xA9", sub},  // a prefix is a folder, with its '/' or without
        {s3.base() + "/pub/dir%20%231%20%26%20%C3%A9/x%3Fy%20100%25%2B%E6%97%A5%E6%9C%AC/",
         sub + "x?y 100%+\xE6\x97\xA5\xE6\x9C\xAC/"},  // a prefix without a marker
    };
    for (const auto& c : cases) ListAndDownload(c.input, files, c.below);
}

// Virtual-host style: the bucket is the host. s3rver takes a host name that is not "localhost" for a
// bucket of that name, and "pub.localhost" is 127.0.0.1 as every name below "localhost" is to libcurl.
TEST_F(BucketsTest, VirtualHostStyleBucketIsListedAndDownloaded) {
    S3rverServer s3("pub.localhost");
    ASSERT_TRUE(s3.started()) << s3.error();
    const std::vector<TreeFile> files = TreeWithMarkers(kNoNonUtf8Names);
    ASSERT_TRUE(Fill(s3.base(), "pub.localhost", files));
    const std::string host = "http://pub.localhost:" + s3.base().substr(s3.base().rfind(':') + 1);
    ListAndDownload(host + "/", files);
    ListAndDownload(host + "/dir%20%231%20%26%20%C3%A9/", files, "dir #1 & \xC3\xA9/");
    ListAndDownload(host + "/folder%2541/", files, "folder%41/");  // no marker: NoSuchKey
}

// A tree whose keys fit one page is read in one flat listing, which is also the question whether the
// bucket answers: its folders are not asked for one by one.
TEST_F(BucketsTest, ASmallTreeIsOneListing) {
    S3rverServer s3("pub");
    ASSERT_TRUE(s3.started()) << s3.error();
    ASSERT_TRUE(Fill(s3.base(), "pub", TreeWithMarkers(kNoNonUtf8Names)));
    ScopedEnv endpoint("AWS_ENDPOINT_URL_S3", s3.base());
    const ListingReport report = GetFileList(u"s3://pub/");
    EXPECT_TRUE(report.problems.empty());
    EXPECT_EQ(table_.rowCount(), static_cast<int32_t>(AwkwardTree(kNoNonUtf8Names).size()));
    // s3rver logs each listing it answers.
    const std::string log = s3.accessLog();
    size_t listings = 0;
    for (size_t at = log.find("Fetched bucket"); at != std::string::npos; at = log.find("Fetched bucket", at + 1))
        ++listings;
    EXPECT_EQ(listings, 1u) << log;
}

// More than a page of keys in one folder, a folder marker among them, and a folder of only a
// marker: every key is a row, no marker is.
TEST_F(BucketsTest, EveryPageOfAFolderIsRead) {
    S3rverServer s3("many");
    ASSERT_TRUE(s3.started()) << s3.error();
    std::vector<TreeFile> files = {{"keys/", ""}, {"empty/", ""}};
    for (int i = 0; i < 1100; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "keys/k%04d.txt", i);
        files.push_back({name, std::string("content of ") + name});
    }
    ASSERT_TRUE(Fill(s3.base(), "many", files));
    ScopedEnv endpoint("AWS_ENDPOINT_URL_S3", s3.base());
    for (const std::string& input : {s3.base() + "/many/", std::string("s3://many/keys/")}) {
        SCOPED_TRACE(input);
        const ListingReport report = GetFileList(Utf8ToUtf16(input));
        for (const std::u16string& problem : report.problems) ADD_FAILURE() << Utf16ToUtf8(problem);
        const std::vector<std::string> paths = RowPaths();
        ASSERT_EQ(paths.size(), 1100u);
        const std::string folder = input.rfind("s3:", 0) == 0 ? "" : "keys/";
        EXPECT_EQ(paths.front(), folder + "k0000.txt");
        EXPECT_EQ(paths.back(), folder + "k1099.txt");
    }
    // Downloads go through the same worker as every source's: a sample of them.
    for (int32_t row = 0; row < table_.rowCount(); ++row) list_.SetRowChecked(row, row % 100 == 0);
    scheduler().OnBnClickedStart();
    RunUntilIdle();
    for (int32_t row = 0; row < table_.rowCount(); row += 100) {
        const std::string path = Utf16ToUtf8(table_.RelativePath(row));
        EXPECT_EQ(ReadFile(Dest(path.c_str())), "content of keys/" + path) << path;
    }
}

TEST_F(BucketsTest, ABucketThatForbidsListingSaysSo) {
    const std::string port = StartScriptServer("old_buckets.py", dir_ / "requests.log");
    ASSERT_FALSE(port.empty());
    const std::string origin = "http://127.0.0.1:" + port;
    ScopedEnv endpoint("AWS_ENDPOINT_URL_S3", origin);
    // The message goes through the translation, as every message does.
    ListingServices services(table_, stop_, prompts_, [](const std::u16string& t) { return u"<" + t + u">"; },
                             (dir_ / "listing.xml").u16string());
    ListingReport report;
    // A prefix with a '!' in it is the bucket's, never a resid of the storage service.
    OnBnClickedGetFileList(Options(), services, u"s3://locked/some/TOP!1/", report);
    EXPECT_EQ(table_.rowCount(), 0);
    EXPECT_EQ(report.foldersFailed, 1);
    EXPECT_EQ(prompts_.messages, std::vector<std::u16string>{u"<" + Utf8ToUtf16(kForbids) + u">"});
    // An http(s) address learns that it is a bucket only from its answers: the reason says it.
    prompts_.messages.clear();
    report = GetFileList(Utf8ToUtf16(origin + "/locked/"));
    EXPECT_EQ(table_.rowCount(), 0);
    ASSERT_FALSE(prompts_.messages.empty());
    EXPECT_NE(prompts_.messages.front().find(u"\n" + Utf8ToUtf16(kForbids)), std::u16string::npos)
        << Utf16ToUtf8(prompts_.messages.front());
}

// A server that knows only version 1 ignores list-type=2, or refuses it, and answers pages that go on
// from a marker.
TEST_F(BucketsTest, AServerOfVersionOneIsReadPageByPage) {
    const std::string port = StartScriptServer("old_buckets.py", dir_ / "requests.log");
    ASSERT_FALSE(port.empty());
    const std::string origin = "http://127.0.0.1:" + port;
    ScopedEnv endpoint("AWS_ENDPOINT_URL_S3", origin);
    // A key that is no UTF-8 (written percent-encoded, as encoding-type=url has it) is shown with U+FFFD
    // and asked for with its own bytes.
    const std::string notUtf8 = "caf\xEF\xBF\xBD.txt";
    const std::vector<std::string> expected = {"a.txt", "b.txt", "c d.txt", notUtf8, "z.txt", "sub/e.txt",
                                               "sub/g.txt", "sub/deeper/f.txt", "zz/h.txt"};
    for (const std::string& input : {origin + "/old/", std::string("s3://old"), origin + "/strict/",
                                      std::string("s3://strict")}) {
        SCOPED_TRACE(input);
        const ListingReport report = GetFileList(Utf8ToUtf16(input));
        for (const std::u16string& problem : report.problems) ADD_FAILURE() << Utf16ToUtf8(problem);
        EXPECT_EQ(RowPaths(), expected);
    }
    DownloadEveryRow([&](int32_t row) {
        const std::string path = Utf16ToUtf8(table_.RelativePath(row));
        return "content of " + (path == notUtf8 ? std::string("caf\xE9.txt") : path);
    });
}

// moto keeps keys as they are: "//", "." and ".." steps and backslashes are keys of their own,
// each saved under a safe name inside the destination.
TEST_F(BucketsTest, MotoKeysThatAreNoPathsLandInside) {
    // moto comes from pip, not Debian: the python3 first on the PATH that has it.
    std::string python;
    if (FILE* out = ::popen("python3 -c 'import moto.server, sys; print(sys.executable)' 2>/dev/null", "r")) {
        char line[4096];
        if (std::fgets(line, sizeof line, out)) python = line;
        ::pclose(out);
    }
    while (!python.empty() && (python.back() == '\n' || python.back() == '\r')) python.pop_back();
    if (python.empty()) GTEST_SKIP() << "moto is not installed on this machine (python3 -m moto.server)";
    auto moto = std::make_unique<Process>(
        std::vector<std::string>{python, "-m", "moto.server", "-H", "127.0.0.1", "-p", "0"}, dir_,
        std::vector<std::string>{"PYTHONUNBUFFERED=1"});
    std::vector<std::string> m;
    for (int wait = 0; wait < 6 && m.empty(); ++wait)  // moto takes a few seconds to start
        m = WaitForOutput(*moto, "Running on http://127\\.0\\.0\\.1:([0-9]+)");
    ASSERT_FALSE(m.empty()) << "moto did not start";
    const std::string origin = "http://127.0.0.1:" + m[1];
    httplib::Client client(origin);
    const httplib::Result made = client.Put("/pub", {{"x-amz-acl", "public-read"}}, "", "application/octet-stream");
    ASSERT_TRUE(made && made->status == 200);
    // moto reads keys as UTF-8, replacing what is not.
    std::vector<TreeFile> files = TreeWithMarkers(kNoNonUtf8Names);
    for (const char* key : {"x//y.txt", "d/../e.txt", "d/./f.txt", "back\\slash.txt", "/lead.txt"})
        files.push_back({key, std::string("content of ") + key});
    ASSERT_TRUE(Fill(origin, "pub", files));
    ScopedEnv endpoint("AWS_ENDPOINT_URL_S3", origin);
    ListAndDownload(origin + "/pub/", files);
    ListAndDownload("s3://pub/", files);
    // Such steps are escaped in the row's address: a proxy or server that tidies paths must not
    // take "d/../e.txt" for "e.txt".
    const std::map<std::string, std::string> addresses = {
        {"x/_/y.txt", "/pub/x/%2Fy.txt"}, {"d/_/e.txt", "/pub/d/%2E%2E/e.txt"}, {"d/_/f.txt", "/pub/d/%2E/f.txt"},
        {"_/lead.txt", "/pub/%2Flead.txt"}, {"back_slash.txt", "/pub/back%5Cslash.txt"}};
    for (int32_t row = 0; row < table_.rowCount(); ++row) {
        const auto it = addresses.find(Utf16ToUtf8(table_.RelativePath(row)));
        if (it != addresses.end()) {
            EXPECT_EQ(Utf16ToUtf8(table_.Address(row)), origin + it->second);
        }
    }
}

}  // namespace
}  // namespace quennet::test
