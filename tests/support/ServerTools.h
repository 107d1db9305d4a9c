// Small helpers the test servers of WebServers.h share (WebServers.cpp,
// PackagedServers.cpp, NodeServers.cpp); not for the tests themselves.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace quennet::test::detail {

// The whole file, or "" when it cannot be read.
std::string Slurp(const std::filesystem::path& p);
bool Write(const std::filesystem::path& p, const std::string& text);
// A port of 127.0.0.1 no one listens on right now, or 0.
int FreePort();
// True when something accepts connections on 127.0.0.1:port.
bool Answers(int port);
// The first of the candidates that exists, or "".
std::string Find(std::initializer_list<const char*> candidates);
// A path as one quoted argument of a configuration file: Apache, nginx,
// lighttpd and the Caddyfile all take backslash escapes inside quotes.
std::string Quoted(const std::filesystem::path& p);
// Runs a helper program to its end; true when it exited with 0.
bool RunTool(const std::vector<std::string>& argv, std::string* output);
// A self-signed certificate for 127.0.0.1 and localhost, dir/cert.pem with its
// key dir/key.pem (an RSA key where `rsa`, else a P-256 one); "" when made,
// else why not.
std::string MakeTestCertificate(const std::filesystem::path& dir, bool rsa);

}  // namespace quennet::test::detail
