// The worker that fetches one file: makes its folder, downloads it under a
// temporary name of its own while reporting progress, then gives it a name
// that replaces nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Checksums.h"
#include "ExistingFiles.h"
#include "FileNames.h"
#include "Progress.h"

namespace quennet {

struct DownloadTask {
    int32_t row = 0;
    std::u16string address;       // without query part
    std::u16string folder;        // the destination folder, as read when the task was made
    std::u16string relativePath;  // below the destination folder
    int64_t size = kUnknownSize;  // as the listing gave it
    int64_t time = kUnknownTime;  // the same
    RowAccess access;
    ExistingFiles existing = ExistingFiles::kNumberedCopy;
    // The run's whole limit, which no transfer passes; 0: none. Running
    // transfers share it (TransferContext::rate).
    uint64_t maxBytesPerSecond = 0;
    // Holds this row's number once the user stopped the row alone.
    const std::atomic<int32_t>* abandon = nullptr;
    // The destination's file system, looked at once a run: the names it
    // takes and the largest file it holds.
    DriveKind drive = DriveKind::kOrdinary;
    VerifyFiles verify = VerifyFiles::kAuto;
};

enum WorkerExit : int {
    kWorkerStored = 0,
    kWorkerTransferFailed = 400,
    kWorkerNoFolder = 401,
};

constexpr uint32_t kCompletedTextColor = 0x002C04;  // red 0, green 44, blue 4
constexpr int kMaxTemporaryVariant = 99;
// FAT keeps a file's size in 32 bits.
constexpr int64_t kFatLargestFile = (int64_t{1} << 32) - 1;

int DownloadWorker(const TransferContext& context, const DownloadTask& task);

// Completes the row without a transfer: a file of `size` bytes that is the
// server's is at its place already.
void MarkAlreadyThere(const TransferContext& context, int32_t row, int64_t size);

// Fails the row at once, naming the reason, when the run has given up on
// the server of `address` (HostVerdicts); false otherwise.
bool FailIfHostGaveUp(const TransferContext& context, int32_t row, const std::u16string& address);

// True when the directory exists at the end. With stripName the path's last
// component is dropped first (the folder that will hold a file); with
// create, missing directories are made from the top down; `error`, when
// given, then receives the errno value of the one that could not be made.
bool EnsureDirectory(const std::u16string& path, bool create, bool stripName, int* error = nullptr);
bool FileExists(const std::u16string& path);

}  // namespace quennet
