// quennet-cli against a server that serves one connection at a time
// (plackup's default server): every connection it opens carries a request,
// so none is left idle for such a server to wait on while the requests
// behind it wait their turn.
#include <map>
#include <regex>
#include <set>

#include "CliFixture.h"

namespace quennet::test {
namespace {

class CliConnectionsTest : public CliTest {};

TEST_F(CliConnectionsTest, NoConnectionIsOpenedThatNoRequestWaitsFor) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        int files;  // in the destination afterwards
    } cases[] = {
        {"list", {"list"}, 0},
        {"get, two at a time", {"get"}, 3},
        {"get, eight at a time", {"get", "--parallel", "8"}, 3},
        {"get, paced", {"get", "--paced"}, 3},
    };
    std::ofstream(dir_ / "share" / "sub" / "e.txt") << "echo\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path logs = dir_ / "logs" / c.name, dest = dir_ / "dest" / c.name;
        fs::create_directories(logs);
        // An idle connection would hold this server for 20 s and then show in its log.
        Process server({"/usr/bin/perl", QUENNET_SOURCE_DIR "/tests/support/one_at_a_time.pl",
                        (dir_ / "share" / "sub").string(), (logs / "server.log").string()},
                       logs);
        const std::vector<std::string> port = WaitForOutput(server, R"(port: (\d+)\n)");
        ASSERT_EQ(port.size(), 2u) << server.err();
        std::vector<std::string> args = c.args;
        args.insert(args.begin() + 1, "http://127.0.0.1:" + port[1] + "/");
        if (args[0] == "get") args.insert(args.end(), {"--to", dest.string(), "-q"});
        Process cli = Cli(args, (std::string("logs/") + c.name + "/cli").c_str());
        ASSERT_EQ(cli.Wait(), 0) << cli.out() << cli.err();

        std::map<std::string, int> requests;  // of each connection, by its client port
        std::vector<std::string> accepted;
        const std::string log = ReadFile(logs / "server.log");
        const std::regex line(R"((accepted|request) (\d+))");
        for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
            if ((*it)[1] == "accepted") accepted.push_back((*it)[2]);
            else ++requests[(*it)[2]];
        }
        ASSERT_FALSE(accepted.empty()) << log;
        for (const std::string& connection : accepted) EXPECT_EQ(requests[connection], 1) << log;
        int files = 0;
        if (fs::exists(dest))
            for (const auto& e : fs::recursive_directory_iterator(dest)) files += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, c.files);
    }
}

}  // namespace
}  // namespace quennet::test
