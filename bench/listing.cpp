// Listing speed: the engine's "Get File List" (the run object alone, its walk
// on its own thread, as quennet-cli and the window drive it) against
// the curl program fetching the same listings, both from quennet-share-server
// on 127.0.0.1, in one run with the repetitions interleaved.
//  1. a tree of 1,000 folders with 10 files each: the engine walks it; curl
//     fetches the same 1,000 listing addresses in one invocation (-K);
//  2. one folder of 100,000 files: the engine lists it; curl fetches the
//     listing and pugixml parses it.
//   listing [--reps N] [--skip-big]
#include <pugixml.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DownloadRun.h"
#include "EngineHarness.h"
#include "ScriptedPrompts.h"
#include "Utf8.h"

using namespace quennet;
using namespace quennet::bench;

namespace {

// Times the engine's listing run against curl on two generated folder layouts, and prints median,
// minimum and maximum wall times with a verdict on the ratio of medians. main builds each layout
// under a temporary work folder, starts a share server on it, runs both sides once untimed, then
// repeats them in alternating order. EngineListing returns one run's time together with its row
// and message counts, which main uses to decide whether the run was valid. A wrong count or a
// failed curl run suppresses the verdict and sets exit status 1.
struct Listed {
    double wall = 0;
    int32_t rows = 0;
    size_t messages = 0;
};

Listed EngineListing(const std::string& base, const std::string& resid, const std::string& listingFile) {
    ScriptedPrompts prompts;
    const Translator translate = [](const std::u16string& text) { return text; };
    ListingOptions options;
    options.serviceBase = Utf8ToUtf16(base);
    // The run is built before the clock starts, so the time covers only the listing itself.
    DownloadRun run(prompts, translate, options, Utf8ToUtf16(listingFile));
    const double start = NowSeconds();
    run.List(Utf8ToUtf16(resid));
    // As quennet-cli waits: the walk's news wakes the loop, whose tick takes the walk's end.
    while (run.listing()) {
        // The wait is bounded by the scheduler period, so Tick and the loop condition are reached
        // again even if no news arrives.
        run.WaitForNews(std::chrono::milliseconds(kSchedulerPeriodMs));
        run.Tick();
    }
    // Braced initializers are evaluated left to right, so the clock is read before the row and
    // message counts. The run is destroyed after that, outside the measured time.
    return Listed{NowSeconds() - start, run.table().rowCount(), prompts.messages.size()};
}

// The root holds 9 folders of 110 sub-folders each: 1 + 9 + 990 = 1,000 folders, 10 files in each.
bool MakeTree(const std::string& root) {
    auto files = [](const std::string& dir) {
        bool ok = true;
        // TouchFile stands before ok in the condition, so a failed file does not stop the later
        // ones from being attempted. The other && chains in this function keep the same order.
        for (int f = 0; f < 10; ++f) ok = TouchFile(dir + "/file" + std::to_string(f) + ".txt") && ok;
        return ok;
    };
    bool ok = files(root);
    for (int a = 0; a < 9; ++a) {
        const std::string top = root + "/folder" + std::to_string(a);
        std::filesystem::create_directory(top);
        ok = files(top) && ok;
        for (int b = 0; b < 110; ++b) {
            const std::string sub = top + "/sub" + std::to_string(b);
            std::filesystem::create_directory(sub);
            ok = files(sub) && ok;
        }
    }
    return ok;
}

bool MakeBigFolder(const std::string& root, int count) {
    bool ok = true;
    char name[32];
    for (int i = 0; i < count && ok; ++i) {
        // The zero padding keeps all names equally long for the 100,000 files made here, from
        // /f000000.txt to /f099999.txt. Each takes 12 characters, well within the buffer.
        std::snprintf(name, sizeof name, "/f%06d.txt", i);
        ok = TouchFile(root + name);
    }
    return ok;
}

void PrintRow(const char* name, const std::vector<double>& t) {
    // The 0th and 100th percentiles are the fastest and slowest run, matching the min and max
    // columns of the header that main prints.
    std::printf("%-34s %9.3f %9.3f %9.3f\n", name, Median(t), Percentile(t, 0), Percentile(t, 100));
}

// A ratio equal to the target counts as met. A missed target is only printed: the exit status does
// not change.
void Verdict(const char* what, double ratio, double target) {
    std::printf("%s: %.2f x (target <= %.2f x): %s\n", what, ratio, target, ratio <= target ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    int reps = 5;
    bool big = true;
    for (int i = 1; i < argc; ++i) {
        // A value that is not a number gives 0 from atoi and is raised to 1. A trailing --reps
        // without a value is ignored, as are unknown arguments.
        if (!std::strcmp(argv[i], "--reps") && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--skip-big")) big = false;
    }
    const std::string work = MakeTempDir("quennet-bench-listing");
    if (work.empty()) return 1;
    const std::string tree = work + "/tree", flat = work + "/flat", scratch = work + "/scratch.xml";
    std::filesystem::create_directory(tree);
    std::filesystem::create_directory(flat);
    int status = 0;

    {
        MakeTree(tree);
        ServerProcess server;
        if (!server.StartShareServer(QUENNET_SHARE_SERVER, tree)) {
            std::fprintf(stderr, "cannot start the share server\n");
            RemoveTree(work);
            return 1;
        }
        const std::vector<std::string> folders = CollectFolderResids(server.base(), server.topResid(), scratch);
        const std::string config = work + "/urls.txt";
        {
            // The inner scope closes the stream, which flushes the address list to disk before
            // curl reads it.
            std::ofstream out(config);
            for (const std::string& resid : folders) out << "url = \"" << ItemsUrl(server.base(), resid) << "\"\n";
        }
        const std::vector<std::string> curl = {"curl", "-s", "-f", "-K", config};
        const std::string curlOut = work + "/curl-out.xml";
        // One of each first, unmeasured: the server's directory reads come from the page cache afterwards.
        const Listed warm = EngineListing(server.base(), server.topResid(), scratch);
        const ChildRun warmCurl = RunChild(curl, curlOut);
        std::vector<double> engine, peer;
        // Rows count files only: 1,000 folders with 10 files each give 10,000. Messages are
        // checked on this first run alone; the timed runs check just their rows.
        bool ok = warm.rows == 10000 && warm.messages == 0 && warmCurl.ok;
        for (int r = 0; r < reps && ok; ++r) {
            // Alternate who goes first, so that neither always follows the other.
            for (int k = 0; k < 2; ++k) {
                // Repetition 0 runs the engine then curl, repetition 1 curl then the engine, and
                // so on. A failure still lets the current pair finish, so both vectors keep the
                // same length.
                if ((r + k) % 2 == 0) {
                    const Listed l = EngineListing(server.base(), server.topResid(), scratch);
                    ok = ok && l.rows == 10000;
                    engine.push_back(l.wall);
                } else {
                    const ChildRun c = RunChild(curl, curlOut);
                    ok = ok && c.ok;
                    peer.push_back(c.wall);
                }
            }
        }
        std::printf("== listing a tree: %zu folders x 10 files, %d rows (share server, 127.0.0.1), %d repetitions\n",
                    folders.size(), warm.rows, reps);
        std::printf("%-34s %9s %9s %9s\n", "", "median s", "min s", "max s");
        PrintRow("engine Get File List", engine);
        PrintRow("curl -K, the same 1,000 addresses", peer);
        std::printf("listing bytes fetched by curl: %llu\n", static_cast<unsigned long long>(FileSize(curlOut)));
        if (!ok) {
            std::printf("a run failed (rows %d, messages %zu, curl exit %d)\n", warm.rows, warm.messages,
                        warmCurl.exitCode);
            status = 1;
        } else {
            // With medians of 1.2 s for the engine and 1.0 s for curl, the ratio is 1.20 and the
            // target is met.
            Verdict("engine / curl, median wall time", Median(engine) / Median(peer), 1.5);
        }
    }

    if (big) {
        const int count = 100000;
        MakeBigFolder(flat, count);
        ServerProcess server;
        if (!server.StartShareServer(QUENNET_SHARE_SERVER, flat)) {
            std::fprintf(stderr, "cannot start the share server\n");
            RemoveTree(work);
            return 1;
        }
        const std::string url = ItemsUrl(server.base(), server.topResid());
        const std::string curlOut = work + "/flat.xml";
        auto curlAndParse = [&](double& fetch, double& parse) {
            std::remove(curlOut.c_str());  // as the engine does: a new file, not a truncated one
            const ChildRun c = RunChild({"curl", "-s", "-f", "-o", curlOut, url});
            // The parse clock starts once curl has ended and includes reading the file back from
            // disk. Fetch and parse therefore do not overlap, and their sum is the peer's total.
            const double start = NowSeconds();
            pugi::xml_document doc;
            size_t items = 0;
            if (doc.load_file(curlOut.c_str()))
                for (pugi::xml_node n : doc.document_element().child("Items").children()) items += n ? 1 : 0;
            parse = NowSeconds() - start;
            fetch = c.wall;
            // A document that does not load leaves items at 0, so it fails here just like an
            // incomplete listing.
            return c.ok && items == static_cast<size_t>(count);
        };
        double fetch = 0, parse = 0;
        const Listed warm = EngineListing(server.base(), server.topResid(), scratch);
        bool ok = curlAndParse(fetch, parse) && warm.rows == count;
        // The big folder gets about half the repetitions: the default 5 gives 3, and 1 stays 1.
        const int bigReps = std::max(1, reps / 2 + 1);
        std::vector<double> engine, peer, fetches, parses;
        for (int r = 0; r < bigReps && ok; ++r) {
            for (int k = 0; k < 2; ++k) {
                if ((r + k) % 2 == 0) {
                    const Listed l = EngineListing(server.base(), server.topResid(), scratch);
                    ok = ok && l.rows == count;
                    engine.push_back(l.wall);
                } else {
                    // The call comes before ok so that it always runs and refreshes fetch and
                    // parse; otherwise the pushes below could store the previous run's times
                    // again.
                    ok = curlAndParse(fetch, parse) && ok;
                    fetches.push_back(fetch);
                    parses.push_back(parse);
                    peer.push_back(fetch + parse);
                }
            }
        }
        std::printf("\n== listing one folder of %d files (share server, 127.0.0.1), %d repetitions\n", count, bigReps);
        std::printf("listing size: %llu bytes\n", static_cast<unsigned long long>(FileSize(curlOut)));
        std::printf("%-34s %9s %9s %9s\n", "", "median s", "min s", "max s");
        PrintRow("engine Get File List", engine);
        PrintRow("curl fetch + pugixml parse", peer);
        PrintRow("  of which curl fetch", fetches);
        PrintRow("  of which pugixml parse", parses);
        if (!ok) {
            std::printf("a run failed (rows %d)\n", warm.rows);
            status = 1;
        } else {
            Verdict("engine / (curl + pugixml), median wall time", Median(engine) / Median(peer), 2.0);
        }
    }
    // Both servers have gone out of scope by now, so the folders they served are removed only
    // after them.
    RemoveTree(work);
    return status;
}
