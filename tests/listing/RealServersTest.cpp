// quennet-cli list and get against every real server of WebServers.h, each
// serving the same awkward tree (AwkwardTree.h): every file must be listed,
// arrive byte for byte under its own path, and nothing else may land; and
// each server, asked directly, must serve that tree.
// A server that cannot start here fails its rows: CI installs them all.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>

#include "../support/ChildProcess.h"
#include "AwkwardTree.h"
#include "WebServers.h"

namespace quennet::test {
namespace {

namespace fs = std::filesystem;

struct Row {
    const char* name;
    std::function<std::unique_ptr<ServerProcess>(const fs::path& root)> start;
    std::string path;       // below the server's base address, ending in "/"
    unsigned leaveOut;      // TreeNames the server cannot serve
    unsigned options = 0;   // RowOptions
};

enum RowOptions : unsigned {
    kDavScheme = 1,    // dav://host/path instead of http://host/path
    kPythonNames = 2,  // serves a name that is not UTF-8 at its SurrogateEscaped() path
    kWholeTree = 4,    // answers Depth: infinity, which the listing asks for
    kListedSizes = 8,  // lists every file's size in bytes: quennet-cli list prints them
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

template <typename Server, typename... More>
std::function<std::unique_ptr<ServerProcess>(const fs::path&)> Start(More... more) {
    return [=](const fs::path& root) { return std::make_unique<Server>(root, more...); };
}

const Row kRows[] = {
    {"ApacheWebDav", Start<ApacheServer>(), "/dav/", kAllNames},
    {"ApacheWebDavWholeTree", Start<ApacheServer>(), "/dav-tree/", kAllNames, kWholeTree},
    {"ApacheWebDavWholeTreeAsDav", Start<ApacheServer>(), "/dav-tree/", kAllNames, kWholeTree | kDavScheme},
    {"ApacheFancyIndex", Start<ApacheServer>(), "/index/", kAllNames},
    {"ApachePlainIndex", Start<ApacheServer>(), "/plain/", kAllNames},
    {"NginxWebDav", Start<NginxServer>(), "/dav/", kNoDotNames},
    {"NginxHtml", Start<NginxServer>(), "/html/", kNoDotNames, kListedSizes},
    {"NginxXml", Start<NginxServer>(), "/xml/", kNoDotNames},
    {"NginxJson", Start<NginxServer>(), "/json/", kNoDotNames},
    {"PythonHttpServer", Start<PythonHttpServer>(), "/", kAllNames, kPythonNames},
    {"LighttpdWebDav", Start<LighttpdServer>(), "/dav/", kAllNames},
    {"LighttpdWebDavAsDav", Start<LighttpdServer>(), "/dav/", kAllNames, kDavScheme},
    {"LighttpdDirListing", Start<LighttpdServer>(), "/index/", kAllNames},
    {"CaddyBrowse", Start<CaddyServer>(), "/", kAllNames},
    {"RcloneHttp", Start<RcloneServer>(RcloneServer::Protocol::kHttp), "/", kAllNames},
    {"RcloneWebDav", Start<RcloneServer>(RcloneServer::Protocol::kWebDav), "/", kAllNames},
    {"RcloneWebDavAsDav", Start<RcloneServer>(RcloneServer::Protocol::kWebDav), "/", kAllNames, kDavScheme},
    {"Webfs", Start<WebfsServer>(), "/", kAllNames},
    {"MiniHttpd", Start<MiniHttpdServer>(), "/", kAllNames},
    {"NodeHttpServer", Start<NodeServer>(NodeServer::Kind::kHttpServer), "/", kNoNonUtf8Names},
    {"NodeServe", Start<NodeServer>(NodeServer::Kind::kServe), "/", kNoNonUtf8Names},
    {"NodeServeIndex", Start<NodeServer>(NodeServer::Kind::kServeIndex), "/", kNoNonUtf8Names},
    {"NodeWebDavServer", Start<NodeServer>(NodeServer::Kind::kWebDavServer), "/", kNoNonUtf8Names},
    {"NodeWebDavServerAsDav", Start<NodeServer>(NodeServer::Kind::kWebDavServer), "/", kNoNonUtf8Names, kDavScheme},
    {"Chezdav", Start<ChezdavServer>(), "/", kNoNonUtf8Names, kDavScheme},
    {"TomcatWebDav", Start<TomcatServer>(), "/", kNoNonUtf8Names, kDavScheme | kWholeTree},
    // The second set of packaged servers.
    {"MicroHttpd", Start<MicroHttpdServer>(), "/", kAllNames},
    {"WeborfIndex", Start<WeborfServer>(WeborfServer::Protocol::kIndex), "/", kNoDotNames},
    {"WeborfWebDav", Start<WeborfServer>(WeborfServer::Protocol::kWebDav), "/", kNoDotNames | kNoNonAsciiNames,
     kListedSizes},
};

// The regular files below `dir`, as '/'-separated relative paths.
std::vector<std::string> FilesBelow(const fs::path& dir) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec))
        if (!e.is_directory()) files.push_back(fs::relative(e.path(), dir).generic_string());
    return files;
}

