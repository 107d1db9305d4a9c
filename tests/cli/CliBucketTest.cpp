// quennet-cli against a public bucket of s3rver (npm) on 127.0.0.1: the
// awkward tree arrives byte for byte with each object's Last-Modified as its
// time, whether the bucket is named s3://BUCKET/ (on the endpoint that
// AWS_ENDPOINT_URL_S3 names) or by its http address, and a broken-off file
// is continued with a Range request.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <time.h>

#include <csignal>
#include <cstdio>

#include "AwkwardTree.h"
#include "CliFixture.h"
#include "WebServers.h"

namespace quennet::test {
namespace {

// A key as the path of its PUT: every byte but the unreserved ones and '/' escaped.
std::string KeyAsPath(const std::string& key) {
    std::string path;
    char hex[4];
    for (unsigned char c : key) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            path.push_back(static_cast<char>(c));
        } else {
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            path += hex;
        }
    }
    return path;
}

class CliBucketTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        s3_ = std::make_unique<S3rverServer>("pub");
        ASSERT_TRUE(s3_->started()) << s3_->error();
        // s3rver keeps keys as files: none that is no UTF-8.
        files_ = AwkwardTree(kNoNonUtf8Names);
        std::string big(3 << 20, '\0');
        for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
        files_.push_back({"big.bin", big});
        httplib::Client client(s3_->base());
        client.set_tcp_nodelay(true);
        for (const TreeFile& file : files_) {
            const httplib::Result put =
                client.Put("/pub/" + KeyAsPath(file.path), file.content, "application/octet-stream");
            ASSERT_TRUE(put && put->status == 200) << Printable(file.path);
        }
    }
    void TearDown() override {
        s3_.reset();
        CliTest::TearDown();
    }
    std::vector<std::string> Endpoint() const { return {"AWS_ENDPOINT_URL_S3=" + s3_->base()}; }
    // The object's Last-Modified, in seconds since 1970.
    time_t LastModified(const std::string& key) const {
        httplib::Client client(s3_->base());
        const httplib::Result head = client.Head("/pub/" + KeyAsPath(key));
        if (!head || head->status != 200) return 0;
        struct tm when {};
        if (!::strptime(head->get_header_value("Last-Modified").c_str(), "%a, %d %b %Y %H:%M:%S GMT", &when)) return 0;
        return ::timegm(&when);
    }

    std::unique_ptr<S3rverServer> s3_;
    std::vector<TreeFile> files_;
};

TEST_F(CliBucketTest, GetFetchesEveryKeyByteForByte) {
    for (const std::string& address : {std::string("s3://pub/"), s3_->base() + "/pub/"}) {
        SCOPED_TRACE(address);
        const fs::path to = dir_ / "dest";
        fs::remove_all(to);
        Process get = Cli({"get", address, "--to", to.string(), "-q"}, "get", {}, Endpoint());
        ASSERT_EQ(get.Wait(), 0) << get.out() << get.err();
        size_t found = 0;
        for (const auto& e : fs::recursive_directory_iterator(to))
            if (e.is_regular_file()) ++found;
        EXPECT_EQ(found, files_.size());
        for (const TreeFile& file : files_) {
            const fs::path path = to / file.path;
            EXPECT_EQ(ReadFile(path), file.content) << Printable(file.path);
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0) << Printable(file.path);
            EXPECT_EQ(st.st_mtime, LastModified(file.path)) << Printable(file.path);
        }
    }
}

TEST_F(CliBucketTest, ABrokenOffFileIsContinued) {
    const fs::path to = dir_ / "dest";
    Process first = Cli({"get", "s3://pub/", "--to", to.string(), "--select", "big.bin", "--limit-rate", "500k"},
                        "first", {}, Endpoint());
    const fs::path temp = to / "big.bin.tmp";
    for (int i = 0; i < 1000 && !(fs::exists(temp) && fs::file_size(temp) > 100000); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(temp));
    first.Signal(SIGINT);
    EXPECT_EQ(first.Wait(10s), 130) << first.out() << first.err();
    const uintmax_t part = fs::file_size(temp);
    ASSERT_LT(part, files_.back().content.size());
    Process again = Cli({"get", "s3://pub/", "--to", to.string(), "--select", "big.bin", "--existing", "skip"},
                        "again", {}, Endpoint());
    ASSERT_EQ(again.Wait(), 0) << again.out() << again.err();
    EXPECT_EQ(ReadFile(to / "big.bin"), files_.back().content);
    EXPECT_FALSE(fs::exists(temp));
    // s3rver logs each answer's status and size: the rest came as 206, not the whole file again.
    EXPECT_NE(s3_->accessLog().find(" 206 "), std::string::npos) << s3_->accessLog();
}


// A private bucket's requests are signed with the keys of the environment, else of the profile in
// ~/.aws/credentials; the secret is never shown. s3rver knows one key, S3RVER: another is refused.
TEST_F(CliBucketTest, APrivateBucketIsReadWithItsKeys) {
    const fs::path home = dir_ / "home";
    fs::create_directories(home / ".aws");
    std::ofstream(home / ".aws" / "credentials")
        << "[other]\naws_access_key_id = NOBODY\naws_secret_access_key = other-secret\n"
        << "[default]\naws_access_key_id = S3RVER\naws_secret_access_key = S3RVER\nregion = eu-west-1\n";
    const struct {
        const char* what;
        std::vector<std::string> env;
        int exit;
    } cases[] = {
        {"keys in the environment", {"AWS_ACCESS_KEY_ID=S3RVER", "AWS_SECRET_ACCESS_KEY=S3RVER"}, 0},
        {"the default profile", {"HOME=" + home.string()}, 0},
        {"a key the server does not know", {"AWS_ACCESS_KEY_ID=NOBODY", "AWS_SECRET_ACCESS_KEY=top-secret"}, 3},
        {"a profile named by AWS_PROFILE", {"HOME=" + home.string(), "AWS_PROFILE=other"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path to = dir_ / "dest";
        fs::remove_all(to);
        std::vector<std::string> env = Endpoint();
        env.insert(env.end(), c.env.begin(), c.env.end());
        for (const char* unset : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_PROFILE", "AWS_SESSION_TOKEN"})
            if (std::none_of(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(unset, 0) == 0; }))
                env.push_back(unset);
        Process get = Cli({"get", "s3://pub/", "--to", to.string(), "-q"}, "private", {}, env);
        ASSERT_EQ(get.Wait(), c.exit) << get.out() << get.err();
        if (c.exit == 0) {
            for (const TreeFile& file : files_) EXPECT_EQ(ReadFile(to / file.path), file.content) << Printable(file.path);
        } else {
            EXPECT_NE(get.err().find("This bucket does not allow its files to be listed."), std::string::npos)
                << get.err();
        }
        for (const char* secret : {"top-secret", "other-secret"}) {
            EXPECT_EQ(get.out().find(secret), std::string::npos);
            EXPECT_EQ(get.err().find(secret), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace quennet::test
