/*
 * Runs the scheduler against an HTTP server on the loopback address and checks what it leaves
 * behind: row states, cell texts and files on disk. A test gives bodies to FileService, adds rows
 * that point at them, and queues the ticked rows with Start. Rows leave "waiting" when a timer
 * tick, HandOut or a worker that goes on takes them. Server threads, workers and the test thread
 * run side by side, so results are read after the workers have ended or are polled against a
 * deadline. A body must be added before its row is handed out, or the service answers 404. The
 * last two tests check the naming and folder helpers without a scheduler.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "../support/LoopbackServer.h"
#include "../support/ReadFile.h"
#include "EngineFixture.h"
#include "DownloadScheduler.h"
#include "FileSystem.h"
#include "Utf8.h"

using namespace quennet;
namespace fs = std::filesystem;

namespace {

using quennet::test::ReadFile;
using quennet::test::EngineFixture;

// Serves /items/<id> from a map; ids listed in `slow` trickle out over about
// a second. Remembers the order of requests.
class FileService {
public:
    // The route is registered before Start, and Address depends on the base address that Start
    // returns. The handler runs on the server's threads, so it reaches the maps only under the
    // mutex.
    FileService() {
        server_.server().Get(R"(/items/([^?]*))", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string id = req.matches[1];
            // Faulty ids are answered before the lookup, so they need no Add, never appear in
            // order() and are not checked for `skq`.
            if (InjectFault(id, res)) return;
            std::string body;
            bool slow;
            {
                // The lock covers the lookup and the copy of the body, not the sending. Held for
                // the length of a slow body, it would make transfers run one after another, and
                // the tests of the running limit would measure the server.
                std::lock_guard<std::mutex> lock(mutex_);
                order_.push_back(id);
                // Address does not put this parameter into the URL, so it has to be added on the
                // way from the row to the request.
                EXPECT_TRUE(req.has_param("skq"));
                auto it = files_.find(id);
                if (it == files_.end()) {
                    res.status = 404;
                    return;
                }
                body = it->second;
                // Slowness is fixed when the request arrives: SetSlow changes later requests, not
                // an answer already being sent. rfind with position 0 can match only at the start,
                // so it is a prefix test.
                slow = slow_ || id.rfind("SLOW!", 0) == 0;
            }
            // The content provider is called after this handler has returned, so the lambda shares
            // ownership of the body; a reference to a local would dangle.
            auto data = std::make_shared<std::string>(std::move(body));
            res.set_content_provider(data->size(), "application/octet-stream",
                                     [data, slow](size_t offset, size_t, httplib::DataSink& sink) {
                                         // A slow body goes out in tenths, each after 100 ms:
                                         // 50000 bytes are ten pieces of 5000, about a second. The
                                         // minimum of 1 keeps a body under ten bytes moving, since
                                         // 4 / 10 would give pieces of 0.
                                         const size_t chunk = slow ? std::max<size_t>(data->size() / 10, 1) : data->size();
                                         if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                         // The last piece is cut to what remains: 10005 bytes give
                                         // ten pieces of 1000 and one of 5.
                                         const size_t n = std::min(chunk, data->size() - offset);
                                         return sink.write(data->data() + offset, n);
                                     });
        });
        base_ = server_.Start();
    }
    // Ids that misbehave: R302! answers 302 without a Location, CLOSE! ends the connection mid-body, SHORT! sends
    // less than its Content-Length, STALL! sends a little and then nothing,
    // E500! answers 500.
    static bool InjectFault(const std::string& id, httplib::Response& res) {
        if (id.rfind("R302!", 0) == 0) {  // a redirect that leads nowhere
            res.status = 302;
            res.set_content("moved, but not saying where", "text/plain");
            return true;
        }
        if (id.rfind("E500!", 0) == 0) {
            res.status = 500;
            res.set_content("server error", "text/plain");
            return true;
        }
        const bool close = id.rfind("CLOSE!", 0) == 0, shorter = id.rfind("SHORT!", 0) == 0,
                   stall = id.rfind("STALL!", 0) == 0;
        if (!close && !shorter && !stall) return false;
        // The length promised is 100000, but only the first call, at offset 0, writes anything:
        // 20000 bytes. The client therefore sees progress first and the fault afterwards.
        res.set_content_provider(100000, "application/octet-stream",
                                 [close, shorter](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset == 0) return sink.write(std::string(20000, 'p').data(), 20000);
                                     if (close || shorter) return false;  // drops the connection
                                     std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                     // Nothing is written, so the offset stays at 20000 and the
                                     // provider is called again every 50 ms. The loop ends when
                                     // the client has hung up and the sink is no longer writable.
                                     return sink.is_writable();
                                 });
        return true;
    }
    void Add(const std::string& id, std::string body) {
        std::lock_guard<std::mutex> lock(mutex_);
        files_[id] = std::move(body);
    }
    void SetSlow(bool slow) {
        std::lock_guard<std::mutex> lock(mutex_);
        slow_ = slow;
    }
    // Returns a copy taken under the lock, so the caller can examine it while server threads go on
    // appending.
    std::vector<std::string> order() {
        std::lock_guard<std::mutex> lock(mutex_);
        return order_;
    }
    std::u16string Address(const std::string& id) const { return Utf8ToUtf16(base_ + "/items/" + id); }

private:
    test::LoopbackServer server_;
    // Guards files_, order_ and slow_, which the test and the server's threads share. base_ is set
    // in the constructor and only read after that.
    std::mutex mutex_;
    std::map<std::string, std::string> files_;
    std::vector<std::string> order_;
    bool slow_ = false;
    std::string base_;
};

class SchedulerTest : public EngineFixture {
protected:
    SchedulerTest() : EngineFixture("quennet-sched-") {}
    // Hides the fixture's AddRow and takes a service id in place of a full address, hence the
    // qualified call.
    void AddRow(const std::string& id, const std::u16string& path, bool checked = true) {
        EngineFixture::AddRow(service_.Address(id), path, checked);
    }
    // Files <prefix>0, <prefix>1, ... of `size` bytes of 'a', 'b', ..., as rows <folder>0, <folder>1, ...
    void AddFiles(const std::string& prefix, int count, size_t size, const std::u16string& folder) {
        // Body letter and row digit are counted up from 'a' and '0': with prefix "G!" and folder
        // "g/", file 2 has id "G!2", a body of 'c' and the path "g/2". Keep count at 10 or less,
        // as the digit is a single character.
        for (int i = 0; i < count; ++i) {
            service_.Add(prefix + std::to_string(i), std::string(size, static_cast<char>('a' + i)));
            AddRow(prefix + std::to_string(i), folder + std::u16string(1, static_cast<char16_t>(u'0' + i)));
        }
    }
    // Adds the rows that have left "waiting" since the last look, in the order seen.
    void NoteHandOuts(std::vector<int32_t>& seen) {
        // Rows that left "waiting" between two looks are added by index, so the order is proved
        // only from one look to the next. Callers look far more often than a slow file takes.
        // Every row must have been queued first, since a row that is merely listed would count as
        // handed out.
        for (int32_t i = 0; i < table_.rowCount(); ++i)
            if (table_.State(i) != kWaiting && std::find(seen.begin(), seen.end(), i) == seen.end()) seen.push_back(i);
    }

    FileService service_;
};

TEST_F(SchedulerTest, DownloadsIntoFoldersAndNeverOverwrites) {
    const std::string big(3 << 20, 'b');
    service_.Add("IMG!1", "jpeg data");
    service_.Add("PHOTO!1", "photo data");
    service_.Add("BIG!1", big);
    AddRow("IMG!1", u"Beach/img1.jpg");
    AddRow("PHOTO!1", u"photo.jpeg");
    AddRow("BIG!1", u"Holiday/Deep/big.bin");
    // Each pass finds the files of the passes before it, so the names run from img1.jpg through
    // img1(1).jpg to img1(2).jpg. Without the reset to kListed at the end, Start would skip the
    // completed rows and the later passes would fetch nothing.
    for (int run = 0; run < 3; ++run) {
        scheduler().OnBnClickedStart();
        RunUntilIdle();
        for (int32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(table_.State(i), kCompleted) << i;
            EXPECT_EQ(list_.CellText(i, kColumnStatus), u"Completed");
            EXPECT_FALSE(list_.CellText(i, kColumnSpeed).empty());
            // Completed rows are not queued again; tick them off for the next run.
        }
        EXPECT_EQ(table_.textColor(), kCompletedTextColor);
        // A new listing of the same folder: everything at state 0 again.
        for (int32_t i = 0; i < 3; ++i) table_.SetState(i, kListed);
    }
    EXPECT_EQ(ReadFile(Dest("Beach/img1.jpg")), "jpeg data");
    EXPECT_EQ(ReadFile(Dest("Beach/img1(1).jpg")), "jpeg data");
    EXPECT_EQ(ReadFile(Dest("Beach/img1(2).jpg")), "jpeg data");
    EXPECT_EQ(ReadFile(Dest("photo.(1)jpeg")), "photo data");
    EXPECT_EQ(ReadFile(Dest("Holiday/Deep/big(2).bin")), big);
    EXPECT_FALSE(fs::exists(Dest("Beach/img1.jpg.tmp")));
    EXPECT_EQ(list_.CellText(2, kColumnDone), u"3.0 MB");
}

TEST_F(SchedulerTest, StartQueuesTickedUnfinishedRows) {
    service_.Add("A!1", "a");
    AddRow("A!1", u"a");
    AddRow("A!1", u"b", false);
    AddRow("A!1", u"c");
    table_.SetState(2, kCompleted);
    // The three rows are one ticked, one unticked and one ticked but completed; only the first may
    // be queued. No tick follows, so it is still waiting when it is checked.
    scheduler().OnBnClickedStart();
    EXPECT_FALSE(stop_.IsRaised());
    EXPECT_EQ(table_.State(0), kWaiting);
    EXPECT_EQ(list_.CellText(0, kColumnStatus), u"Waiting");
    EXPECT_EQ(table_.State(1), kListed);
    EXPECT_EQ(table_.State(2), kCompleted);
    EXPECT_EQ(list_.CellText(2, kColumnStatus), u"Completed");
    EXPECT_TRUE(prompts_.messages.empty());

    // Unticked after queueing: still queued by the next Start.
    list_.SetRowChecked(0, false);
    list_.SetRowChecked(2, false);
    // Nothing ticked is unfinished now, so the message appears, yet row 0 keeps its place in the
    // queue from the first Start.
    scheduler().OnBnClickedStart();
    EXPECT_EQ(table_.State(0), kWaiting);
    EXPECT_EQ(prompts_.messages, std::vector<std::u16string>{u"Please Check some files which is not completed."});

    // The stop flag raised: ticks hand out nothing.
    scheduler().OnBnClickedStop();
    scheduler().OnTimer(kSchedulerTimerId);
    EXPECT_EQ(table_.State(0), kWaiting);
    EXPECT_EQ(scheduler().WorkerCount(), 0);
    // Other timers are ignored.
    stop_.Lower();
    // The stop flag had to be lowered first: with a row waiting and the flag down, the timer id is
    // the only thing left that keeps this call from handing out.
    scheduler().OnTimer(1);
    EXPECT_EQ(scheduler().WorkerCount(), 0);
}

TEST_F(SchedulerTest, StartWithAnEmptyList) {
    // An empty table gets a message of its own, different from the one for a list in which nothing
    // unfinished is ticked.
    scheduler().OnBnClickedStart();
    EXPECT_EQ(prompts_.messages,
              std::vector<std::u16string>{u"Please input a resid and then Click `Get File List` first."});
    EXPECT_FALSE(stop_.IsRaised());
}

TEST_F(SchedulerTest, TwoAtATimeInRowOrder) {
    // At about a second a file, looks 10 ms apart see each hand-out on its own. The test sets no
    // limit, so it relies on two transfers being what the setup starts with.
    service_.SetSlow(true);
    for (int i = 0; i < 5; ++i) {
        service_.Add("F!" + std::to_string(i), std::string(10000, static_cast<char>('0' + i)));
        AddRow("F!" + std::to_string(i), u"f" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
    }
    scheduler().OnBnClickedStart();
    scheduler().OnTimer(kSchedulerTimerId);
    EXPECT_EQ(table_.State(0), kDownloading);  // held from the hand-out on
    EXPECT_EQ(table_.State(1), kDownloading);
    EXPECT_EQ(table_.State(2), kWaiting);
    EXPECT_EQ(scheduler().WorkerCount(), 2);
    scheduler().OnTimer(kSchedulerTimerId);
    EXPECT_EQ(scheduler().WorkerCount(), 2);  // nothing handed out twice
    // Hand-outs, observed after every tick, come in row order.
    std::vector<int32_t> handedOut = {0, 1};
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (handedOut.size() < 5 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        scheduler().OnTimer(kSchedulerTimerId);
        NoteDownloading();
        NoteHandOuts(handedOut);
    }
    EXPECT_EQ(handedOut, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    RunUntilIdle();
    EXPECT_EQ(maxDownloading_, 2);
    // Five requests for five files: no row was fetched twice.
    EXPECT_EQ(service_.order().size(), 5u);
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(table_.State(i), kCompleted);
}

TEST_F(SchedulerTest, HandOutOnFinishKeepsOrderAndLimit) {
    // A front end that hands out as soon as a worker ends, never ticking.
    std::mutex mutex;
    std::condition_variable wake;
    int ended = 0;
    // `ended` is counted under the mutex that the wait below uses, so an end cannot slip between
    // the test of the condition and the sleep.
    scheduler().SetWorkerEndedCallback([&] {
        std::lock_guard<std::mutex> lock(mutex);
        ++ended;
        wake.notify_one();
    });
    scheduler().SetMaxRunning(3);
    service_.SetSlow(true);
    AddFiles("H!", 7, 3000, u"h");
    scheduler().OnBnClickedStart();
    std::vector<int32_t> handedOut;
    scheduler().HandOut();
    NoteHandOuts(handedOut);
    EXPECT_EQ(handedOut, (std::vector<int32_t>{0, 1, 2}));
    // `handled` trails `ended`. If two workers end before the loop wakes, it jumps from 0 to 2,
    // and the single HandOut has to fill both free places.
    for (int handled = 0; scheduler().Busy();) {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(wake.wait_for(lock, std::chrono::seconds(30), [&] { return ended > handled; }));
        handled = ended;
        // The callback takes the same mutex, so it is released before HandOut; a worker that ends
        // meanwhile can then report without waiting for this thread.
        lock.unlock();
        scheduler().HandOut();
        NoteDownloading();
        NoteHandOuts(handedOut);
    }
    EXPECT_EQ(maxDownloading_, 3);
    EXPECT_EQ(handedOut, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
    for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(table_.State(i), kCompleted);
}

TEST_F(SchedulerTest, WorkersThatGoOnKeepOrderAndLimit) {
    // quennet-cli's way: a worker whose transfer ends takes the next row
    // itself; nobody ticks or hands out after the first pass.
    std::atomic<int> threadsEnded{0};
    // The count is atomic because the callback comes from several workers while the test thread
    // goes on.
    scheduler().SetWorkerEndedCallback([&] { ++threadsEnded; });
    scheduler().SetWorkersGoOn(true);
    scheduler().SetMaxRunning(3);
    service_.SetSlow(true);
    AddFiles("G!", 9, 2000, u"g/");
    scheduler().OnBnClickedStart();
    // This single pass starts the three workers. Rows 3 to 8 can then be taken only by a worker
    // that has finished a file.
    scheduler().HandOut();
    std::vector<int32_t> claimed;  // rows in the order they left "waiting"
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (scheduler().Busy()) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "transfers did not end";
        NoteDownloading();
        EXPECT_LE(scheduler().WorkerCount(), 3);
        NoteHandOuts(claimed);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(maxDownloading_, 3);
    EXPECT_EQ(claimed, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // The callback counts threads that ended, not files: a thread for each file would give 9 here.
    EXPECT_EQ(threadsEnded.load(), 3);  // three threads carried nine files
    for (int32_t i = 0; i < 9; ++i) {
        EXPECT_EQ(table_.State(i), kCompleted);
        EXPECT_EQ(ReadFile(Dest("g") / std::to_string(i)), std::string(2000, static_cast<char>('a' + i)));
    }
}

TEST_F(SchedulerTest, WorkerThatGoesOnMakesAFolderRemovedMeanwhileAgain) {
    // The worker keeps the folder of its last file open for the next one;
    // the user removes that folder in between.
    scheduler().SetWorkersGoOn(true);
    scheduler().SetMaxRunning(1);
    service_.Add("F!1", "first");
    service_.Add("F!2", "second");
    AddRow("F!1", u"sub/one.txt");
    const fs::path sub = Dest("sub");
    // The second row comes while the worker waits for more, as it does while a listing goes on.
    scheduler().BeginRun();
    // While more rows are announced, a worker that finds nothing waiting stays instead of ending.
    // That idle time is when the folder can be removed under it.
    scheduler().MoreRowsComing(true);
    // The range is half open: (0, 1) queues row 0 alone, and (1, 2) below queues row 1.
    scheduler().QueueRows(0, 1);
    scheduler().HandOut();
    // Waits at most 3000 times 5 ms, about 15 seconds; the assertion after it tells success from a
    // timeout.
    for (int i = 0; i < 3000 && table_.State(0) != kCompleted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(table_.State(0), kCompleted);
    fs::remove_all(sub);
    AddRow("F!2", u"sub/two.txt");
    ASSERT_EQ(scheduler().WorkerCount(), 1);  // the same worker takes it
    scheduler().QueueRows(1, 2);
    // Without this the worker would go on waiting for rows, and the loop below, which runs until
    // the scheduler is no longer busy, would not end.
    scheduler().MoreRowsComing(false);
    while (scheduler().Busy()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(table_.State(0), kCompleted);
    EXPECT_EQ(table_.State(1), kCompleted) << Utf16ToUtf8(list_.StatusReason(1));
    // Only the folder comes back, not the file that was removed with it.
    EXPECT_FALSE(fs::exists(sub / "one.txt"));
    EXPECT_EQ(ReadFile(sub / "two.txt"), "second");
}

TEST_F(SchedulerTest, StopCancelsRunningAndKeepsQueued) {
    service_.SetSlow(true);
    for (int i = 0; i < 3; ++i) {
        service_.Add("S!" + std::to_string(i), std::string(50000, 's'));
        AddRow("S!" + std::to_string(i), u"s" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
    }
    scheduler().OnBnClickedStart();
    scheduler().OnTimer(kSchedulerTimerId);
    // Stop once both transfers have reported progress.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The Done cell is empty until a transfer reports bytes. Stopping earlier could leave no
    // partial file for the checks below.
    while ((list_.CellText(0, kColumnDone).empty() || list_.CellText(1, kColumnDone).empty()) &&
           std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    scheduler().OnBnClickedStop();
    scheduler().WaitForWorkers();
    for (int32_t i = 0; i < 2; ++i) {
        // A stopped row shares the state kFailed with a broken one; only the status text, "Cancel"
        // or "Error", tells them apart.
        EXPECT_EQ(table_.State(i), kFailed);
        EXPECT_EQ(list_.CellText(i, kColumnStatus), u"Cancel");
        EXPECT_TRUE(fs::exists(Dest(i == 0 ? "s0.tmp" : "s1.tmp")));  // the partial file stays
        EXPECT_FALSE(fs::exists(Dest(i == 0 ? "s0" : "s1")));
    }
    EXPECT_EQ(table_.State(2), kWaiting);
    EXPECT_EQ(list_.CellText(2, kColumnStatus), u"Waiting");

    // Start again: the cancelled rows are queued again and everything completes.
    service_.SetSlow(false);
    // Start takes the two cancelled rows again because they are still ticked and not completed;
    // row 2 is still waiting from the first time.
    scheduler().OnBnClickedStart();
    RunUntilIdle();
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(table_.State(i), kCompleted);
    EXPECT_EQ(ReadFile(Dest("s0")), std::string(50000, 's'));
}

TEST_F(SchedulerTest, FailuresShowInTheRow) {
    service_.Add("OK!1", "ok");
    // No body was added under this id, so the service answers 404.
    AddRow("MISSING!1", u"missing.txt");
    AddRow("OK!1", u"taken.txt");
    // Every name the file could take is taken: the data stays under its temporary name.
    fs::create_directories(Dest(""));
    // The plain name and each number up to kMaxNumberedName are occupied, which leaves no final
    // name to move the data to. The row must fail without replacing a file, and the bytes fetched
    // stay in taken.txt.tmp.
    std::ofstream(Dest("taken.txt")) << "mine";
    for (int i = 1; i <= kMaxNumberedName; ++i)
        std::ofstream(Dest(("taken(" + std::to_string(i) + ").txt").c_str())) << "mine";
    scheduler().OnBnClickedStart();
    RunUntilIdle();
    EXPECT_EQ(table_.State(0), kFailed);
    EXPECT_EQ(list_.CellText(0, kColumnStatus), u"Error");
    EXPECT_EQ(table_.State(1), kFailed);
    EXPECT_EQ(list_.CellText(1, kColumnStatus), u"Error");
    EXPECT_EQ(ReadFile(Dest("taken.txt")), "mine");
    EXPECT_EQ(ReadFile(Dest("taken.txt.tmp")), "ok");
}

TEST_F(SchedulerTest, FolderThatCannotBeMade) {
    service_.Add("OK!1", "ok");
    AddRow("OK!1", u"sub/x.txt");
    // Folders cannot be created under /proc, even by root, so the test does not depend on the user
    // it runs as.
    destination_ = u"/proc/quennet-cannot-exist";
    scheduler().OnBnClickedStart();
    RunUntilIdle();
    EXPECT_EQ(table_.State(0), kFailed);
    EXPECT_EQ(list_.CellText(0, kColumnStatus), u"Folder Not Exist");
}

TEST_F(SchedulerTest, ShortDestinationMeansDownloadsFolderHere) {
    service_.Add("OK!1", "ok");
    AddRow("OK!1", u"x.txt");
    destination_ = u"C:";
    const fs::path before = fs::current_path();
    // The working directory belongs to the whole process and decides where "_Downloads" is made.
    // It is put back only after RunUntilIdle, as a worker still running would resolve its path
    // elsewhere.
    fs::current_path(dir_);
    scheduler().OnBnClickedStart();
    RunUntilIdle();
    fs::current_path(before);
    EXPECT_EQ(ReadFile(dir_ / "_Downloads" / "x.txt"), "ok");
}

TEST_F(SchedulerTest, ClosingWhileTransfersRunEndsThem) {
    service_.SetSlow(true);
    service_.Add("S!1", std::string(100000, 's'));
    AddRow("S!1", u"s1");
    AddRow("S!1", u"s2");
    scheduler().OnBnClickedStart();
    scheduler().OnTimer(kSchedulerTimerId);
    // Long enough for both transfers to be under way, and well short of the second or so that each
    // takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    scheduler_.reset();  // raises the stop flag and waits for both workers
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(stop_.IsRaised());
    // Left alone, the transfers would be completed within about a second, inside the time allowed.
    // It is the state kFailed that shows they were cut short. The table and the stop flag belong
    // to the fixture, so they can be read after the scheduler is gone.
    EXPECT_EQ(table_.State(0), kFailed);
    EXPECT_EQ(table_.State(1), kFailed);
}

TEST_F(SchedulerTest, BrokenAnswersFailAndTouchNothingElse) {
    service_.Add("GOOD!1", "good data");
    fs::create_directories(Dest("keep"));
    std::ofstream(Dest("keep/mine.txt")) << "user data";
    // Rows 0 to 2 are the broken answers and row 3 the good one, aimed at a name that exists. All
    // share one folder, so a failed transfer that disturbed its neighbours would show.
    AddRow("E500!1", u"keep/e500.txt");
    AddRow("CLOSE!1", u"keep/closed.bin");
    AddRow("SHORT!1", u"keep/short.bin");
    AddRow("GOOD!1", u"keep/mine.txt");
    scheduler().OnBnClickedStart();
    RunUntilIdle();
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(table_.State(i), kFailed) << i;
        EXPECT_EQ(list_.CellText(i, kColumnStatus), u"Error") << i;
    }
    EXPECT_FALSE(fs::exists(Dest("keep/closed.bin")));
    EXPECT_FALSE(fs::exists(Dest("keep/short.bin")));
    EXPECT_EQ(table_.State(3), kCompleted);
    EXPECT_EQ(ReadFile(Dest("keep/mine.txt")), "user data");  // the existing file is untouched
    EXPECT_EQ(ReadFile(Dest("keep/mine(1).txt")), "good data");
    // Nothing lands outside the destination folder.
    for (const auto& e : fs::recursive_directory_iterator(dir_))
        EXPECT_EQ(e.path().string().rfind(fs::path(destination_).string(), 0), 0u) << e.path();
}

TEST_F(SchedulerTest, StopTakesEffectDuringAStall) {
    AddRow("STALL!1", u"stalled.bin");
    scheduler().OnBnClickedStart();
    scheduler().OnTimer(kSchedulerTimerId);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The first 20000 bytes fill the Done cell; after them the server sends nothing.
    while (list_.CellText(0, kColumnDone).empty() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // no data flows now
    const auto stop = std::chrono::steady_clock::now();
    scheduler().OnBnClickedStop();
    scheduler().WaitForWorkers();
    // No bytes arrive to wake the transfer, so the stop flag has to be noticed without them.
    EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(5));  // about a second, with room for a busy machine
    EXPECT_EQ(table_.State(0), kFailed);
    EXPECT_EQ(list_.CellText(0, kColumnStatus), u"Cancel");
}

TEST_F(SchedulerTest, DestinationWithMissingParentsIsMade) {
    service_.Add("X!1", "x");
    AddRow("X!1", u"sub/x.txt");
    // Neither "new" nor anything below it exists, so the destination's own parents have to be made
    // as well as the row's "sub".
    destination_ = (dir_ / "new" / "deeper" / "dest").u16string();
    scheduler().OnBnClickedStart();
    RunUntilIdle();
    EXPECT_EQ(table_.State(0), kCompleted) << Utf16ToUtf8(list_.StatusReason(0));
    EXPECT_EQ(ReadFile(dir_ / "new" / "deeper" / "dest" / "sub" / "x.txt"), "x");
}

TEST_F(SchedulerTest, TwoWorkersMakeTheSameFolder) {
    service_.Add("X!1", "x");
    service_.Add("Y!1", "y");
    // Three missing folders are wanted by two workers at the same moment. The one that comes
    // second must take a folder that has just appeared as made, not as a failure.
    AddRow("X!1", u"new/deep/folder/x.txt");
    AddRow("Y!1", u"new/deep/folder/y.txt");
    scheduler().OnBnClickedStart();
    RunUntilIdle();
    EXPECT_EQ(table_.State(0), kCompleted);
    EXPECT_EQ(table_.State(1), kCompleted);
    EXPECT_EQ(ReadFile(Dest("new/deep/folder/x.txt")), "x");
    EXPECT_EQ(ReadFile(Dest("new/deep/folder/y.txt")), "y");
}

TEST_F(SchedulerTest, NewListingWhileTwoTransfersRun) {
    service_.SetSlow(true);
    service_.Add("S!1", std::string(200000, 's'));
    AddRow("S!1", u"s1");
    AddRow("S!1", u"s2");
    scheduler().OnBnClickedStart();
    scheduler().OnTimer(kSchedulerTimerId);
    // What the listing does before it empties the table.
    stop_.Raise();
    // The order matters: the flag is raised first, or this would last until the transfers were
    // done, and the table is cleared only afterwards. Workers still running could otherwise write
    // their result into the new row 0.
    scheduler().WaitForWorkers();
    EXPECT_EQ(scheduler().WorkerCount(), 0);
    for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(table_.State(i), kFailed);
    // Copied now, since Clear removes the row it comes from.
    const std::u16string before = list_.CellText(0, kColumnStatus);
    table_.Clear();
    AddRow("S!1", u"fresh");
    // Gives a worker that had outlived the wait time to write; a slow body sends a piece every 100
    // ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(table_.State(0), kListed);  // no late write from an old worker
    EXPECT_EQ(list_.CellText(0, kColumnStatus), u"");
    EXPECT_EQ(before, u"Cancel");
}

// Files that were in the destination before stay as they were, and files of
// the same listing do not take each other's temporary names.
TEST_F(SchedulerTest, TemporaryFilesAreTheTransfersOwn) {
    service_.Add("R!1", "r data");
    service_.Add("SLOW!RT", "r.tmp data");
    service_.Add("K!1", "keep data");
    fs::create_directories(Dest(""));
    // This is the first temporary name keep.txt would use. The transfer must pass to a numbered
    // one instead of overwriting this file or moving it into place.
    std::ofstream(Dest("keep.txt.tmp")) << "the user's own file";
    // A file literally named like r.txt's temporary file; slow, so that r.txt
    // has given its temporary name up by the time this one is stored.
    AddRow("SLOW!RT", u"r.txt.tmp");
    AddRow("R!1", u"r.txt");
    AddRow("K!1", u"keep.txt");
    scheduler().OnBnClickedStart();
    RunUntilIdle();
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(table_.State(i), kCompleted) << i;
    EXPECT_EQ(ReadFile(Dest("keep.txt.tmp")), "the user's own file");
    EXPECT_EQ(ReadFile(Dest("keep.txt")), "keep data");
    EXPECT_EQ(ReadFile(Dest("r.txt")), "r data");
    EXPECT_EQ(ReadFile(Dest("r.txt.tmp")), "r.tmp data");
}

TEST_F(SchedulerTest, RowsWithOneDestinationPathBothComplete) {
    // Two names that became one when made safe ("a\\b.txt" and "a_b.txt"), one
    // file slow and one fast, running side by side: each keeps its own bytes.
    const std::string slow(200000, 's'), fast(150000, 'f');
    service_.Add("SLOW!1", slow);
    service_.Add("FAST!1", fast);
    AddRow("SLOW!1", u"a_b.txt");
    AddRow("FAST!1", u"a_b.txt");
    scheduler().OnBnClickedStart();
    RunUntilIdle();
    EXPECT_EQ(table_.State(0), kCompleted);
    EXPECT_EQ(table_.State(1), kCompleted);
    // The fast one finishes first and takes the plain name.
    EXPECT_EQ(ReadFile(Dest("a_b.txt")), fast);
    // The final name is chosen when a transfer is stored, not when it starts: row 0 began first
    // but ended second, so it gets the number.
    EXPECT_EQ(ReadFile(Dest("a_b(1).txt")), slow);
    EXPECT_FALSE(fs::exists(Dest("a_b.txt.tmp")));
    // While both ran, the second needed a temporary name of its own; neither may be left over.
    EXPECT_FALSE(fs::exists(Dest("a_b.txt(1).tmp")));
}

TEST_F(SchedulerTest, LongestNamesFitTheNameLimit) {
    service_.Add("L!1", "long");
    // 251 to 255 bytes: "name.tmp" and "name(1).ext" would pass the limit of 255.
    std::vector<std::u16string> names;
    // At 251 bytes, adding ".tmp" gives exactly 255; at 252 it gives 256, so the temporary name
    // must be cut although "(1)" still fits. At 255 both have to be cut.
    for (size_t bytes : {251u, 252u, 255u}) names.push_back(std::u16string(bytes - 4, u'n') + u".txt");
    names.push_back(std::u16string(84, u'\u00e9') + u".txt");  // 252 bytes of two-byte characters...
    names.push_back(std::u16string(83, u'\u4e2d') + u".txt");  // ... and of three-byte ones (253)
    for (const std::u16string& name : names) {
        AddRow("L!1", name);
        AddRow("L!1", name);  // a second copy takes a numbered name
    }
    scheduler().OnBnClickedStart();
    RunUntilIdle();
    for (int32_t i = 0; i < table_.rowCount(); ++i)
        EXPECT_EQ(table_.State(i), kCompleted) << i << " " << Utf16ToUtf8(list_.StatusReason(i));
    int files = 0;
    for (const auto& e : fs::directory_iterator(Dest(""))) {
        const std::string name = e.path().filename().string();
        // The limit counts UTF-8 bytes, not characters. A temporary file left behind would fail
        // the check of the extension below.
        EXPECT_LE(name.size(), kMaxNameBytes);
        EXPECT_EQ(name.substr(name.size() - 4), ".txt") << name;  // the extension stays
        EXPECT_EQ(ReadFile(e.path()), "long");
        ++files;
    }
    // One file for each of the ten rows: no shortened name replaced another.
    EXPECT_EQ(files, table_.rowCount());
}

// Names longer than any a file system takes are shortened before anything
// is written, keeping their extension; folders too.
TEST_F(SchedulerTest, LongerNamesAreShortenedBeforeTheyAreWritten) {
    service_.Add("L!1", "long");
    const std::u16string longName = std::u16string(300, u'n') + u".txt";
    const std::u16string longFolder = std::u16string(200, u'\u00e9');  // 400 bytes
    AddRow("L!1", longName);
    AddRow("L!1", longFolder + u"/" + longName);
    scheduler().OnBnClickedStart();
    RunUntilIdle();
    for (int32_t i = 0; i < table_.rowCount(); ++i)
        EXPECT_EQ(table_.State(i), kCompleted) << i << " " << Utf16ToUtf8(list_.StatusReason(i));
    // 304 bytes are cut to 255 by dropping 49 of the 'n' and keeping ".txt": 251 + 4.
    const std::string shortened = std::string(251, 'n') + ".txt";
    EXPECT_EQ(ReadFile(Dest(shortened.c_str())), "long");
    // Each character takes two bytes, so 127 make 254; one more would make 256, and half of one is
    // not allowed.
    const std::string folder = Utf16ToUtf8(std::u16string(127, u'\u00e9'));  // 254 bytes: no half character
    EXPECT_EQ(ReadFile(Dest((folder + "/" + shortened).c_str())), "long");
}

TEST_F(SchedulerTest, SymbolicLinksBelowTheDestinationAreNotFollowed) {
    service_.Add("C!1", "c data");
    service_.Add("D!1", "d data");
    const fs::path elsewhere = dir_ / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(Dest(""));
    fs::create_directory_symlink(elsewhere, Dest("sub"));
    // Row 0 would be written through the link directly, and row 1 would need a folder made behind
    // it. Both must fail before anything is created, which the empty `elsewhere` shows; row 2 goes
    // on unharmed.
    AddRow("C!1", u"sub/c.txt");
    AddRow("D!1", u"sub/deeper/d.txt");
    AddRow("D!1", u"ok/d.txt");
    scheduler().OnBnClickedStart();
    RunUntilIdle();
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(table_.State(i), kFailed);
        EXPECT_EQ(list_.CellText(i, kColumnStatus), u"Error");
        EXPECT_EQ(list_.StatusReason(i), u"\"sub\" is a symbolic link");
    }
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(ReadFile(Dest("ok/d.txt")), "d data");

    // The destination itself may be a link: the user chose it.
    const fs::path linked = dir_ / "linked-dest";
    fs::create_directory_symlink(Dest(""), linked);
    destination_ = linked.u16string();
    table_.SetState(2, kListed);
    // Rows 0 and 1 failed but are still ticked, so Start would queue them again; unticked, they
    // leave row 2 to run alone.
    list_.SetRowChecked(0, false);
    list_.SetRowChecked(1, false);
    scheduler().OnBnClickedStart();
    RunUntilIdle();
    EXPECT_EQ(table_.State(2), kCompleted);
    // The link leads to the same folder, where the first run already stored d.txt, hence the
    // number.
    EXPECT_EQ(ReadFile(Dest("ok/d(1).txt")), "d data");
}

TEST_F(SchedulerTest, OnlyAFinal2xxAnswerIsASuccess) {
    // With no Location there is nothing to follow, so the 302 is the final answer. Its text must
    // not be stored as moved.txt.
    AddRow("R302!1", u"moved.txt");
    AddRow("E500!1", u"broken.txt");
    AddRow("MISSING!1", u"missing.txt");
    scheduler().OnBnClickedStart();
    RunUntilIdle();
    const std::u16string reasons[] = {u"HTTP 302", u"HTTP 500", u"HTTP 404"};
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(table_.State(i), kFailed) << i;
        EXPECT_EQ(list_.CellText(i, kColumnStatus), u"Error") << i;
        EXPECT_EQ(list_.StatusReason(i), reasons[i]);
    }
    EXPECT_FALSE(fs::exists(Dest("moved.txt")));
}

TEST(FileNames, TemporaryAndNumberedNames) {
    // The number goes in four characters before the end, wherever the dot is: "img1.jpg" splits
    // into "img1" and ".jpg", but "photo.jpeg" into "photo." and "jpeg". In the last case the name
    // is 255 bytes long, and what is added is taken from the part before the extension: 244 + 4 +
    // 7 for "(2).tmp" is 255 again.
    const struct {
        std::u16string name;
        std::u16string temporary0, temporary2, numbered1;
    } cases[] = {
        {u"img1.jpg", u"img1.jpg.tmp", u"img1.jpg(2).tmp", u"img1(1).jpg"},
        {u"photo.jpeg", u"photo.jpeg.tmp", u"photo.jpeg(2).tmp", u"photo.(1)jpeg"},
        {u"report.docx", u"report.docx.tmp", u"report.docx(2).tmp", u"report.(1)docx"},  // as the README says
        {u"ab", u"ab.tmp", u"ab(2).tmp", u"(1)ab"},  // short names: the number goes in front
        {std::u16string(251, u'x') + u".txt", std::u16string(247, u'x') + u".txt.tmp",
         std::u16string(244, u'x') + u".txt(2).tmp", std::u16string(248, u'x') + u"(1).txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TemporaryName(c.name, 0), c.temporary0);
        EXPECT_EQ(TemporaryName(c.name, 2), c.temporary2);
        EXPECT_EQ(NumberedName(c.name, 1), c.numbered1);
    }
    // Characters are never cut in half: 100 four-byte characters (400 bytes).
    std::u16string wide;
    // Each character is four bytes in UTF-8 and a surrogate pair in UTF-16. Beside "(1)", a limit
    // of 255 bytes leaves room for 63 whole ones: 63 * 4 + 3 = 255.
    for (int i = 0; i < 100; ++i) wide += u"\U0001F600";
    const std::string shortened = Utf16ToUtf8(NumberedName(wide, 1));
    EXPECT_LE(shortened.size(), kMaxNameBytes);
    EXPECT_EQ(Utf8ToUtf16(shortened), NumberedName(wide, 1));  // no U+FFFD from a broken pair
}

TEST(EnsureDirectory, MakesParentsFirst) {
    // The process id keeps test processes that run at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("quennet-ensure-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const std::u16string file = (dir / "a" / "b" / "c.txt").u16string();
    // The second argument allows folders to be made, and the third says that the path ends in a
    // file name, which is left off. Here nothing exists yet and nothing may be made, so the answer
    // is false.
    EXPECT_FALSE(EnsureDirectory(file, false, true));
    EXPECT_TRUE(EnsureDirectory(file, true, true));
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
    EXPECT_FALSE(fs::exists(dir / "a" / "b" / "c.txt"));
    // With the third argument false the whole path is the folder; it exists by now, so true comes
    // back without permission to make it.
    EXPECT_TRUE(EnsureDirectory((dir / "a").u16string(), false, false));
    EXPECT_FALSE(EnsureDirectory(u"nofolder", true, true));  // no '/': nothing to make
    EXPECT_FALSE(EnsureDirectory(u"", true, false));
    // Despite its name, it answers true for a folder too.
    EXPECT_TRUE(FileExists((dir / "a").u16string()));
    EXPECT_FALSE(FileExists((dir / "zz").u16string()));
    fs::remove_all(dir);
}

}  // namespace
