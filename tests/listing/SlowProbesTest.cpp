// The requests that choose a source before the walk begins (a share link's
// endpoints, a web folder's PROPFIND) are held to the listing's floor for
// slow answers like every folder of the walk: a server that trickles
// (tests/support/trickling_dav.py) fails as too slow at the floor the
// listing was given, not at some other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ListingFixture.h"
#include "FolderListing.h"
#include "Utf8.h"

using namespace quennet;

namespace {

class SlowProbesTest : public test::ListingFixture {
protected:
    SlowProbesTest() : ListingFixture("quennet-slow-probes-") {
        port_ = StartScriptServer("trickling_dav.py", dir_ / "requests.txt");
    }
    void SetUp() override { ASSERT_FALSE(port_.empty()) << script_->err(); }

    std::string port_;
};

TEST_F(SlowProbesTest, AShareOrWebFolderThatTricklesFailsAtTheListingsFloor) {
    const struct {
        const char* path;
        const char* message;  // the first the user sees
    } cases[] = {
        // Every endpoint of the share trickles its answer to the probe.
        {"/s/TrIcKlEtOkEn", "This share link does not exist or is no longer shared."},
        // The PROPFIND that tells WebDAV from an index page trickles, and so does the page.
        {"/folder/", "Wrong resid/URL or can not connect to internrt."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ListingOptions options = Options();
        options.limits.listingFloorSeconds = 1;  // the server brings about 200 bytes a second
        ListingReport report;
        OnBnClickedGetFileList(options, Services(), Utf8ToUtf16("http://127.0.0.1:" + port_ + c.path), report);
        EXPECT_EQ(RowPaths(), std::vector<std::string>());
        EXPECT_EQ(report.foldersFailed, 1);
        ASSERT_EQ(report.problems.size(), 1u);
        EXPECT_NE(Utf16ToUtf8(report.problems.front()).find("too slow"), std::string::npos)
            << Utf16ToUtf8(report.problems.front());
        ASSERT_FALSE(prompts_.messages.empty());
        const std::string message = Utf16ToUtf8(prompts_.messages.front());
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        prompts_.messages.clear();
    }
}

}  // namespace
