#include "NetworkThread.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace quennet {
namespace {

std::atomic<std::thread::id> g_networkThread{};

// Kept-alive connections of the one cache: listings and workers together
// keep more alive than curl's default.
constexpr long kKeptConnections = 64;
// Over HTTP/1.1 a connection carries one request at a time: the callers
// bound how many they make at once (a listing 8 by default, at most 32;
// files at most 16), and this only catches a run that would pass that. Over
// HTTP/2 the requests share one, but for large files.
constexpr long kConnectionsAHost = 96;
// Streams of one HTTP/2 connection: what servers allow (nginx 128, Apache 100).
constexpr long kStreamsAConnection = 100;

}  // namespace

bool OnNetworkThread() { return std::this_thread::get_id() == g_networkThread.load(std::memory_order_relaxed); }

void AssertOnNetworkThread() {
#ifndef NDEBUG
    if (!OnNetworkThread()) {
        std::fprintf(stderr, "quennet: a libcurl handle was used outside the network thread\n");
        std::abort();
    }
#endif
}

struct NetworkThread::Impl {
    std::mutex mutex;
    std::condition_variable ready;
    bool started = false;
    std::deque<NetworkJob*> queued;  // under mutex
    CURLM* multi = nullptr;          // set once before `started`; only curl_multi_wakeup elsewhere
    // The network thread's own:
    CURLSH* sessions = nullptr;      // TLS sessions, shared among its easy handles
    std::vector<NetworkJob*> active;
    std::vector<CURL*> spare;        // easy handles of ended jobs, for the next ones
};

NetworkThread& NetworkThread::Get() {
    // Never destroyed: callers on threads that end after main() may still submit.
    static NetworkThread* thread = new NetworkThread();
    return *thread;
}

NetworkThread::NetworkThread() : impl_(new Impl) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::thread([this] { Run(); }).detach();
    std::unique_lock<std::mutex> lock(impl_->mutex);
    impl_->ready.wait(lock, [this] { return impl_->started; });
}

void NetworkThread::Submit(NetworkJob* job) {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->queued.push_back(job);
    }
    Wake();
}

// curl_multi_wakeup is the one call libcurl makes safe from any thread.
void NetworkThread::Wake() { curl_multi_wakeup(impl_->multi); }

void NetworkThread::PauseUntil(NetworkJob* job, std::chrono::steady_clock::time_point when) {
    job->paused_ = true;
    job->resumeAt_ = when;
}

void NetworkThread::PauseUntilResumed(NetworkJob* job) {
    job->paused_ = true;
    job->resumeAt_ = std::chrono::steady_clock::time_point::max();
}

void NetworkThread::Resume(NetworkJob* job) {
    job->resumeRequested.store(true, std::memory_order_release);
    Wake();
}

void NetworkThread::Run() {
    g_networkThread.store(std::this_thread::get_id());
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, kConnectionsAHost);
    curl_multi_setopt(multi, CURLMOPT_MAX_CONCURRENT_STREAMS, kStreamsAConnection);
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kKeptConnections);
    impl_->sessions = curl_share_init();
    curl_share_setopt(impl_->sessions, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->multi = multi;
        impl_->started = true;
    }
    impl_->ready.notify_all();
    for (;;) {
        TakeQueued();
        RemoveAborted();
        int running = 0;
        curl_multi_perform(multi, &running);
        while (CURLMsg* message = curl_multi_info_read(multi, &running)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            const CURLcode code = message->data.result;
            auto at = std::find_if(impl_->active.begin(), impl_->active.end(),
                                   [easy](const NetworkJob* job) { return job->easy_ == easy; });
            if (at == impl_->active.end()) continue;
            NetworkJob* job = *at;
            impl_->active.erase(at);
            curl_multi_remove_handle(multi, easy);
            Finish(job, code);
        }
        const long wait = ResumeDue();
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
    }
}

void NetworkThread::TakeQueued() {
    AssertOnNetworkThread();
    std::deque<NetworkJob*> queued;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        queued.swap(impl_->queued);
    }
    for (NetworkJob* job : queued) Start(job);
}

void NetworkThread::Start(NetworkJob* job) {
    AssertOnNetworkThread();
    if (job->easy_ == nullptr) {
        if (!impl_->spare.empty() && !job->OwnHandle()) {
            job->easy_ = impl_->spare.back();
            impl_->spare.pop_back();
        } else {
            job->easy_ = curl_easy_init();
        }
    }
    if (job->easy_ == nullptr) {
        job->End(CURLE_OUT_OF_MEMORY);
        job->Completed();
        return;
    }
    curl_easy_reset(job->easy_);
    job->paused_ = false;
    job->Begin(job->easy_);
    SetOption(job->easy_, CURLOPT_SHARE, impl_->sessions);
    impl_->active.push_back(job);
    if (curl_multi_add_handle(impl_->multi, job->easy_) != CURLM_OK) {
        impl_->active.pop_back();
        Finish(job, CURLE_FAILED_INIT);
    }
}

void NetworkThread::Finish(NetworkJob* job, CURLcode code) {
    AssertOnNetworkThread();
    if (!job->End(code)) {
        Start(job);  // once more, as the job asked
        return;
    }
    CURL* easy = job->easy_;
    job->easy_ = nullptr;
    // Its settings point into the job, which is gone after Completed.
    if (job->OwnHandle()) {
        curl_easy_cleanup(easy);
    } else {
        curl_easy_reset(easy);
        impl_->spare.push_back(easy);
    }
    job->Completed();
}

void NetworkThread::RemoveAborted() {
    AssertOnNetworkThread();
    for (size_t i = 0; i < impl_->active.size();) {
        NetworkJob* job = impl_->active[i];
        if (!job->abortRequested.load(std::memory_order_acquire)) {
            ++i;
            continue;
        }
        impl_->active.erase(impl_->active.begin() + static_cast<std::ptrdiff_t>(i));
        curl_multi_remove_handle(impl_->multi, job->easy_);
        Finish(job, CURLE_ABORTED_BY_CALLBACK);
    }
}

long NetworkThread::ResumeDue() {
    AssertOnNetworkThread();
    long wait = 1000;
    const auto now = std::chrono::steady_clock::now();
    // A job may end while it is continued (its data go out at once): look
    // at a copy of the list.
    const std::vector<NetworkJob*> jobs = impl_->active;
    for (NetworkJob* job : jobs) {
        if (!job->paused_) continue;
        const bool asked = job->resumeRequested.exchange(false, std::memory_order_acq_rel);
        if (asked || job->resumeAt_ <= now) {
            job->paused_ = false;
            curl_easy_pause(job->easy_, CURLPAUSE_CONT);
            // The data it held may have paused it again.
            if (!job->paused_) continue;
        }
        if (job->resumeAt_ == std::chrono::steady_clock::time_point::max()) continue;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(job->resumeAt_ - now).count() + 1;
        wait = std::min(wait, std::max<long>(0, static_cast<long>(ms)));
    }
    return wait;
}

}  // namespace quennet
