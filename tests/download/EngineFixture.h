// The download engine as a front end drives it: an item table, its
// cells as a front end shows them, the scheduler and its ticks, into a destination
// folder of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "DownloadScheduler.h"
#include "ScriptedPrompts.h"
#include "../support/TableCells.h"

namespace quennet::test {

class EngineFixture : public ::testing::Test {
protected:
    explicit EngineFixture(const std::string& prefix) {
        dir_ = std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        destination_ = (dir_ / "dest").u16string();
    }
    ~EngineFixture() override {
        scheduler_.reset();
        std::filesystem::remove_all(dir_);
    }
    void AddRow(const std::u16string& address, const std::u16string& path, bool checked = true,
                int64_t size = kUnknownSize) {
        const int32_t row = table_.Append(address, path, size);
        table_.SetTicked(row, checked);
    }
    DownloadScheduler& scheduler() {
        if (!scheduler_)
            scheduler_ = std::make_unique<DownloadScheduler>(
                table_, stop_, prompts_, [](const std::u16string& t) { return t; },
                [this] { return destination_; });
        return *scheduler_;
    }
    // Ticks until no entry is waiting or downloading, or the time runs out.
    void RunUntilIdle(std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            scheduler().OnTimer(kSchedulerTimerId);
            NoteDownloading();
            bool busy = scheduler().WorkerCount() > 0;
            for (int32_t i = 0; i < table_.rowCount(); ++i) {
                const uint8_t s = table_.State(i);
                busy = busy || s == kDownloading || s == kCancelled || (s == kWaiting && !stop_.IsRaised());
            }
            if (!busy) return;
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "transfers did not end";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::filesystem::path Dest(const char* relative) const { return std::filesystem::path(destination_) / relative; }
    // The most entries held for a transfer at once, seen right after ticks.
    void NoteDownloading() { maxDownloading_ = std::max(maxDownloading_, table_.CountInState(kDownloading)); }

    int32_t maxDownloading_ = 0;
    ItemTable table_;
    StopFlag stop_;
    TableCells list_{table_};  // the rows' cells, as a front end shows them
    ScriptedPrompts prompts_;
    std::filesystem::path dir_;
    std::u16string destination_;
    std::unique_ptr<DownloadScheduler> scheduler_;
};

}  // namespace quennet::test