// What is wrong between the files of the tree and the names a program gave:
// a line for each file it left out or named twice, what compare(file, name)
// says of each file it named, and a line for each name that is no file of the
// tree, with what extra(name) says of it.
std::string Mismatches(const std::vector<TreeFile>& tree, std::vector<std::string> names,
                       const std::function<std::string(const TreeFile&, const std::string&)>& compare = {},
                       const std::function<std::string(const std::string&)>& extra = {}) {
    std::ostringstream wrong;
    for (const TreeFile& f : tree) {
        size_t found = 0;
        for (auto it = names.begin(); it != names.end();) {
            if (!SamePath(f.path, *it)) {
                ++it;
                continue;
            }
            if (found++ == 0 && compare) wrong << compare(f, *it);
            it = names.erase(it);
        }
        if (found == 0) wrong << "missing: " << Printable(f.path) << "\n";
        if (found > 1) wrong << found << " times: " << Printable(f.path) << "\n";
    }
    for (const std::string& n : names) wrong << "not in the tree: " << Printable(n) << (extra ? extra(n) : "") << "\n";
    return wrong.str();
}

class RealServersTest : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("quennet-real-" + std::to_string(::getpid()) + "-" + GetParam().name);
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "runtime");
        fs::permissions(dir_, fs::perms(0755));
    }
    void TearDown() override {
        server_.reset();
        fs::remove_all(dir_);
    }

    // Writes the tree the row's server can serve and starts the server on it.
    void ServeTree() {
        tree_ = AwkwardTree(GetParam().leaveOut);
        ASSERT_EQ(WriteTree(dir_ / "root", tree_), "");
        server_ = GetParam().start(dir_ / "root");
        ASSERT_TRUE(server_->started()) << server_->error();
    }

    // quennet-cli with its private files in dir_/runtime; stdout and stderr in dir_/logs.
    Process Cli(std::vector<std::string> args, const std::string& logs) {
        args.insert(args.begin(), QUENNET_CLI);
        fs::create_directories(dir_ / logs);
        return Process(args, dir_ / logs, {"XDG_RUNTIME_DIR=" + (dir_ / "runtime").string()});
    }

    fs::path dir_;
    std::vector<TreeFile> tree_;
    std::unique_ptr<ServerProcess> server_;
};

