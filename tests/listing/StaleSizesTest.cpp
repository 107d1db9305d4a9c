// A listed size can be older than the file (Nextcloud's are at times): a
// file that grew after its folder was listed is asked for its size again
// and arrives whole, where the server can say it.
#include <fstream>

#include "SourcesFixture.h"
#include "WebServers.h"

using namespace quennet;
namespace fs = std::filesystem;

namespace {

using test::ReadFile;
using test::SourcesTest;

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(SourcesTest, AFileThatGrewSinceItsListingIsAskedForItsSizeAgain) {
    test::ApacheServer apache(Root());
    ASSERT_TRUE(apache.started()) << apache.error();
    struct Case {
        std::string input;
        std::string fileRequest;  // the file's path as its requests name it
    } const cases[] = {
        {apache.base() + "/dav/", "/dav/plain.txt "},
        {apache.base() + "/nextcloud/s/" + test::kShareToken,
         std::string("/nextcloud/public.php/dav/files/") + test::kShareToken + "/plain.txt "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        ListingReport report = GetFileList(Utf8ToUtf16(c.input));
        ASSERT_EQ(Paths(), Expected());
        // The file grows by more than libcurl hands over at once, after the listing.
        const fs::path grown = Root() / "plain.txt";
        const std::string before = ReadFile(grown);
        std::ofstream(grown, std::ios::binary | std::ios::app) << std::string(70000, 'x');
        DownloadEveryRow(
            [&](int32_t row) { return ReadFile(Root() / fs::u8path(Utf16ToUtf8(table_.RelativePath(row)))); });
        EXPECT_EQ(Count(apache.accessLog(), "\"PROPFIND " + c.fileRequest), 1u) << apache.accessLog();
        std::ofstream(grown, std::ios::binary | std::ios::trunc) << before;
        fs::remove_all(Dest(""));
    }
}

}  // namespace
