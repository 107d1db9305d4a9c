#include "IdleInhibitor.h"

#include <fcntl.h>
#include <unistd.h>

#ifdef QUENNET_HAVE_SD_BUS
#include <systemd/sd-bus.h>
#endif

namespace quennet {

IdleInhibitor::IdleInhibitor(std::string who, std::string why) : who_(std::move(who)), why_(std::move(why)) {}

IdleInhibitor::~IdleInhibitor() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void IdleInhibitor::Hold(bool hold) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (wanted_ == hold) return;
        wanted_ = hold;
        // Started with the first wish: a program that never downloads has no thread for it.
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    changed_.notify_all();
}

IdleInhibitor::Held IdleInhibitor::held() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
}

void IdleInhibitor::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const bool holding = held_ != Held::kNothing;
        changed_.wait(lock, [&] { return ending_ || wanted_ != holding; });
        const bool take = wanted_ && !ending_;
        lock.unlock();
        if (take && !holding) Take();
        if (!take && holding) Let();
        lock.lock();
        if (ending_ && held_ == Held::kNothing) return;
        // A wish it could not carry out (no service answers) is not tried again until it changes.
        if (take && held_ == Held::kNothing) {
            changed_.wait(lock, [&] { return ending_ || !wanted_; });
            if (ending_) return;
        }
    }
}

#ifdef QUENNET_HAVE_SD_BUS

namespace {

// A method call waits this long at most: a bus that does not answer must not keep the wish from the next one.
constexpr uint64_t kCallTimeoutUs = 5 * 1000 * 1000;

sd_bus* Open(bool system) {
    sd_bus* bus = nullptr;
    if ((system ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus)) < 0) return nullptr;
    sd_bus_set_method_call_timeout(bus, kCallTimeoutUs);
    return bus;
}

}  // namespace

void IdleInhibitor::Take() {
    Held held = Held::kNothing;
    if (sd_bus* system = Open(true)) {
        sd_bus_error error{};  // SD_BUS_ERROR_NULL, which C++ cannot spell without a C99 literal
        sd_bus_message* reply = nullptr;
        int fd = -1;
        if (sd_bus_call_method(system, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", "idle",
                               who_.c_str(), why_.c_str(), "block") >= 0 &&
            sd_bus_message_read(reply, "h", &fd) >= 0) {
            // The reply owns its descriptor; ours lasts as long as the inhibitor holds.
            fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (fd_ >= 0) held = Held::kLogin;
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        sd_bus_flush_close_unref(system);
    }
    if (held == Held::kNothing) {
        if (sd_bus* session = Open(false)) {
            sd_bus_error error{};  // SD_BUS_ERROR_NULL, which C++ cannot spell without a C99 literal
            sd_bus_message* reply = nullptr;
            if (sd_bus_call_method(session, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                   "org.freedesktop.ScreenSaver", "Inhibit", &error, &reply, "ss", who_.c_str(),
                                   why_.c_str()) >= 0 &&
                sd_bus_message_read(reply, "u", &cookie_) >= 0) {
                // Kept open: some screen savers end an inhibitor when its connection goes.
                session_ = session;
                held = Held::kScreenSaver;
            }
            sd_bus_message_unref(reply);
            sd_bus_error_free(&error);
            if (held == Held::kNothing) sd_bus_flush_close_unref(session);
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = held;
}

void IdleInhibitor::Let() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (session_ != nullptr) {
        auto* session = static_cast<sd_bus*>(session_);
        sd_bus_error error{};  // SD_BUS_ERROR_NULL, which C++ cannot spell without a C99 literal
        sd_bus_call_method(session, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                           "org.freedesktop.ScreenSaver", "UnInhibit", &error, nullptr, "u", cookie_);
        sd_bus_error_free(&error);
        sd_bus_flush_close_unref(session);
        session_ = nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = Held::kNothing;
}

#else

// Built without sd-bus: nothing to hold.
void IdleInhibitor::Take() {}
void IdleInhibitor::Let() {}

#endif

}  // namespace quennet
