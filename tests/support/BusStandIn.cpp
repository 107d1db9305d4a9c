// A test's own stand-in for a desktop service that no test machine runs:
// login1's Inhibit (what systemd-logind answers) or the screen saver's
// Inhibit and UnInhibit, on the bus whose address it is given. It writes a
// line for each call and, for login1, one when every copy of the descriptor
// it handed out has been closed, so that a test reads what the program did:
//   quennet-bus-standin login1|screensaver BUS_ADDRESS
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

namespace {

std::vector<int> g_held;  // the reading ends of the descriptors handed out
uint32_t g_cookies = 0;

void Say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

int OnLoginInhibit(sd_bus_message* call, void*, sd_bus_error*) {
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    if (sd_bus_message_read(call, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -errno;
    Say(std::string("inhibit what=") + what + " who=" + who + " why=" + why + " mode=" + mode);
    const int r = sd_bus_reply_method_return(call, "h", ends[1]);
    ::close(ends[1]);
    g_held.push_back(ends[0]);
    return r;
}

int OnScreenSaverInhibit(sd_bus_message* call, void*, sd_bus_error*) {
    const char *who = nullptr, *why = nullptr;
    if (sd_bus_message_read(call, "ss", &who, &why) < 0) return -EINVAL;
    ++g_cookies;
    Say(std::string("inhibit who=") + who + " why=" + why + " cookie=" + std::to_string(g_cookies));
    return sd_bus_reply_method_return(call, "u", g_cookies);
}

int OnScreenSaverUnInhibit(sd_bus_message* call, void*, sd_bus_error*) {
    uint32_t cookie = 0;
    if (sd_bus_message_read(call, "u", &cookie) < 0) return -EINVAL;
    Say("uninhibit cookie=" + std::to_string(cookie));
    return sd_bus_reply_method_return(call, "");
}

const sd_bus_vtable kLogin[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", OnLoginInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kScreenSaver[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ss", "u", OnScreenSaverInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("UnInhibit", "u", "", OnScreenSaverUnInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "login1") != 0 && std::strcmp(argv[1], "screensaver") != 0)) {
        std::fputs("usage: quennet-bus-standin login1|screensaver BUS_ADDRESS\n", stderr);
        return 2;
    }
    const bool login = std::strcmp(argv[1], "login1") == 0;
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, argv[2]) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_negotiate_fds(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        std::fputs("quennet-bus-standin: cannot reach the bus\n", stderr);
        return 1;
    }
    const char* name = login ? "org.freedesktop.login1" : "org.freedesktop.ScreenSaver";
    const char* path = login ? "/org/freedesktop/login1" : "/org/freedesktop/ScreenSaver";
    const char* interface = login ? "org.freedesktop.login1.Manager" : "org.freedesktop.ScreenSaver";
    if (sd_bus_add_object_vtable(bus, nullptr, path, interface, login ? kLogin : kScreenSaver, nullptr) < 0 ||
        sd_bus_request_name(bus, name, 0) < 0) {
        std::fputs("quennet-bus-standin: cannot own the name\n", stderr);
        return 1;
    }
    Say("ready");
    for (;;) {
        int r = 0;
        while ((r = sd_bus_process(bus, nullptr)) > 0) {}
        if (r < 0) return 0;  // the bus went: the test is over
        std::vector<pollfd> watched{{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}};
        for (int fd : g_held) watched.push_back({fd, POLLIN, 0});
        if (poll(watched.data(), watched.size(), 1000) < 0 && errno != EINTR) return 1;
        for (size_t i = 1; i < watched.size(); ++i) {
            if ((watched[i].revents & (POLLHUP | POLLERR)) == 0) continue;
            ::close(watched[i].fd);
            g_held.erase(g_held.begin() + static_cast<std::ptrdiff_t>(i - 1));
            Say("released");
            break;
        }
    }
}
