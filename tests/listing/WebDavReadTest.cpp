// The WebDAV reader on answers a fuzzer found or a server may send.
#include <gtest/gtest.h>

#include "FolderSource.h"
#include "WebAddress.h"
#include "WebDavListing.h"
#include "XmlDocument.h"

namespace quennet {
namespace {

std::vector<FolderEntry> Read(const std::u16string& responses, std::vector<std::u16string>& notes) {
    WebAddress folder;
    EXPECT_TRUE(ParseWebAddress("http://h.test/dav/", folder));
    CXmlDocument doc;
    doc.SetText(u"<D:multistatus xmlns:D=\"DAV:\">" + responses + u"</D:multistatus>");
    ListingFetcher fetcher(u"/nonexistent", 1u << 20, nullptr);
    std::vector<FolderEntry> entries;
    DownloadResult failure;
    EXPECT_TRUE(ReadMultistatus(doc, folder, fetcher, entries, failure));
    notes = fetcher.TakeNotes();
    return entries;
}

// "%2F" decodes to a slash, which no name of a file or folder here may hold.
TEST(WebDavRead, ANameWithASlashIsNoEntry) {
    std::vector<std::u16string> notes;
    const std::vector<FolderEntry> entries =
        Read(u"<D:response><D:href>/dav/a%2Fb.txt</D:href></D:response>"
             u"<D:response><D:href>/dav/dav.%2F/</D:href></D:response>"
             u"<D:response><D:href>/dav/caf%E9.txt</D:href><D:propstat><D:prop><D:displayname>x/y</D:displayname>"
             u"</D:prop></D:propstat></D:response>"
             u"<D:response><D:href>/dav/plain.txt</D:href></D:response>",
             notes);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, u"caf\uFFFD.txt");  // a display name with a slash is not taken instead
    EXPECT_EQ(entries[0].address, u"http://h.test/dav/caf%E9.txt");
    EXPECT_EQ(entries[1].name, u"plain.txt");
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0], u"a name with a slash in it: a/b.txt");
    EXPECT_EQ(notes[1], u"a name with a slash in it: dav./");
}

}  // namespace
}  // namespace quennet
