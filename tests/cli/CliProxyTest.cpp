// Proxies: quennet-cli lists and downloads through the proxy that the
// http_proxy and https_proxy variables name, and goes direct for the hosts
// no_proxy names. The proxy is a real one on 127.0.0.1 that records what it
// is asked for.
#include <algorithm>
#include <regex>
#include <set>

#include "CliFixture.h"
#include "../support/ForwardingProxy.h"

namespace {

using namespace quennet::test;

// Variables of the test's own environment that would decide instead.
const std::vector<std::string> kNoInheritedProxy = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                                     "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

std::vector<std::string> ProxyEnvironment(const std::vector<std::string>& settings) {
    std::vector<std::string> env = kNoInheritedProxy;
    env.insert(env.end(), settings.begin(), settings.end());
    return env;
}

// The addresses of a --json list's rows.
std::set<std::string> RowAddresses(const std::string& json) {
    std::set<std::string> addresses;
    const std::regex address(R"re("address":"([^"]+)")re");
    for (std::sregex_iterator it(json.begin(), json.end(), address), end; it != end; ++it) addresses.insert((*it)[1]);
    return addresses;
}

TEST_F(CliTest, ProxyFromHttpProxyCarriesListingAndDownloads) {
    const std::string folder = StartShare();
    ForwardingProxy proxy;
    const std::string proxyAddress = proxy.Start();
    const struct {
        const char* name;
        std::vector<std::string> settings;
        bool throughProxy;
    } cases[] = {
        {"http_proxy", {"http_proxy=" + proxyAddress}, true},
        {"http_proxy with no_proxy naming the host", {"http_proxy=" + proxyAddress, "no_proxy=127.0.0.1"}, false},
        {"http_proxy with no_proxy *", {"http_proxy=" + proxyAddress, "no_proxy=*"}, false},
        {"no proxy variable", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = proxy.Requests().size();
        const fs::path to = dir_ / "dest" / c.name;
        fs::create_directories(to);
        Process list = Cli({"--service", base_, "--json", "list", folder}, "list", {}, ProxyEnvironment(c.settings));
        ASSERT_EQ(list.Wait(), 0) << list.err();
        Process get = Cli({"--service", base_, "get", folder, "--to", to.string()}, "get", {},
                          ProxyEnvironment(c.settings));
        ASSERT_EQ(get.Wait(), 0) << get.out() << get.err();
        EXPECT_EQ(ReadFile(to / "sub" / "b.bin"), ReadFile(dir_ / "share" / "sub" / "b.bin"));
        EXPECT_EQ(ReadFile(to / "sub" / "deeper" / "c.jpg"), "jpeg");

        const std::vector<std::string> all = proxy.Requests();
        const std::vector<std::string> seen(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        if (!c.throughProxy) {
            EXPECT_TRUE(seen.empty()) << seen.front();
            continue;
        }
        // Each of the three folders listed twice (list, then get), and each file once.
        std::set<std::string> files;
        for (const std::string& address : RowAddresses(list.out())) files.insert("GET " + address);
        ASSERT_EQ(files.size(), 3u) << list.out();
        std::multiset<std::string> seenFiles, seenListings;
        for (const std::string& request : seen) {
            ASSERT_EQ(request.rfind("GET " + base_ + "/items/", 0), 0u) << request;
            // Requests end in a query that differs every time, against caches on the way.
            const std::string address = request.substr(0, request.find('?'));
            (files.count(address) ? seenFiles : seenListings).insert(address);
        }
        EXPECT_EQ(seenFiles, std::multiset<std::string>(files.begin(), files.end()));
        EXPECT_EQ(seenListings.size(), 6u);
        for (const std::string& listing : seenListings) EXPECT_EQ(seenListings.count(listing), 2u) << listing;
    }
}

// An https:// service through https_proxy: libcurl asks the proxy for a
// tunnel, which this proxy refuses, so the listing fails, but the request
// shows that the variable was followed; with no_proxy it goes direct.
TEST_F(CliTest, ProxyFromHttpsProxyIsAskedForTheTunnel) {
    ForwardingProxy proxy;
    const std::string proxyAddress = proxy.Start();
    const std::string port = proxyAddress.substr(proxyAddress.rfind(':') + 1);
    const std::string service = "https://127.0.0.1:" + port;  // nothing speaks TLS there
    const struct {
        const char* name;
        std::vector<std::string> settings;
        std::vector<std::string> expected;
    } cases[] = {
        {"https_proxy", {"https_proxy=" + proxyAddress}, {"CONNECT 127.0.0.1:" + port}},
        {"https_proxy with no_proxy", {"https_proxy=" + proxyAddress, "no_proxy=127.0.0.1"}, {}},
        {"http_proxy only", {"http_proxy=" + proxyAddress}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = proxy.Requests().size();
        Process list = Cli({"--service", service, "list", "TOP!1"}, "https", {}, ProxyEnvironment(c.settings));
        EXPECT_EQ(list.Wait(), 3) << list.err();
        const std::vector<std::string> all = proxy.Requests();
        std::vector<std::string> seen(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        // Direct connections reach this port too, as TLS bytes: only what the proxy understood counts.
        seen.erase(std::remove_if(seen.begin(), seen.end(),
                                  [](const std::string& r) { return r.rfind("CONNECT ", 0) != 0; }),
                   seen.end());
        // A failed listing may be retried: the same tunnel each time.
        std::set<std::string> distinct(seen.begin(), seen.end());
        EXPECT_EQ(std::vector<std::string>(distinct.begin(), distinct.end()), c.expected);
    }
}

}  // namespace