TEST_P(RealServersTest, ListsAndGetsEveryFileOfTheTree) {
    ASSERT_NO_FATAL_FAILURE(ServeTree());
    const Row& row = GetParam();
    const std::string host = "127.0.0.1:" + std::to_string(server_->port());
    const std::string url = (row.options & kDavScheme ? "dav://" : "http://") + host + row.path;
    SCOPED_TRACE(url);

    Process list = Cli({"list", url}, "list");
    EXPECT_EQ(list.Wait(), 0) << list.err();
    std::vector<std::string> listed;
    std::istringstream lines(list.out());
    for (std::string line; std::getline(lines, line);) listed.push_back(line.substr(0, line.find('\t')));
    const std::string unlisted = Mismatches(tree_, listed);
    EXPECT_TRUE(unlisted.empty()) << "list: " << unlisted << "quennet-cli list printed:\n"
                                  << Printable(list.out()) << list.err();
    if (row.options & kListedSizes) {
        // Each file's size as listed: the sizes of the rows are those of the tree's files.
        Process json = Cli({"list", "--json", url}, "json");
        EXPECT_EQ(json.Wait(), 0) << json.err();
        std::vector<size_t> sizes, expected;
        const std::string out = json.out();
        const std::regex size("\"size\":([0-9]+)");
        for (auto it = std::sregex_iterator(out.begin(), out.end(), size); it != std::sregex_iterator(); ++it)
            sizes.push_back(std::stoul((*it)[1]));
        for (const TreeFile& f : tree_) expected.push_back(f.content.size());
        std::sort(sizes.begin(), sizes.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sizes, expected) << Printable(out);
    }
    if (row.options & kWholeTree) {
        // The top folder is asked for twice: its own listing, then the whole tree (which of the
        // folders below come from it depends on which answer is first here: ConcurrentListingTest
        // shows that with a server whose folders answer slowly).
        const std::string log = server_->accessLog();
        const std::string top = "\"PROPFIND " + row.path + " ";
        size_t asked = 0;
        for (size_t at = log.find(top); at != std::string::npos; at = log.find(top, at + 1)) ++asked;
        EXPECT_EQ(asked, 2u) << log;
    }

    const fs::path to = dir_ / "to";
    Process get = Cli({"get", url, "--to", to.string()}, "get");
    EXPECT_EQ(get.Wait(), 0) << get.err();
    const auto compare = [&](const TreeFile& f, const std::string& name) -> std::string {
        const std::string got = ReadFile(to / name);
        if (got == f.content) return "";
        return "differs: " + Printable(name) + " (" + std::to_string(got.size()) + " bytes, " +
               std::to_string(f.content.size()) + " expected)\n";
    };
    const auto firstBytes = [&](const std::string& name) {
        const std::string bytes = ReadFile(to / name);
        return " (" + std::to_string(bytes.size()) + " bytes: " + Printable(bytes.substr(0, 60)) + ")";
    };
    const std::string stored = Mismatches(tree_, FilesBelow(to), compare, firstBytes);
    EXPECT_TRUE(stored.empty()) << "get: " << stored << "quennet-cli get printed:\n"
                                << Printable(get.out()) << get.err() << "\nthe server's log:\n" << server_->accessLog();
}

// The server itself, asked for each file at its percent-encoded path, serves
// the whole tree: when this passes and the test above fails, the fault is ours.
TEST_P(RealServersTest, ServerServesEveryFileOfTheTree) {
    ASSERT_NO_FATAL_FAILURE(ServeTree());
    const Row& row = GetParam();
    httplib::Client client(server_->base());
    client.set_url_encode(false);
    for (const TreeFile& f : tree_) {
        const auto res = client.Get(row.path + UrlPath(row.options & kPythonNames ? SurrogateEscaped(f.path) : f.path));
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200) << Printable(f.path);
        EXPECT_TRUE(res->body == f.content) << Printable(f.path) << ": " << res->body.size() << " bytes";
    }
}

// Not a check: with QUENNET_FUZZ_SEEDS naming a folder, each server's answer
// for the tree's top folder is saved there (NAME.dav for a 207 multistatus,
// NAME.index for an index page), to seed the fuzz targets of the readers.
TEST_P(RealServersTest, SavesItsAnswerForTheFuzzSeeds) {
    const char* seeds = std::getenv("QUENNET_FUZZ_SEEDS");
    if (seeds == nullptr || *seeds == 0) GTEST_SKIP() << "QUENNET_FUZZ_SEEDS is not set";
    ASSERT_NO_FATAL_FAILURE(ServeTree());
    const Row& row = GetParam();
    httplib::Client client(server_->base());
    client.set_url_encode(false);
    const bool dav = std::string(row.name).find("WebDav") != std::string::npos;
    const auto res = dav ? client.send([&] {
        httplib::Request request;
        request.method = "PROPFIND";
        request.path = row.path;
        request.headers = {{"Depth", "1"}};
        return request;
    }()) : client.Get(row.path);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    std::ofstream(fs::path(seeds) / (std::string(row.name) + (dav ? ".dav" : ".index")), std::ios::binary)
        << res->get_header_value("Content-Type") << '\n' << res->body;
}

INSTANTIATE_TEST_SUITE_P(Servers, RealServersTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quennet::test
