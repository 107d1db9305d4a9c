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
    ListingFetcher fetcher(u"/nonexistent", ListingLimits(), nullptr);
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

namespace quennet {
namespace {

// How a multistatus of a folder "/dav/" is read where servers spell their answers their own way.
TEST(WebDavRead, ServersOwnSpellings) {
    const struct {
        const char* what;
        std::u16string responses;
        bool listed;
        std::vector<std::pair<std::u16string, std::u16string>> entries;  // name, address
    } cases[] = {
        {"an href decoded twice, its true name in the displayname (chezdav)",
         u"<D:response><D:href>/dav/percentA.txt</D:href><D:propstat><D:prop>"
         u"<D:displayname>percent%41.txt</D:displayname></D:prop></D:propstat></D:response>",
         true, {{u"percent%41.txt", u"http://h.test/dav/percent%2541.txt"}}},
        {"a displayname that only looks like an encoding of another name is no name",
         u"<D:response><D:href>/dav/a%2541.txt</D:href><D:propstat><D:prop>"
         u"<D:displayname>a%41.txt</D:displayname></D:prop></D:propstat></D:response>"
         u"<D:response><D:href>/dav/b.txt</D:href><D:propstat><D:prop>"
         u"<D:displayname>Other name.txt</D:displayname></D:prop></D:propstat></D:response>",
         true, {{u"a%41.txt", u"http://h.test/dav/a%2541.txt"}, {u"b.txt", u"http://h.test/dav/b.txt"}}},
        {"two hrefs that show as one name are two entries; two spellings of one href are one",
         u"<D:response><D:href>/dav/caf%E9.txt</D:href></D:response>"
         u"<D:response><D:href>/dav/caf%E8.txt</D:href></D:response>"
         u"<D:response><D:href>/dav/a%20b.txt</D:href></D:response>"
         u"<D:response><D:href>http://h.test/dav/a b.txt</D:href></D:response>",
         true,
         {{u"caf\uFFFD.txt", u"http://h.test/dav/caf%E9.txt"},
          {u"caf\uFFFD.txt", u"http://h.test/dav/caf%E8.txt"},
          {u"a b.txt", u"http://h.test/dav/a%20b.txt"}}},
        {"the folder itself answered as a file (SabreDAV, once the folder became one)",
         u"<D:response><D:href>/dav</D:href><D:propstat><D:prop><D:resourcetype/>"
         u"<D:getcontentlength>5</D:getcontentlength></D:prop></D:propstat></D:response>",
         false, {}},
        {"the folder itself without a resource type, or with a '/', is the folder",
         u"<D:response><D:href>/dav</D:href></D:response>"
         u"<D:response><D:href>/dav/</D:href><D:propstat><D:prop><D:resourcetype/></D:prop></D:propstat></D:response>"
         u"<D:response><D:href>/dav/x.txt</D:href></D:response>",
         true, {{u"x.txt", u"http://h.test/dav/x.txt"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WebAddress folder;
        ASSERT_TRUE(ParseWebAddress("http://h.test/dav/", folder));
        CXmlDocument doc;
        doc.SetText(u"<D:multistatus xmlns:D=\"DAV:\">" + c.responses + u"</D:multistatus>");
        ListingFetcher fetcher(u"/nonexistent", ListingLimits(), nullptr);
        std::vector<FolderEntry> entries;
        DownloadResult failure;
        EXPECT_EQ(ReadMultistatus(doc, folder, fetcher, entries, failure), c.listed);
        if (!c.listed) {
            EXPECT_EQ(failure.error, "the address is a file, not a folder");
        }
        std::vector<std::pair<std::u16string, std::u16string>> got;
        for (const FolderEntry& e : entries) got.emplace_back(e.name, e.address);
        EXPECT_EQ(got, c.entries);
    }
}

}  // namespace
}  // namespace quennet
