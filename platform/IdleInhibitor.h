// Keeps the machine from going to sleep by itself while files download:
// login1's idle inhibitor on the system bus (a file descriptor that holds
// it until it is closed), else the desktop's screen saver
// (org.freedesktop.ScreenSaver) on the session bus. Where neither answers,
// nothing happens. The bus calls run on a thread of the inhibitor's own,
// so that no caller ever waits for a bus.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace quennet {

class IdleInhibitor {
public:
    enum class Held { kNothing, kLogin, kScreenSaver };

    // `who` and `why` are what the desktop shows of the inhibitor ("Quennet", "Downloading files").
    IdleInhibitor(std::string who, std::string why);
    // Lets go of what it holds and ends its thread.
    ~IdleInhibitor();
    IdleInhibitor(const IdleInhibitor&) = delete;
    IdleInhibitor& operator=(const IdleInhibitor&) = delete;

    // Any thread; returns at once. The inhibitor follows the last wish.
    void Hold(bool hold);
    // What it holds now: for a caller that says so, and for tests.
    Held held() const;

private:
    void Run();
    void Take();
    void Let();

    const std::string who_, why_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool wanted_ = false;
    bool ending_ = false;
    Held held_ = Held::kNothing;  // changed by the thread, under mutex_
    // The thread's own: login1's descriptor, or the screen saver's cookie and its connection.
    int fd_ = -1;
    uint32_t cookie_ = 0;
    void* session_ = nullptr;
    std::thread thread_;
};

}  // namespace quennet
