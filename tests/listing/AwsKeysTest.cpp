// Where a private bucket's keys and region come from, as the aws tool finds them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../support/ScopedEnv.h"
#include "AwsKeys.h"

using namespace quennet;
namespace fs = std::filesystem;

namespace {

// The inner blocks each override a few variables of the common setup. The last one needs AKENV
// gone again, or keys.empty() could not hold.
TEST(AwsKeys, FromTheEnvironmentElseTheProfile) {
    const fs::path dir = fs::temp_directory_path() / ("quennet-awskeys-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "credentials";
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is read. Blanks around names and values vary on purpose: " AKWORK " must come back as
    // "AKWORK".
    std::ofstream(file) << "# comment\n[default]\naws_access_key_id=AKDEFAULT\naws_secret_access_key = sd\n\n"
                        << "[work]\n aws_access_key_id = AKWORK \naws_secret_access_key=sw\naws_session_token=tok\n"
                        << "region=ap-south-1\n";
    test::ScopedEnv shared("AWS_SHARED_CREDENTIALS_FILE", file.string());
    // Empty must count as unset here, and keeps the machine's own keys out of the results.
    test::ScopedEnv noId("AWS_ACCESS_KEY_ID", ""), noSecret("AWS_SECRET_ACCESS_KEY", ""), noToken("AWS_SESSION_TOKEN", "");
    test::ScopedEnv noRegion("AWS_REGION", ""), noDefault("AWS_DEFAULT_REGION", ""), noProfile("AWS_PROFILE", "");
    AwsKeys keys = FindAwsKeys("s3.eu-west-3.amazonaws.com");
    EXPECT_EQ(keys.accessKey, "AKDEFAULT");
    EXPECT_EQ(keys.secret, "sd");
    EXPECT_EQ(keys.region, "eu-west-3");  // the endpoint's
    EXPECT_EQ(keys.Signature(), "aws:amz:eu-west-3:s3");
    {
        test::ScopedEnv profile("AWS_PROFILE", "work");
        // This host names no region, which leaves the profile's to be used.
        keys = FindAwsKeys("127.0.0.1:9000");
        EXPECT_EQ(keys.accessKey, "AKWORK");
        EXPECT_EQ(keys.sessionToken, "tok");
        EXPECT_EQ(keys.region, "ap-south-1");  // the profile's
    }
    {
        // The environment's keys go before any file; its region before the endpoint's.
        test::ScopedEnv id("AWS_ACCESS_KEY_ID", "AKENV"), secret("AWS_SECRET_ACCESS_KEY", "se"),
            region("AWS_REGION", "us-west-2");
        // The credentials file is still in place with AKDEFAULT, so AKENV shows which source wins.
        keys = FindAwsKeys("bucket.s3.eu-west-3.amazonaws.com");
        EXPECT_EQ(keys.accessKey, "AKENV");
        EXPECT_EQ(keys.region, "us-west-2");
    }
    {
        // No file, no variables and no region in the host: only the default region is left.
        test::ScopedEnv none("AWS_SHARED_CREDENTIALS_FILE", (dir / "missing").string());
        keys = FindAwsKeys("minio.local:9000");
        EXPECT_TRUE(keys.empty());  // requests then go unsigned
        EXPECT_EQ(keys.region, "us-east-1");
    }
    fs::remove_all(dir);
}

}  // namespace
