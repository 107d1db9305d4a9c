// The one thread that makes every transfer of the process. It owns one
// libcurl multi handle and with it every connection, the DNS answers and the
// TLS sessions; no libcurl handle is ever touched by another thread (libcurl
// does not support a connection cache shared between threads). Work reaches
// it one way: Submit, which queues a job and wakes the thread.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>

namespace quennet {

// One request on the network thread. Every member function is called on
// that thread only; the submitter learns of the end through Completed, and
// from then on the thread no longer touches the job.
class NetworkJob {
public:
    virtual ~NetworkJob() = default;
    // Sets the request up on `easy` (freshly reset): it is then added.
    virtual void Begin(CURL* easy) = 0;
    // The request ended with `code`. True when the job is done; false when
    // Begin should set it up once more (another try on a new connection).
    virtual bool End(CURLcode code) = 0;
    // The job is done: the last call on the network thread.
    virtual void Completed() = 0;
    // True for a request whose handle must not be reset and used again
    // afterwards: it gets a new one, cleaned up at its end.
    virtual bool OwnHandle() const { return false; }

    // Set from any thread: the request is removed at the thread's next turn
    // and ends with CURLE_ABORTED_BY_CALLBACK.
    std::atomic<bool> abortRequested{false};
    // Set from any thread (through Resume): a paused request goes on at the
    // thread's next turn.
    std::atomic<bool> resumeRequested{false};

private:
    friend class NetworkThread;
    CURL* easy_ = nullptr;
    bool paused_ = false;
    std::chrono::steady_clock::time_point resumeAt_{};
};

class NetworkThread {
public:
    // The process's one network thread, started on first use and never ended.
    static NetworkThread& Get();
    // Queues `job`, which must stay alive until its Completed.
    void Submit(NetworkJob* job);
    // Wakes the thread, so that it looks at abort requests at once.
    void Wake();
    // For a job's write callback: its receiving pauses until `when`, when
    // the thread continues it. The callback returns CURL_WRITEFUNC_PAUSE.
    static void PauseUntil(NetworkJob* job, std::chrono::steady_clock::time_point when);
    // The same until another thread calls Resume.
    static void PauseUntilResumed(NetworkJob* job);
    // From any thread: a job paused until resumed goes on.
    void Resume(NetworkJob* job);

private:
    NetworkThread();
    void Run();
    void TakeQueued();
    void Start(NetworkJob* job);
    void Finish(NetworkJob* job, CURLcode code);
    void RemoveAborted();
    long ResumeDue();  // continues paused jobs that are due; ms to the next one (or a second)
    struct Impl;
    Impl* impl_;
};

// True on the network thread.
bool OnNetworkThread();

// Every libcurl call on a handle goes through these: in a debug build they
// stop the program when made on another thread than the network thread.
void AssertOnNetworkThread();

template <typename T>
CURLcode SetOption(CURL* easy, CURLoption option, T value) {
    AssertOnNetworkThread();
    return curl_easy_setopt(easy, option, value);
}

template <typename T>
CURLcode GetInfo(CURL* easy, CURLINFO info, T* value) {
    AssertOnNetworkThread();
    return curl_easy_getinfo(easy, info, value);
}

}  // namespace quennet
