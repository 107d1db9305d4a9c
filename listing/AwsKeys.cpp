/*
 * Gathers the keys and region that requests to a bucket are signed with. The environment is read
 * first; a profile file is opened only when it lacks either half of the key pair. The region is
 * settled separately, each later source filling it only while it is still empty. A missing file
 * leaves the keys empty.
 */
#include "AwsKeys.h"

#include <cstdlib>
#include <fstream>

namespace quennet {
namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string Trimmed(const std::string& s) {
    // The '\r' matters for files with CRLF line ends, since getline removes only the '\n'.
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// The keys of `profile` in an INI file of the aws tool's shape.
void ReadProfile(const std::string& path, const std::string& profile, AwsKeys& keys) {
    std::ifstream in(path);
    bool inProfile = false;
    for (std::string line; std::getline(in, line);) {
        line = Trimmed(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[') {
            // Any other section header ends the profile, and the name must match exactly, so "[
            // default ]" is not "[default]".
            inProfile = line == "[" + profile + "]";
            continue;
        }
        // Split at the first '=', so a value may itself contain '='.
        const size_t eq = line.find('=');
        if (!inProfile || eq == std::string::npos) continue;
        const std::string name = Trimmed(line.substr(0, eq)), value = Trimmed(line.substr(eq + 1));
        if (name == "aws_access_key_id") keys.accessKey = value;
        else if (name == "aws_secret_access_key") keys.secret = value;
        else if (name == "aws_session_token") keys.sessionToken = value;
        else if (name == "region" && keys.region.empty()) keys.region = value;
    }
}

// "s3.eu-west-1.amazonaws.com", "bucket.s3.eu-west-1.amazonaws.com", "s3-eu-west-1.amazonaws.com".
std::string RegionOfHost(const std::string& host) {
    const std::string tail = ".amazonaws.com";
    if (host.size() <= tail.size() || host.compare(host.size() - tail.size(), tail.size(), tail) != 0) return {};
    const std::string head = host.substr(0, host.size() - tail.size());
    const size_t s3 = head.rfind("s3");
    // For "bucket.s3.eu-west-1" s3 is 7 and the region starts at 10; "bucket.s3" ends too early
    // and gives none.
    if (s3 == std::string::npos || s3 + 3 >= head.size() || (head[s3 + 2] != '.' && head[s3 + 2] != '-')) return {};
    const std::string region = head.substr(s3 + 3);
    // "s3.dualstack.eu-west-1" leaves "dualstack.eu-west-1", refused for its dot.
    return region.find('.') == std::string::npos ? region : std::string();
}

}  // namespace

AwsKeys FindAwsKeys(const std::string& endpointHost) {
    AwsKeys keys;
    keys.accessKey = Env("AWS_ACCESS_KEY_ID");
    keys.secret = Env("AWS_SECRET_ACCESS_KEY");
    keys.sessionToken = Env("AWS_SESSION_TOKEN");
    keys.region = Env("AWS_REGION");
    if (keys.region.empty()) keys.region = Env("AWS_DEFAULT_REGION");
    if (keys.accessKey.empty() || keys.secret.empty()) {
        // Half a pair is dropped along with its token, so environment and profile keys never mix.
        keys.accessKey.clear();
        keys.secret.clear();
        keys.sessionToken.clear();
        std::string file = Env("AWS_SHARED_CREDENTIALS_FILE");
        if (file.empty() && !Env("HOME").empty()) file = Env("HOME") + "/.aws/credentials";
        const std::string profile = Env("AWS_PROFILE");
        if (!file.empty()) ReadProfile(file, profile.empty() ? "default" : profile, keys);
    }
    if (keys.region.empty()) keys.region = RegionOfHost(endpointHost);
    if (keys.region.empty()) keys.region = "us-east-1";
    return keys;
}

}  // namespace quennet
