// quennet-cli --verify: every file checked against the checksums its server
// publishes, and never called verified when nothing was checked. Against a
// folder that answers as Nextcloud and ownCloud do (tests/support/
// checksum_dav.py), Apache with ContentDigest On and an nginx mirror folder
// with SHA256SUMS, MD5SUMS and NAME.sha256 files.
#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>

#include <csignal>

#include <map>
#include <random>
#include <regex>
#include <sstream>

#include "Checksums.h"
#include "CliFixture.h"
#include "WebServers.h"

namespace {

using namespace quennet;
using namespace quennet::test;

// Each row's last state line, by path: "Completed SHA-256", "Completed",
// "Already there MD5", "Error: checksum mismatch (SHA-1)".
std::map<std::string, std::string> Outcomes(const std::string& out) {
    static const std::regex state(R"re("event":"state","status":"([^"]*)","path":"([^"]*)")re");
    static const std::regex verified(R"re("verified":"([^"]*)")re");
    static const std::regex reason(R"re("reason":"([^"]*)")re");
    std::map<std::string, std::string> outcomes;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m, v, r;
        if (!std::regex_search(line, m, state)) continue;
        std::string outcome = m[1];
        if (std::regex_search(line, v, verified)) outcome += " " + v[1].str();
        if (std::regex_search(line, r, reason)) outcome += ": " + r[1].str();
        outcomes[m[2]] = outcome;
    }
    return outcomes;
}

std::string Summary(const std::string& out) {
    const size_t at = out.rfind("{\"event\":\"summary\"");
    return at == std::string::npos ? std::string() : out.substr(at);
}

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

std::string Hex(const std::string& bytes, bool upper = false) {
    static const char* const digits[] = {"0123456789abcdef", "0123456789ABCDEF"};
    std::string hex;
    for (const char c : bytes) {
        hex += digits[upper][static_cast<unsigned char>(c) >> 4];
        hex += digits[upper][static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

std::string HexDigest(HashKind kind, const std::string& bytes, bool upper = false) {
    ContentHasher hasher;
    hasher.Want(kind);
    hasher.Update(bytes.data(), bytes.size());
    return Hex(hasher.Finish().at(0).digest, upper);
}

// The same size, another last byte: what a wrong file is.
std::string Other(std::string bytes) {
    bytes.back() = static_cast<char>(bytes.back() ^ 1);
    return bytes;
}

int CountLines(const std::string& log, const std::string& part) {
    std::istringstream lines(log);
    int n = 0;
    for (std::string line; std::getline(lines, line);) n += line.find(part) != std::string::npos;
    return n;
}

// Names in the destination, below it, sorted.
std::vector<std::string> FilesIn(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

class CliVerifyTest : public CliTest {
protected:
    // Starts checksum_dav.py over dir_/nc with `config` (its JSON); the folder's address.
    std::string StartNextcloud(const std::string& config) {
        std::ofstream(dir_ / "nc.json") << config;
        fs::create_directories(dir_ / "nc-logs");
        server_ = std::make_unique<Process>(
            std::vector<std::string>{QUENNET_PYTHON3, QUENNET_SOURCE_DIR "/tests/support/checksum_dav.py",
                                     (dir_ / "nc").string(), (dir_ / "nc.json").string(),
                                     (dir_ / "nc-requests.txt").string()},
            dir_ / "nc-logs", std::vector<std::string>{"PYTHONUNBUFFERED=1"});
        const std::vector<std::string> port = WaitForOutput(*server_, "port ([0-9]+)");
        if (port.empty()) {
            ADD_FAILURE() << "checksum_dav.py did not start: " << server_->err();
            return {};
        }
        return "http://127.0.0.1:" + port[1] + "/dav/";
    }
    std::string Requests() const { return ReadFile(dir_ / "nc-requests.txt"); }
};

// Every source of a checksum, with a right file and a wrong one of the same size (the
// checksum published is of other bytes), sources that disagree, values that are no
// checksum, continued parts, and a file of which nothing is known.
TEST_F(CliVerifyTest, EachSourceRightAndWrongAgainstANextcloudFolder) {
    const struct {
        const char* name;
        const char* answers;  // the file's entry in checksum_dav.py's configuration
        const char* outcome;
    } cases[] = {
        // oc:checksums in the PROPFIND answer: the strongest checked names it.
        {"prop-right.txt", R"({"property": "SHA1:{sha1} MD5:{md5} ADLER32:{adler32}"})", "Completed SHA-1"},
        {"prop-wrong.txt", R"({"property": "SHA1:{wrong_sha1}"})", "Error: checksum mismatch (SHA-1)"},
        // OC-Checksum on the GET.
        {"oc-right.txt", R"({"headers": {"OC-Checksum": "MD5:{md5} ADLER32:{adler32}"}})", "Completed MD5"},
        {"oc-wrong.txt", R"({"headers": {"OC-Checksum": "SHA1:{wrong_sha1}"}})", "Error: checksum mismatch (SHA-1)"},
        {"adler-right.txt", R"({"headers": {"OC-Checksum": "ADLER32:{adler32}"}})", "Completed Adler-32"},
        {"adler-wrong.txt", R"({"headers": {"OC-Checksum": "ADLER32:{wrong_adler32}"}})",
         "Error: checksum mismatch (Adler-32)"},
        {"upper.txt", R"({"headers": {"OC-Checksum": "SHA1:{sha1_upper}"}})", "Completed SHA-1"},
        // RFC 9530's Repr-Digest, RFC 3230's Digest.
        {"repr-right.txt", R"({"headers": {"Repr-Digest": "sha-256=:{sha256_b64}:, sha-512=:{sha512_b64}:"}})",
         "Completed SHA-512"},
        {"repr-wrong.txt", R"({"headers": {"Repr-Digest": "sha-512=:{wrong_sha512_b64}:"}})",
         "Error: checksum mismatch (SHA-512)"},
        {"digest-right.txt", R"({"headers": {"Digest": "SHA-256={sha256_b64},MD5={md5_b64}"}})", "Completed SHA-256"},
        {"digest-wrong.txt", R"({"headers": {"Digest": "MD5={wrong_md5_b64}"}})", "Error: checksum mismatch (MD5)"},
        // Of the content only: on a 200 the whole file.
        {"content-right.txt", R"({"headers": {"Content-Digest": "sha-256=:{sha256_b64}:"}})", "Completed SHA-256"},
        {"content-wrong.txt", R"({"headers": {"Content-Digest": "sha-256=:{wrong_sha256_b64}:"}})",
         "Error: checksum mismatch (SHA-256)"},
        {"md5-right.txt", R"({"headers": {"Content-MD5": "{md5_b64}"}})", "Completed MD5"},
        {"md5-wrong.txt", R"({"headers": {"Content-MD5": "{wrong_md5_b64}"}})", "Error: checksum mismatch (MD5)"},
        // Every source present must agree.
        {"disagree-listing.txt", R"({"property": "SHA1:{sha1}", "headers": {"OC-Checksum": "SHA1:{wrong_sha1}"}})",
         "Error: checksum mismatch (SHA-1)"},
        {"disagree-headers.txt",
         R"({"headers": {"Repr-Digest": "sha-256=:{sha256_b64}:", "Content-MD5": "{wrong_md5_b64}"}})",
         "Error: checksum mismatch (MD5)"},
        // Unknown algorithms and malformed values are neither a failure nor a pass.
        {"unknown.txt", R"({"headers": {"Repr-Digest": "sha-999=:AAAA:, md5=:{md5_b64}:", "OC-Checksum": "CRC32:1234abcd"}})",
         "Completed"},
        {"malformed.txt",
         R"({"headers": {"Content-MD5": "not*base64!", "Digest": "SHA-256=abc", "Repr-Digest": "sha-256=:{sha256}:"}})",
         "Completed"},
        {"none.txt", "{}", "Completed"},
        // Broken off halfway and continued: the whole file's digest covers the part hashed
        // from the disk, a 206's Content-Digest only the bytes it brought.
        {"resumed-right.txt", R"({"cut": true, "headers": {"Repr-Digest": "sha-256=:{sha256_b64}:"}})",
         "Completed SHA-256"},
        {"resumed-wrong.txt", R"({"cut": true, "headers": {"Repr-Digest": "sha-256=:{wrong_sha256_b64}:"}})",
         "Error: checksum mismatch (SHA-256)"},
        // Only the 206 says: the part before it is read from the disk.
        {"resumed-told-late.txt", R"({"cut": true, "range_headers": {"Repr-Digest": "sha-256=:{sha256_b64}:"}})",
         "Completed SHA-256"},
        {"part-right.txt", R"({"cut": true, "headers": {"Content-Digest": "sha-256=:{part_sha256_b64}:"}})",
         "Completed SHA-256"},
        {"part-wrong.txt", R"({"cut": true, "headers": {"Content-Digest": "sha-256=:{wrong_part_sha256_b64}:"}})",
         "Error: checksum mismatch (SHA-256)"},
    };
    fs::create_directories(dir_ / "nc");
    std::string config = "{";
    std::map<std::string, std::string> contents;
    unsigned seed = 1;
    for (const auto& c : cases) {
        contents[c.name] = RandomBytes(200000, seed++);
        std::ofstream(dir_ / "nc" / c.name, std::ios::binary) << contents[c.name];
        config += std::string(config.size() > 1 ? ", " : "") + "\"" + c.name + "\": " + c.answers;
    }
    const std::string folder = StartNextcloud(config + "}");
    ASSERT_FALSE(folder.empty());
    Process get = Cli({"--json", "get", folder, "--to", (dir_ / "dest").string(), "--parallel", "4"}, "get");
    EXPECT_EQ(get.Wait(), 1) << get.err();
    const std::map<std::string, std::string> outcomes = Outcomes(get.out());
    int verified = 0;
    std::vector<std::string> arrived;
    for (const auto& c : cases) {
        const auto it = outcomes.find(c.name);
        ASSERT_NE(it, outcomes.end()) << c.name << "\n" << get.out();
        EXPECT_EQ(it->second, c.outcome) << c.name;
        verified += std::string(c.outcome).rfind("Completed ", 0) == 0;
        // A file that fails keeps neither its name nor its part; one that completes is the server's.
        if (std::string(c.outcome).rfind("Completed", 0) == 0) {
            arrived.push_back(c.name);
            EXPECT_TRUE(ReadFile(dir_ / "dest" / c.name) == contents[c.name]) << c.name;
        }
    }
    std::sort(arrived.begin(), arrived.end());
    EXPECT_EQ(FilesIn(dir_ / "dest"), arrived);
    EXPECT_NE(Summary(get.out()).find("\"verified\":" + std::to_string(verified) + ","), std::string::npos)
        << Summary(get.out());
    const std::string requests = Requests();
    // The listing asked for the property; each broken-off file was continued with a Range.
    EXPECT_GE(CountLines(requests, "PROPFIND /dav/ HTTP/1.1 checksums"), 1) << requests;
    for (const char* name :
         {"resumed-right.txt", "resumed-wrong.txt", "resumed-told-late.txt", "part-right.txt", "part-wrong.txt"})
        EXPECT_EQ(CountLines(requests, "GET /dav/" + std::string(name) + " HTTP/1.1 range bytes=100000-"), 1)
            << name << "\n" << requests;
    // A mismatch is fetched whole once more, and no more: a second mismatch is final.
    EXPECT_EQ(CountLines(requests, "GET /dav/prop-wrong.txt "), 2) << requests;
    EXPECT_EQ(CountLines(requests, "GET /dav/part-wrong.txt "), 3) << requests;
    EXPECT_EQ(CountLines(requests, "GET /dav/prop-right.txt "), 1) << requests;
    // A continued part that is right passes at once: the bytes before the Range were hashed from the disk.
    EXPECT_EQ(CountLines(requests, "GET /dav/resumed-right.txt "), 2) << requests;
    EXPECT_EQ(CountLines(requests, "GET /dav/resumed-told-late.txt "), 2) << requests;
    EXPECT_EQ(CountLines(requests, "GET /dav/part-right.txt "), 2) << requests;

    // Plain lines and the summary say the same in words.
    Process plain = Cli({"get", folder, "--to", (dir_ / "plain").string(), "--select", "prop-*", "--select", "none.txt"},
                        "plain");
    EXPECT_EQ(plain.Wait(), 1) << plain.err();
    EXPECT_NE(plain.out().find("Error\tprop-wrong.txt\tchecksum mismatch (SHA-1)\n"), std::string::npos) << plain.out();
    EXPECT_NE(plain.out().find("2 completed, 1 verified, 1 failed, 0 cancelled, "), std::string::npos) << plain.out();
    EXPECT_NE(plain.out().find("  prop-wrong.txt: checksum mismatch (SHA-1)\n"), std::string::npos) << plain.out();
}

// require fails a file of which nothing is known; off neither asks for checksums nor checks one.
TEST_F(CliVerifyTest, RequireAndOff) {
    fs::create_directories(dir_ / "nc");
    for (const char* name : {"listed.txt", "wrong.txt", "none.txt", "unknown.txt"})
        std::ofstream(dir_ / "nc" / name) << "the bytes of " << name;
    const std::string folder = StartNextcloud(R"({"listed.txt": {"property": "SHA1:{sha1}"},
        "wrong.txt": {"headers": {"OC-Checksum": "MD5:{wrong_md5}"}},
        "unknown.txt": {"headers": {"OC-Checksum": "CRC32:0badf00d"}}})");
    ASSERT_FALSE(folder.empty());
    const struct {
        const char* mode;
        std::map<std::string, std::string> outcomes;
        int exit;
    } cases[] = {
        {"auto",
         {{"listed.txt", "Completed SHA-1"}, {"wrong.txt", "Error: checksum mismatch (MD5)"},
          {"none.txt", "Completed"}, {"unknown.txt", "Completed"}},
         1},
        {"require",
         {{"listed.txt", "Completed SHA-1"}, {"wrong.txt", "Error: checksum mismatch (MD5)"},
          {"none.txt", "Error: no checksum to verify"}, {"unknown.txt", "Error: no checksum to verify"}},
         1},
        {"off",
         {{"listed.txt", "Completed"}, {"wrong.txt", "Completed"}, {"none.txt", "Completed"},
          {"unknown.txt", "Completed"}},
         0},
    };
    for (const auto& c : cases) {
        const fs::path dest = dir_ / (std::string("dest-") + c.mode);
        fs::remove(dir_ / "nc-requests.txt");
        Process get = Cli({"--json", "get", folder, "--to", dest.string(), "--verify", c.mode}, c.mode);
        EXPECT_EQ(get.Wait(), c.exit) << c.mode << get.err();
        EXPECT_EQ(Outcomes(get.out()), c.outcomes) << c.mode;
        std::vector<std::string> arrived;
        for (const auto& [name, outcome] : c.outcomes)
            if (outcome.rfind("Completed", 0) == 0) arrived.push_back(name);
        EXPECT_EQ(FilesIn(dest), arrived) << c.mode;
        const std::string requests = Requests();
        EXPECT_EQ(CountLines(requests, "PROPFIND /dav/ HTTP/1.1 checksums") > 0, std::string(c.mode) != "off")
            << c.mode << "\n" << requests;
    }
    Process bad = Cli({"get", folder, "--verify", "sometimes"}, "bad");
    EXPECT_EQ(bad.Wait(), 64);
    EXPECT_NE(bad.err().find("--verify takes auto, require or off"), std::string::npos) << bad.err();
}

// Apache's core sends Content-MD5 of the files it serves where ContentDigest is on.
TEST_F(CliVerifyTest, ApacheContentMd5) {
    const std::string big = RandomBytes(3 << 20, 7);
    std::ofstream(dir_ / "share" / "big.bin", std::ios::binary) << big;
    OpenShareToOthers();
    ApacheServer apache(dir_ / "share");
    ASSERT_TRUE(apache.started()) << apache.error();
    Process get = Cli({"--json", "get", apache.base() + "/digest/", "--to", (dir_ / "dest").string()}, "get");
    EXPECT_EQ(get.Wait(), 0) << get.err();
    EXPECT_EQ(Outcomes(get.out()), (std::map<std::string, std::string>{{"a.txt", "Completed MD5"},
                                                                         {"big.bin", "Completed MD5"},
                                                                         {"sub/b.bin", "Completed MD5"},
                                                                         {"sub/deeper/c.jpg", "Completed MD5"}}))
        << get.out();
    EXPECT_TRUE(ReadFile(dir_ / "dest" / "big.bin") == big);
    // Where it is off, nothing is known and nothing is called verified.
    Process plain = Cli({"--json", "get", apache.base() + "/index/", "--to", (dir_ / "plain").string()}, "plain");
    EXPECT_EQ(plain.Wait(), 0) << plain.err();
    EXPECT_NE(Summary(plain.out()).find("\"verified\":0,"), std::string::npos) << plain.out();
}

// A mirror's checksum files: SHA256SUMS (GNU, also "*name" and upper-case hex), MD5SUMS
// (BSD), NAME.sha256; read when a file they could name is fetched, saved only when
// ticked, and speaking for their own folder only.
class CliMirrorTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        const fs::path m = dir_ / "mirror";
        fs::create_directories(m / "sub");
        unsigned seed = 11;
        for (const char* name : {"good.iso", "bad.iso", "star.bin", "md5.txt", "both.txt", "single.bin",
                                 "single-bad.bin", "lone.txt", "sub/deep.txt"}) {
            files_[name] = RandomBytes(50000, seed++);
            std::ofstream(m / name, std::ios::binary) << files_[name];
        }
        const auto sha = [this](const char* name) { return HexDigest(HashKind::kSha256, files_[name]); };
        std::ofstream(m / "SHA256SUMS")
            << "# made by hand\n"
            << sha("good.iso") << "  good.iso\n"
            << HexDigest(HashKind::kSha256, Other(files_["bad.iso"])) << "  bad.iso\n"
            << HexDigest(HashKind::kSha256, files_["star.bin"], true) << " *star.bin\n"
            << sha("both.txt") << "  both.txt\n"
            // Names of another folder check nothing here, nor there.
            << HexDigest(HashKind::kSha256, Other(files_["sub/deep.txt"])) << "  sub/deep.txt\n";
        std::ofstream(m / "MD5SUMS") << "MD5 (md5.txt) = " << HexDigest(HashKind::kMd5, files_["md5.txt"]) << "\n"
                                     << "MD5 (both.txt) = " << HexDigest(HashKind::kMd5, Other(files_["both.txt"]))
                                     << "\n";
        std::ofstream(m / "single.bin.sha256") << sha("single.bin") << "  single.bin\n";
        std::ofstream(m / "single-bad.bin.sha256") << HexDigest(HashKind::kSha256, Other(files_["single-bad.bin"]))
                                                   << "\n";
        std::ofstream(m / "sub" / "SHA256SUMS")
            << HexDigest(HashKind::kSha256, Other(files_["good.iso"])) << "  ../good.iso\n"
            << HexDigest(HashKind::kSha256, Other(files_["sub/deep.txt"])) << "  ../sub/deep.txt\n";
        nginx_ = std::make_unique<NginxServer>(m);
        ASSERT_TRUE(nginx_->started()) << nginx_->error();
        folder_ = nginx_->base() + "/html/";
    }
    void TearDown() override {
        nginx_.reset();
        CliTest::TearDown();
    }
    std::vector<std::string> Picks() const {
        std::vector<std::string> args;
        for (const auto& [name, bytes] : files_) args.insert(args.end(), {"--select", name});
        return args;
    }

    std::map<std::string, std::string> files_;
    std::unique_ptr<NginxServer> nginx_;
    std::string folder_;
};

TEST_F(CliMirrorTest, ChecksumFilesBesideTheFiles) {
    std::vector<std::string> args = {"--json", "get", folder_, "--to", (dir_ / "dest").string()};
    const std::vector<std::string> picks = Picks();
    args.insert(args.end(), picks.begin(), picks.end());
    // A checksum file that is ticked itself is saved too.
    args.insert(args.end(), {"--select", "single.bin.sha256"});
    Process get = Cli(args, "get");
    EXPECT_EQ(get.Wait(), 1) << get.err();
    EXPECT_EQ(Outcomes(get.out()), (std::map<std::string, std::string>{
                                       {"good.iso", "Completed SHA-256"},
                                       {"bad.iso", "Error: checksum mismatch (SHA-256)"},
                                       {"star.bin", "Completed SHA-256"},
                                       {"md5.txt", "Completed MD5"},
                                       {"both.txt", "Error: checksum mismatch (MD5)"},
                                       {"single.bin", "Completed SHA-256"},
                                       {"single-bad.bin", "Error: checksum mismatch (SHA-256)"},
                                       {"single.bin.sha256", "Completed"},
                                       {"lone.txt", "Completed"},
                                       {"sub/deep.txt", "Completed"},
                                   }))
        << get.out();
    EXPECT_EQ(FilesIn(dir_ / "dest"),
              (std::vector<std::string>{"good.iso", "lone.txt", "md5.txt", "single.bin", "single.bin.sha256",
                                        "star.bin", "sub/deep.txt"}));
    EXPECT_TRUE(ReadFile(dir_ / "dest" / "good.iso") == files_["good.iso"]);
    // A checksum file that is not ticked is fetched only when a file it could name is: here
    // none is, and the one file fetched is a checksum file itself (it is not checked by itself).
    Process one = Cli({"--json", "get", folder_, "--to", (dir_ / "one").string(), "--select", "single-bad.bin.sha256"},
                      "one");
    EXPECT_EQ(one.Wait(), 0) << one.err();
    // The first run: its listing (a PROPFIND, two index pages), 10 files, 5 checksum files and
    // the 3 mismatches fetched once more; the second: its listing and its file.
    const std::string log = nginx_->accessLog(21 + 4);
    EXPECT_EQ(CountLines(log, "\""), 25) << log;
    // Each checksum file was read once, however many files it spoke for.
    for (const char* read : {"SHA256SUMS", "MD5SUMS", "sub/SHA256SUMS", "single.bin.sha256"})
        EXPECT_EQ(CountLines(log, "\"GET /html/" + std::string(read) + " "), std::string(read) == "single.bin.sha256" ? 2 : 1)
            << read << "\n" << log;
    EXPECT_EQ(CountLines(log, "\"GET /html/single-bad.bin.sha256 "), 2) << log;
    EXPECT_EQ(CountLines(log, "\"GET /html/bad.iso "), 2) << log;
    EXPECT_EQ(Outcomes(one.out()), (std::map<std::string, std::string>{{"single-bad.bin.sha256", "Completed"}}));
    // --verify off reads no checksum file: the wrong file completes, as it did before checksums were read.
    Process off = Cli({"--json", "get", folder_, "--to", (dir_ / "off").string(), "--select", "bad.iso", "--verify", "off"},
                      "off");
    EXPECT_EQ(off.Wait(), 0) << off.err();
    EXPECT_EQ(Outcomes(off.out()), (std::map<std::string, std::string>{{"bad.iso", "Completed"}}));
    const std::string after = nginx_->accessLog(25 + 4);
    EXPECT_EQ(CountLines(after, "\""), 29) << after;
    EXPECT_EQ(CountLines(after, "\"GET /html/SHA256SUMS "), 1) << after;
}

// skip and update: a file there of the listed size and time whose checksum is known is
// hashed first; one whose bytes differ counts as changed.
TEST_F(CliMirrorTest, ExistingFilesAreHashedBeforeTheyCountAsThere) {
    const fs::path dest = dir_ / "dest";
    Process first = Cli({"--json", "get", folder_, "--to", dest.string(), "--select", "good.iso", "--select",
                         "star.bin", "--select", "lone.txt"},
                        "first");
    ASSERT_EQ(first.Wait(), 0) << first.err();
    // One file changed on the disk, its size and time kept.
    struct stat facts {};
    ASSERT_EQ(::stat((dest / "good.iso").c_str(), &facts), 0);
    std::ofstream(dest / "good.iso", std::ios::binary) << Other(files_["good.iso"]);
    const struct timespec times[2] = {facts.st_mtim, facts.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dest / "good.iso").c_str(), times, 0), 0);
    const struct {
        const char* existing;
        std::vector<std::string> files;
        std::string goodIso;  // what dest/good.iso holds then
    } cases[] = {
        {"skip", {"good(1).iso", "good.iso", "lone.txt", "star.bin"}, Other(files_["good.iso"])},
        {"update", {"good(1).iso", "good.iso", "lone.txt", "star.bin"}, files_["good.iso"]},
    };
    for (const auto& c : cases) {
        Process again = Cli({"--json", "get", folder_, "--to", dest.string(), "--existing", c.existing, "--select",
                             "good.iso", "--select", "star.bin", "--select", "lone.txt"},
                            c.existing);
        EXPECT_EQ(again.Wait(), 0) << again.err();
        EXPECT_EQ(Outcomes(again.out()),
                  (std::map<std::string, std::string>{{"good.iso", "Completed SHA-256"},
                                                      {"star.bin", "Already there SHA-256"},
                                                      {"lone.txt", "Already there"}}))
            << c.existing << "\n" << again.out();
        EXPECT_EQ(FilesIn(dest), c.files) << c.existing;
        EXPECT_TRUE(ReadFile(dest / "good.iso") == c.goodIso) << c.existing;
        EXPECT_TRUE(ReadFile(dest / "good(1).iso") == files_["good.iso"]) << c.existing;
    }
}

}  // namespace

namespace {

// A bucket's ETag of 32 hex digits is the MD5 of its object: s3rver (npm) lists
// it. A part that an earlier, broken-off run left is hashed from the disk
// before the rest is appended; an object whose stored bytes changed under its
// ETag fails.
TEST_F(CliVerifyTest, ABucketsEtagIsTheMd5OfItsObject) {
    S3rverServer s3("pub");
    ASSERT_TRUE(s3.started()) << s3.error();
    const std::string big = RandomBytes(3 << 20, 21);
    httplib::Client client(s3.base());
    for (const auto& [key, bytes] : std::map<std::string, std::string>{
             {"a.txt", "alpha"}, {"big.bin", big}, {"changed.txt", "the stored bytes"}}) {
        const httplib::Result put = client.Put("/pub/" + key, bytes, "application/octet-stream");
        ASSERT_TRUE(put && put->status == 200) << key;
    }
    // The object's bytes change where s3rver keeps them; its ETag stays.
    bool changed = false;
    for (const auto& e : fs::recursive_directory_iterator(s3.dir() / "data"))
        if (e.is_regular_file() && ReadFile(e.path()) == "the stored bytes") {
            std::ofstream(e.path(), std::ios::binary) << "the Stored bytes";
            changed = true;
        }
    ASSERT_TRUE(changed);
    const fs::path to = dir_ / "dest";
    Process first = Cli({"get", s3.base() + "/pub/", "--to", to.string(), "--select", "big.bin", "--limit-rate", "500k"},
                        "first");
    const fs::path temp = to / "big.bin.tmp";
    for (int i = 0; i < 1000 && !(fs::exists(temp) && fs::file_size(temp) > 100000); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(temp));
    first.Signal(SIGINT);
    EXPECT_EQ(first.Wait(10s), 130) << first.out() << first.err();
    Process again = Cli({"--json", "get", s3.base() + "/pub/", "--to", to.string()}, "again");
    EXPECT_EQ(again.Wait(), 1) << again.out() << again.err();
    EXPECT_EQ(Outcomes(again.out()), (std::map<std::string, std::string>{
                                         {"a.txt", "Completed MD5"},
                                         {"big.bin", "Completed MD5"},
                                         {"changed.txt", "Error: checksum mismatch (MD5)"}}))
        << again.out();
    EXPECT_TRUE(ReadFile(to / "big.bin") == big);
    // The second run continued the part: s3rver answered a Range request.
    EXPECT_NE(s3.accessLog().find(" 206 "), std::string::npos) << s3.accessLog();
    // And it was right at once: the part's bytes hashed from the disk, no whole fetch after the Range.
    // (s3rver logs the key without its first letter, and a PUT with "0b".)
    std::istringstream lines(s3.accessLog());
    int whole = 0;
    for (std::string line; std::getline(lines, line);)
        whole += line.find("ig.bin 200 ") != std::string::npos && line.find("mb") != std::string::npos;
    EXPECT_LE(whole, 1) << s3.accessLog();
    EXPECT_EQ(FilesIn(to), (std::vector<std::string>{"a.txt", "big.bin"}));
}

}  // namespace
