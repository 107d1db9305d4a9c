// The body's bytes as a transfer writes them (TransferObserver::OnBodyBytes)
// and the final answer's checksum headers: in file order, a continued part
// from where the file ended, and nothing of an answer that led elsewhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../support/LoopbackServer.h"
#include "../support/ReadFile.h"
#include "UrlDownload.h"

using namespace quennet;
namespace fs = std::filesystem;

namespace {

// Checks the order while the bytes arrive, so a test needs only first, inOrder and bytes, not a
// list of offsets.
class BodyRecorder : public TransferObserver {
public:
    int32_t OnProgress(uint64_t, uint64_t) override { return 0; }
    void OnBodyBytes(uint64_t offset, const char* data, size_t size, const AnswerChecksums& answer) override {
        // UINT64_MAX stands for "nothing received yet"; 0 could not, as it is the real first
        // offset of a fresh download.
        if (first == UINT64_MAX) first = offset;
        // Must come before the append, while bytes.size() is still the count received earlier.
        // With first at 1000000 and 500 bytes held, the next offset has to be 1000500. A gap, an
        // overlap or a restart turns inOrder false for good.
        inOrder = inOrder && offset == first + bytes.size();
        bytes.append(data, size);
        ocChecksum = answer.ocChecksum;
    }
    uint64_t first = UINT64_MAX;
    bool inOrder = true;
    std::string bytes;
    std::string ocChecksum;
};

class BodyBytesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("quennet-body-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        // The pattern repeats only after 8192 bytes, so a long stretch written at a wrong offset
        // shows up as different content.
        for (size_t i = 0; i < 3000000; ++i) content_ += static_cast<char>((i * 131) >> 5);
        auto& s = server_.server();
        s.Get("/file", [this](const httplib::Request&, httplib::Response& res) {
            res.set_header("Repr-Digest", "sha-256=:AAAA:");
            // Two headers of one name: the result is expected to hold both values, joined in the
            // order sent.
            res.set_header("Digest", "SHA-256=one");
            res.set_header("Digest", "MD5=two");
            res.set_header("OC-Checksum", "SHA1:abc");
            res.set_header("Content-MD5", "md5");
            res.set_header("Content-Digest", "sha-512=:BBBB:");
            res.set_header("ETag", "\"v1\"");
            res.set_content(content_, "application/octet-stream");
        });
        // The redirect's checksum values differ from those of /file, so one carried over from it
        // would be noticed.
        s.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("OC-Checksum", "SHA1:of-the-redirect");
            res.set_header("Content-MD5", "of-the-redirect");
            res.set_redirect("/file");
        });
        base_ = server_.Start();
    }
    void TearDown() override {
        // The handlers read content_, which is destroyed before server_, so the server has to stop
        // here.
        server_.Stop();
        fs::remove_all(dir_);
    }

    test::LoopbackServer server_;
    std::string base_;
    std::string content_;
    fs::path dir_;
};

TEST_F(BodyBytesTest, EveryByteInFileOrderAndTheFinalAnswersHeaders) {
    const std::string target = (dir_ / "out").string();
    BodyRecorder recorder;
    const DownloadResult r = DownloadUrlToFile(base_ + "/moved", target, &recorder);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(recorder.first, 0u);
    EXPECT_TRUE(recorder.inOrder);
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
    EXPECT_TRUE(recorder.bytes == content_);
    EXPECT_TRUE(quennet::test::ReadFile(target) == content_);
    EXPECT_EQ(r.checksums.reprDigest, "sha-256=:AAAA:");
    EXPECT_EQ(r.checksums.digest, "SHA-256=one, MD5=two");
    EXPECT_EQ(r.checksums.ocChecksum, "SHA1:abc");
    EXPECT_EQ(r.checksums.contentMd5, "md5");
    EXPECT_EQ(r.checksums.contentDigest, "sha-512=:BBBB:");
    // The hook saw the same headers as the result.
    EXPECT_EQ(recorder.ocChecksum, "SHA1:abc");
}

TEST_F(BodyBytesTest, AContinuedPartBeginsWhereTheFileEnded) {
    const std::string target = (dir_ / "part").string();
    // The temporary stream closes at the end of the statement, so all 1000000 bytes are in the
    // file before the download starts.
    std::ofstream(target, std::ios::binary) << content_.substr(0, 1000000);
    BodyRecorder recorder;
    DownloadOptions options;
    options.resumeFrom = 1000000;
    // The same ETag as /file sends, quotes included: on a match the server may answer with the
    // range alone.
    options.ifRange = "\"v1\"";
    const DownloadResult r = DownloadUrlToFile(base_ + "/file", target, &recorder, options);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.httpStatus, 206);
    EXPECT_EQ(recorder.first, 1000000u);
    EXPECT_TRUE(recorder.inOrder);
    EXPECT_TRUE(recorder.bytes == content_.substr(1000000));
    EXPECT_TRUE(quennet::test::ReadFile(target) == content_);
}

}  // namespace
