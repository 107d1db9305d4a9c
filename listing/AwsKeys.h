// The keys of a private bucket, found where the aws tool finds them: the
// environment, else the profile in ~/.aws/credentials. Kept in memory only;
// never shown, logged or remembered.
#pragma once

#include <string>

namespace quennet {

struct AwsKeys {
    std::string accessKey;
    std::string secret;
    std::string sessionToken;  // of temporary keys; may be empty
    std::string region;
    bool empty() const { return accessKey.empty() || secret.empty(); }
    // What libcurl signs with: "aws:amz:REGION:s3".
    std::string Signature() const { return "aws:amz:" + region + ":s3"; }
};

// AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY (with AWS_SESSION_TOKEN), else
// the [default] profile (AWS_PROFILE names another) of ~/.aws/credentials
// (AWS_SHARED_CREDENTIALS_FILE names another file). The region is
// AWS_REGION's (or AWS_DEFAULT_REGION's), else the one in the endpoint's
// host name ("s3.eu-west-1.amazonaws.com"), else us-east-1. Empty keys
// where none are set: requests then go unsigned.
AwsKeys FindAwsKeys(const std::string& endpointHost);

}  // namespace quennet
