// quennet-cli get --inhibit: the idle inhibitor it holds while it downloads,
// on buses of the test's own, with the test's stand-ins for logind and the
// screen saver (quennet-bus-standin), and none where none runs.
#include "CliFixture.h"
#include "../support/PrivateBus.h"

namespace quennet::test {
namespace {

TEST_F(CliTest, InhibitHoldsTheMachineAwakeWhileItDownloads) {
    const struct {
        const char* name;
        const char* service;  // the stand-in that runs: "login1" on the system bus, "screensaver" on the session bus
        bool inhibit;
        const char* held;     // what the stand-in is asked; empty: nothing
        const char* let;      // what it sees at the end
    } kCases[] = {
        {"logind", "login1", true, "inhibit what=idle who=Quennet why=Downloading files mode=block\n", "released\n"},
        {"screen saver where logind is absent", "screensaver", true, "inhibit who=Quennet why=Downloading files cookie=1\n",
         "uninhibit cookie=1\n"},
        {"not asked for", "login1", false, "", ""},
        {"no service", "", true, "", ""},
    };
    const std::string folder = StartShare("400000");
    int n = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Bus addresses want no blanks in their paths.
        const std::string place = "case" + std::to_string(++n);
        PrivateBus system, session;
        ASSERT_TRUE(system.Start(dir_ / place / "system"));
        ASSERT_TRUE(session.Start(dir_ / place / "session"));
        std::unique_ptr<Process> standIn;
        if (*c.service != 0) {
            const bool login = std::string(c.service) == "login1";
            fs::create_directories(dir_ / place / "standin");
            standIn = std::make_unique<Process>(
                std::vector<std::string>{QUENNET_BUS_STANDIN, c.service, login ? system.address : session.address},
                dir_ / place / "standin");
            ASSERT_FALSE(WaitForOutput(*standIn, "ready\n").empty()) << standIn->err();
        }
        std::vector<std::string> args{"--service", base_, "-q", "get", folder, "--to", (dir_ / place / "dest").string()};
        if (c.inhibit) args.push_back("--inhibit");
        Process get = Cli(args, place.c_str(), {},
                          {"DBUS_SYSTEM_BUS_ADDRESS=" + system.address, "DBUS_SESSION_BUS_ADDRESS=" + session.address});
        ASSERT_EQ(get.Wait(), 0) << get.err();
        EXPECT_EQ(ReadFile(dir_ / place / "dest" / "sub" / "b.bin"), ReadFile(dir_ / "share" / "sub" / "b.bin"));
        if (!standIn) continue;
        const std::string expected = std::string("ready\n") + c.held + c.let;
        // The release may reach the stand-in just after the program has ended.
        if (*c.let != 0) WaitForOutput(*standIn, c.let);
        EXPECT_EQ(standIn->out(), expected);
    }
}

}  // namespace
}  // namespace quennet::test
