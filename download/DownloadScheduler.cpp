#include "DownloadScheduler.h"

#include <algorithm>

#include "FileSystem.h"

namespace quennet {

DownloadScheduler::DownloadScheduler(ItemTable& table, StopFlag& stopFlag, FileList& list, Prompts& prompts,
                                     Translator translate, std::function<std::u16string()> destinationText,
                                     std::function<void()> pumpUi)
    : table_(table),
      stopFlag_(stopFlag),
      list_(list),
      prompts_(prompts),
      translate_(std::move(translate)),
      context_{table_, stopFlag_, list_, translate_},
      destinationText_(std::move(destinationText)),
      pumpUi_(std::move(pumpUi)) {}

DownloadScheduler::~DownloadScheduler() {
    stopFlag_.Raise();
    WaitForWorkers();
}

void DownloadScheduler::OnBnClickedStart() {
    stopFlag_.Lower();
    nextWaiting_ = 0;
    const int32_t rows = list_.RowCount();
    int32_t queued = 0;
    for (int32_t i = 0; i < rows; ++i) {
        const uint8_t state = table_.State(i);
        // An entry in state 2 or 3 is held by a worker and is left alone.
        const bool held = state == kDownloading || state == kCancelled;
        if (!list_.IsRowChecked(i) || state == kCompleted || held || state == kNoEntry) continue;
        table_.SetState(i, kWaiting);
        list_.SetCellText(i, kColumnStatus, translate_(u"Waiting"));
        ++queued;
    }
    if (rows == 0) {
        prompts_.ShowMessage(translate_(u"Please input a resid and then Click `Get File List` first."));
    } else if (queued == 0) {
        prompts_.ShowMessage(translate_(u"Please Check some files which is not completed."));
    }
}

void DownloadScheduler::OnBnClickedStop() { stopFlag_.Raise(); }

void DownloadScheduler::OnTimer(uint32_t timerId) {
    if (timerId != kSchedulerTimerId) return;
    HandOut();
}

void DownloadScheduler::SetMaxRunning(int32_t count) {
    maxRunning_ = std::clamp<int32_t>(count, 1, kMaxParallelTransfers);
}

void DownloadScheduler::HandOut() {
    ReapFinished();
    if (stopFlag_.IsRaised()) return;
    // Every entry in state 2 is held by one of our workers.
    int32_t running = 0;
    for (const auto& w : workers_) running += table_.State(w->row) == kDownloading ? 1 : 0;
    const int32_t rows = list_.RowCount();
    int32_t k = nextWaiting_;
    for (; k < rows && running < maxRunning_; ++k) {
        if (table_.State(k) != kWaiting) continue;
        std::u16string folder = destinationText_ ? destinationText_() : std::u16string();
        if (folder.size() < 3) folder = kDefaultDestination;
        DownloadTask task{k, table_.Address(k), std::move(folder), table_.RelativePath(k), table_.Size(k),
                          table_.access()};
        // Held from the hand-out on, so that no later tick or Start hands it out again.
        table_.SetState(k, kDownloading);
        auto worker = std::make_unique<Worker>();
        Worker* w = worker.get();
        w->row = k;
        w->thread = std::thread([this, w, task = std::move(task)] {
            DownloadWorker(context_, task);
            w->done.store(true, std::memory_order_release);
            if (workerEnded_) workerEnded_();
        });
        workers_.push_back(std::move(worker));
        ++running;
    }
    nextWaiting_ = k;
}

bool DownloadScheduler::Busy() {
    ReapFinished();
    if (!workers_.empty()) return true;
    if (stopFlag_.IsRaised()) return false;
    const int32_t rows = list_.RowCount();
    while (nextWaiting_ < rows && table_.State(nextWaiting_) != kWaiting) ++nextWaiting_;
    return nextWaiting_ < rows;
}

void DownloadScheduler::ReapFinished() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if ((*it)->done.load(std::memory_order_acquire)) {
            (*it)->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void DownloadScheduler::WaitForWorkers() {
    for (;;) {
        ReapFinished();
        if (workers_.empty()) return;
        if (pumpUi_) pumpUi_();
        SleepMilliseconds(1);
    }
}

int32_t DownloadScheduler::WorkerCount() const { return static_cast<int32_t>(workers_.size()); }

}  // namespace quennet
