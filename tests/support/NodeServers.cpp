// The node servers of WebServers.h, from the npm packages the build installs
// into QUENNET_NPM_DIR (tests/support/npm/install.sh).
#include "ServerTools.h"
#include "WebServers.h"

namespace quennet::test {
namespace fs = std::filesystem;
using namespace detail;

namespace {

// The build installs the npm servers with tests/support/npm/install.sh; false, saying so, where it did not.
bool NpmServersInstalled(const fs::path& npm, std::string& error) {
    std::error_code ec;
    // The stamp file alone decides. This overload of exists reports through ec instead of
    // throwing, so a file system error counts as not installed.
    if (fs::exists(npm / "installed.stamp", ec)) return true;
    error = "the npm test servers are not installed in " + npm.string() +
            " (the build runs tests/support/npm/install.sh there):\n" + Slurp(npm / "install.log");
    return false;
}

}  // namespace

// Each early return leaves a constructed object with nothing launched. The log paths are set
// before the start, and the kind decides the command and where the port comes from.
NodeServer::NodeServer(const fs::path& root, Kind kind) : ServerProcess("node") {
    if (dir_.empty()) return;
    const std::string node = Program({"/usr/bin/node", "/usr/local/bin/node"}, "nodejs");
    if (node.empty()) return;
    const fs::path npm = QUENNET_NPM_DIR;
    if (!NpmServersInstalled(npm, error_)) return;
    const fs::path modules = npm / "node_modules";
    const fs::path scripts = QUENNET_NPM_SCRIPTS;
    // NODE_PATH lets the scripts of the source tree find the installed packages.
    const std::vector<std::string> env = {"NODE_PATH=" + modules.string(), "NO_UPDATE_CHECK=1", "NO_COLOR=1"};
    // The two scripts' requests are read from stderr and the two packaged servers' from stdout, so
    // for the scripts both logs are one file.
    accessLog_ = dir_ / (kind == Kind::kServeIndex || kind == Kind::kWebDavServer ? "stderr.txt" : "stdout.txt");
    errorLog_ = dir_ / "stderr.txt";
    switch (kind) {
    case Kind::kHttpServer:
        // The command is a lambda because port_ is part of it: the member is read when the lambda
        // runs, not here.
        StartOnFreePort("http-server", [&]() -> std::vector<std::string> {
            return {node, (modules / "http-server/bin/http-server").string(), root.string(), "-a", "127.0.0.1",
                    "-p", std::to_string(port_), "-c-1"};
        }, env, {});
        break;
    case Kind::kServe:
        StartOnFreePort("serve", [&]() -> std::vector<std::string> {
            // Without --no-port-switching, serve would move to another port when this one is
            // taken, and port_ would no longer be where it listens.
            return {node, (modules / "serve/build/main.js").string(), "--no-clipboard", "--no-port-switching",
                    "-l", "tcp://127.0.0.1:" + std::to_string(port_), root.string()};
        }, env, {});
        break;
    case Kind::kServeIndex:
        // No port is passed to the script; it is taken from what the script prints, with "port "
        // as the text to look for.
        StartOnPrintedPort("serve-index", {node, (scripts / "serve-index.js").string(), root.string()}, env, "port ");
        break;
    case Kind::kWebDavServer:
        StartOnPrintedPort("webdav-server", {node, (scripts / "webdav-server.js").string(), root.string()}, env,
                           "port ");
        break;
    }
}

S3rverServer::S3rverServer(const std::string& bucket) : ServerProcess("s3rver") {
    if (dir_.empty()) return;
    const std::string node = Program({"/usr/bin/node", "/usr/local/bin/node"}, "nodejs");
    if (node.empty()) return;
    const fs::path npm = QUENNET_NPM_DIR;
    if (!NpmServersInstalled(npm, error_)) return;
    accessLog_ = dir_ / "stdout.txt";
    errorLog_ = dir_ / "stderr.txt";
    std::error_code ec;
    // Made before the start because --directory names it; the error_code overload keeps a failure
    // from throwing out of the constructor.
    fs::create_directories(dir_ / "data", ec);
    // No NODE_PATH is needed here: s3rver runs from its own folder below node_modules, where
    // Node's lookup finds its dependencies.
    StartOnFreePort("s3rver", [&]() -> std::vector<std::string> {
        return {node, (npm / "node_modules/s3rver/bin/s3rver.js").string(), "--directory", (dir_ / "data").string(),
                "--address", "127.0.0.1", "--port", std::to_string(port_), "--configure-bucket", bucket};
    // Its continuation tokens use a cipher that OpenSSL 3 keeps in its legacy provider.
    }, {"NO_COLOR=1", "NODE_OPTIONS=--openssl-legacy-provider"}, {});
}

}  // namespace quennet::test
