#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <thread>

#include "../support/LoopbackServer.h"
#include "FolderListing.h"
#include "ScriptedPrompts.h"
#include "Utf8.h"

using namespace quennet;
namespace fs = std::filesystem;

namespace {

// A storage service of canned answers: resid -> (status, body).
class FakeService {
public:
    FakeService() {
        server_.server().Get(R"(/items/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(req.matches[1]);
            if (req.matches[1] == "CUT!1") {
                // Half a listing, then the connection goes.
                res.set_content_provider(1000, "text/xml", [](size_t offset, size_t, httplib::DataSink& sink) {
                    if (offset > 0) return false;
                    const std::string half = "<Folder><Items><Document><ResourceID>D!1</ResourceID>";
                    return sink.write(half.data(), half.size());
                });
                return;
            }
            auto it = answers_.find(req.matches[1]);
            if (it == answers_.end()) {
                res.status = 404;
                res.set_content("<html><body>not found</body></html>", "text/html");
                return;
            }
            res.status = it->second.first;
            if (res.status == 503) res.set_header("Retry-After", "60");  // busy for a minute
            res.set_content(it->second.second, "text/xml");
        });
        base_ = server_.Start();
    }
    void Set(const std::string& resid, std::string body, int status = 200) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_[resid] = {status, std::move(body)};
    }
    std::string base() const { return base_; }
    size_t requestCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_.size();
    }
    std::multiset<std::string> Requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::multiset<std::string>(requests_.begin(), requests_.end());
    }

private:
    test::LoopbackServer server_;
    std::mutex mutex_;
    std::map<std::string, std::pair<int, std::string>> answers_;
    std::vector<std::string> requests_;
    std::string base_;
};

std::string Item(const char* kind, const std::string& resid, const std::string& name) {
    return std::string("<") + kind + "><ItemType>x</ItemType><ResourceID>" + resid +
           "</ResourceID><RelationshipName>" + name + "</RelationshipName><Size>1</Size></" + kind + ">";
}
std::string Listing(const std::string& items) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><Folder><ResourceID>r</ResourceID><Items>" + items +
           "</Items></Folder>";
}

const std::u16string kNoFiles = u"Can not access any files. Make sure this SkyDrive folder is share to everyone.";
const std::u16string kNoConnection = u"Wrong resid/URL or can not connect to internrt.";

class FolderListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("quennet-listing-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    ListingOptions Options() const {
        ListingOptions options;
        options.serviceBase = Utf8ToUtf16(service_.base());
        return options;
    }
    ListingServices Services() {
        return ListingServices(table_, stop_, prompts_, [](const std::u16string& t) { return t; },
                               (dir_ / "Quennet_Temp.xml").u16string());
    }
    // "Get File List" for `input`, with `options`: what the walk reported.
    ListingReport GetFileList(const std::u16string& input, const ListingOptions& options) {
        ListingServices services = Services();
        ListingReport report;
        OnBnClickedGetFileList(options, services, input, report);
        return report;
    }
    ListingReport GetFileList(const std::u16string& input) { return GetFileList(input, Options()); }
    std::vector<std::u16string> Paths() const {
        std::vector<std::u16string> paths;
        for (int32_t i = 0; i < list_.RowCount(); ++i) {
            EXPECT_EQ(list_.CellText(i, kColumnName), table_.RelativePath(i));
            paths.push_back(table_.RelativePath(i));
        }
        return paths;
    }

    FakeService service_;
    ItemTable table_;
    StopFlag stop_;
    // What the list's Name and Type cells show: the table's own texts.
    struct ListedCells {
        const ItemTable& table;
        int32_t RowCount() const { return table.rowCount(); }
        std::u16string CellText(int32_t row, int column) const {
            if (column == kColumnName) return table.RelativePath(row);
            return column == kColumnType ? table.Type(row) : std::u16string();
        }
    } list_{table_};
    ScriptedPrompts prompts_;
    fs::path dir_;
};

TEST_F(FolderListingTest, NamesWithoutATypeAndFoldersReachedTwice) {
    service_.Set("TOP!1", Listing(Item("Document", "D!1", "") + Item("Document", "D!2", ".") +
                                  Item("Document", "D!3", "..") + Item("Document", "D!4", "a/b") +
                                  Item("Folder", "SUB!2", "One") + Item("Folder", "SUB!2", "Again")));
    service_.Set("SUB!2", Listing(Item("Document", "D!5", "x.txt")));
    ListingReport report = GetFileList(u"TOP!1");
    EXPECT_EQ(Paths(), (std::vector<std::u16string>{u"_", u"_", u"_", u"a_b", u"One/x.txt"}));
    for (int32_t row : {0, 1, 2}) EXPECT_EQ(list_.CellText(row, kColumnType), u"Unknown") << row;
    EXPECT_EQ(list_.CellText(3, kColumnType), u"a_b");
    EXPECT_EQ(report.foldersRepeated, 1);
}

TEST_F(FolderListingTest, OnlyTheNamesTypeIsMadeSafeNotTheTranslationOfUnknown) {
    service_.Set("TOP!1", Listing(Item("Document", "D!1", "README.") + Item("Document", "D!2", "a.b/c")));
    const Translator translate = [](const std::u16string& t) { return t == u"Unknown" ? u"n/a" : t; };
    ListingOptions options = Options();
    ListingServices services = Services();
    services.translate = translate;
    ListingReport report;
    OnBnClickedGetFileList(options, services, u"TOP!1", report);
    ASSERT_EQ(list_.RowCount(), 2);
    EXPECT_EQ(list_.CellText(0, kColumnType), u"n/a");
    EXPECT_EQ(list_.CellText(1, kColumnType), u"b_c");
}

TEST_F(FolderListingTest, RowOrderIsDocumentsPhotosThenFoldersDepthFirst) {
    service_.Set("TOP!1", Listing(Item("Folder", "SUB!2", "Holiday") + Item("Document", "D!1", "a.txt") +
                                  Item("Photo", "P!1", "p.jpg") + Item("Document", "D!2", "b &amp; c.docx") +
                                  Item("Folder", "EMPTY!3", "Empty") + Item("Other", "O!1", "ignored.txt")));
    service_.Set("SUB!2", Listing(Item("Folder", "DEEP!4", "Beach") + Item("Document", "D!3", "a.txt")));
    service_.Set("DEEP!4", Listing(Item("Photo", "P!2", "img1.jpg")));
    service_.Set("EMPTY!3", Listing(""));
    GetFileList(u"http://example.com/redir?resid=TOP!1&v=2");
    EXPECT_EQ(Paths(), (std::vector<std::u16string>{u"a.txt", u"b & c.docx", u"p.jpg", u"Holiday/a.txt",
                                                    u"Holiday/Beach/img1.jpg"}));
    EXPECT_TRUE(prompts_.messages.empty());
    EXPECT_EQ(table_.Address(1), Utf8ToUtf16(service_.base()) + u"/items/D!2");
    EXPECT_EQ(list_.CellText(1, kColumnType), u"docx");
    for (int32_t i = 0; i < table_.rowCount(); ++i) {
        EXPECT_EQ(table_.State(i), kListed);
        for (int column : {kColumnCheck, kColumnDone, kColumnSpeed, kColumnStatus})
            EXPECT_EQ(list_.CellText(i, column), u"");
    }
    EXPECT_TRUE(stop_.IsRaised());
    // Only the listing file was written.
    std::vector<fs::path> written;
    for (const auto& e : fs::directory_iterator(dir_)) written.push_back(e.path().filename());
    EXPECT_EQ(written, std::vector<fs::path>{"Quennet_Temp.xml"});
}

TEST_F(FolderListingTest, FailuresAndEmptyListings) {
    struct {
        const char* what;
        std::string body;
        int status;
        std::vector<std::u16string> messages;
    } cases[] = {
        {"empty folder", Listing(""), 200, {kNoFiles}},
        // The box says why, on a line of its own.
        {"not found", "", 404, {kNoConnection + u"\nHTTP 404", kNoFiles}},
        {"server error", "<html>error</html>", 500, {kNoConnection + u"\nHTTP 500", kNoFiles}},
        {"not XML", "this is not a listing", 200, {kNoFiles}},
        // Cut off inside the root, whose children then move up beside it: the walk
        // finds the root itself as a Folder item without id, which is no folder.
        {"truncated", Listing(Item("Document", "D!1", "a.txt")).substr(0, 60), 200, {kNoFiles}},
        {"an HTML error page", "<html><body><h1>Sign in</h1></body></html>", 200, {kNoFiles}},
        {"only empty sub-folders", Listing(Item("Folder", "E!1", "e")), 200, {kNoFiles}},
    };
    service_.Set("E!1", Listing(""));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        service_.Set("TOP!1", c.body, c.status);
        prompts_.messages.clear();
        GetFileList(u"TOP!1");
        EXPECT_EQ(table_.rowCount(), 0);
        EXPECT_EQ(list_.RowCount(), 0);
        EXPECT_EQ(prompts_.messages, c.messages);
    }
    prompts_.messages.clear();
    GetFileList(u"CUT!1");  // the connection closed mid-answer: curl's words say so
    ASSERT_EQ(prompts_.messages.size(), 2u);
    EXPECT_EQ(prompts_.messages[0].rfind(kNoConnection + u"\ntransfer closed with ", 0), 0u)
        << Utf16ToUtf8(prompts_.messages[0]);
    EXPECT_EQ(prompts_.messages[1], kNoFiles);
    EXPECT_EQ(table_.rowCount(), 0);
    prompts_.messages.clear();
    GetFileList(u"folder?id=NOID");  // neither a resid nor an address
    EXPECT_EQ(prompts_.messages, std::vector<std::u16string>{u"Wrong resid or URL."});
}

TEST_F(FolderListingTest, CancelEndsThePauseForABusyServerAtOnce) {
    service_.Set("TOP!1", "busy", 503);
    CancelToken cancel;
    ListingOptions options = Options();
    ListingServices services = Services();
    services.cancel = &cancel;
    std::thread stopper([&cancel] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (cancel.waiting() == 0 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();  // in the minute's pause
        cancel.Cancel();
    });
    ListingReport report;
    const auto start = std::chrono::steady_clock::now();
    OnBnClickedGetFileList(options, services, u"TOP!1", report);
    stopper.join();
    EXPECT_TRUE(report.cancelled);
    EXPECT_EQ(cancel.waitsCut(), 1u);  // the cancel woke it
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(service_.requestCount(), 1u);
    EXPECT_EQ(list_.RowCount(), 0);
}

TEST_F(FolderListingTest, AddressesOfKindsNotReadAreRefusedByName) {
    const struct {
        const char* input;
        const char16_t* message;
    } cases[] = {
        {"rsync://127.0.0.1/module/", u"rsync:// addresses are not supported."},
        {" SFTP://reader:secret@127.0.0.1/srv/", u"sftp:// addresses are not supported."},
        {"smb://127.0.0.1/share/", u"smb:// addresses are not supported."},
        {"ftp://127.0.0.1/pub/", u"ftp:// addresses are not supported."},
        {"ftps://127.0.0.1/TOP!1", u"ftps:// addresses are not supported."},  // no resid, whatever it holds
        {"gopher://127.0.0.1/", u"Wrong resid or URL."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        prompts_.messages.clear();
        ListingReport report = GetFileList(Utf8ToUtf16(c.input));
        EXPECT_EQ(prompts_.messages, std::vector<std::u16string>{c.message});
        EXPECT_TRUE(report.noFolderInInput);
        EXPECT_EQ(table_.rowCount(), 0);
    }
    EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(FolderListingTest, BrokenListingsMakeNoFakeRows) {
    // Cut off, unclosed or mismatched: open elements are closed unended and
    // their children move up, so the walk finds items without their ids. Such
    // an item is neither a row (it would download the bare items address) nor
    // a folder to list.
    const std::string full = Listing(Item("Document", "D!1", "a.txt") + Item("Document", "D!2", "second.txt"));
    const std::string items = Item("Document", "D!1", "a.txt") + Item("Folder", "F!1", "sub");
    service_.Set("F!1", Listing(Item("Document", "D!3", "c.txt")));
    const struct {
        const char* what;
        std::string body;
        std::vector<std::u16string> paths;
    } cases[] = {
        {"cut inside an item", full.substr(0, full.find("second") + 3), {}},
        {"unclosed items", "<Folder><Items><Document><ResourceID>D!1</ResourceID><RelationshipName>a.txt"
                           "<Folder><ResourceID>F!1", {}},
        {"mismatched", "<Folder><Items><Document><ResourceID>D!0</ResourceID><RelationshipName>z.txt"
                       "</RelationshipName></Documnet>" + items + "</Items></Folder>", {u"a.txt", u"sub/c.txt"}},
        {"an item with a blank id", Listing("<Document><ResourceID> \n </ResourceID><RelationshipName>x"
                                            "</RelationshipName></Document>" + items),
         {u"a.txt", u"sub/c.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        service_.Set("TOP!1", c.body);
        GetFileList(u"TOP!1");
        EXPECT_EQ(Paths(), c.paths);
        for (int32_t i = 0; i < table_.rowCount(); ++i)
            EXPECT_NE(table_.Address(i), Utf8ToUtf16(service_.base()) + u"/items/");
        EXPECT_EQ(service_.Requests().count(""), 0u) << "the bare items address was requested";
    }
}

TEST_F(FolderListingTest, FailingSubFolderIsSkipped) {
    service_.Set("TOP!1", Listing(Item("Folder", "GONE!1", "gone") + Item("Folder", "OK!1", "ok")));
    service_.Set("OK!1", Listing(Item("Document", "D!1", "x.txt")));
    GetFileList(u"TOP!1");
    EXPECT_EQ(Paths(), std::vector<std::u16string>{u"ok/x.txt"});
    EXPECT_EQ(prompts_.messages, std::vector<std::u16string>{kNoConnection + u"\nHTTP 404"});
}

TEST_F(FolderListingTest, ItemsWithoutIdOrName) {
    ListingOptions options = Options();
    ListingServices services = Services();
    ListingReport report;
    service_.Set("TOP!1", Listing("<Document><RelationshipName>noid.txt</RelationshipName></Document>"
                                  "<Document><ResourceID>ID!9</ResourceID></Document>"));
    OnBnClickedGetFileList(options, services, u"TOP!1", report);
    ASSERT_EQ(table_.rowCount(), 1);
    EXPECT_EQ(table_.RelativePath(0), u"ID!9");  // the name read is the id's text
    EXPECT_EQ(report.itemsSkipped, 1);
}

TEST_F(FolderListingTest, HostileNamesStayBelowTheDestination) {
    service_.Set("TOP!1", Listing(Item("Document", "A!1", "../../x") + Item("Document", "B!1", "/etc/x") +
                                  Item("Document", "C!1", "a\\..\\..\\b") + Item("Document", "D!1", "a&#10;b") +
                                  Item("Document", "E!1", "..") + Item("Folder", "F!1", "..")));
    service_.Set("F!1", Listing(Item("Document", "G!1", "../evil")));
    GetFileList(u"TOP!1");
    EXPECT_EQ(Paths(), (std::vector<std::u16string>{u".._.._x", u"_etc_x", u"a_.._.._b", u"a_b", u"_",
                                                    u"_/.._evil"}));
    for (const std::u16string& p : Paths()) {
        const fs::path path(p);
        for (const auto& part : path) EXPECT_NE(part, "..");
        EXPECT_FALSE(path.is_absolute());
    }
}

TEST_F(FolderListingTest, CyclesAndDepthAreBounded) {
    // A folder that lists itself and its parent.
    service_.Set("TOP!1", Listing(Item("Document", "D!1", "a") + Item("Folder", "SUB!1", "sub")));
    service_.Set("SUB!1", Listing(Item("Document", "D!2", "b") + Item("Folder", "SUB!1", "again") +
                                  Item("Folder", "TOP!1", "up")));
    GetFileList(u"TOP!1");
    EXPECT_EQ(Paths(), (std::vector<std::u16string>{u"a", u"sub/b"}));

    // A chain of 70 nested folders: 64 levels are listed. (Each holds a file of its own: a folder that
    // lists the same entries as its parent is not gone into.)
    for (int i = 0; i < 70; ++i)
        service_.Set("L!" + std::to_string(i),
                     Listing(Item("Document", "F!" + std::to_string(i), "f" + std::to_string(i)) +
                             Item("Folder", "L!" + std::to_string(i + 1), "d")));
    GetFileList(u"L!0");
    EXPECT_EQ(table_.rowCount(), ListingLimits().maxDepth);
    EXPECT_TRUE(prompts_.messages.empty());

    // The same chain where every folder lists the same entries as the one above it: only the top is
    // listed, and the first copy is reported.
    for (int i = 0; i < 70; ++i)
        service_.Set("R!" + std::to_string(i),
                     Listing(Item("Document", "G!" + std::to_string(i), "f") +
                             Item("Folder", "R!" + std::to_string(i + 1), "d")));
    ListingReport report = GetFileList(u"R!0");
    EXPECT_EQ(Paths(), std::vector<std::u16string>{u"f"});
    EXPECT_EQ(report.problems,
              std::vector<std::u16string>{u"R!1: the same entries as the folder above it: not listed again"});
    EXPECT_EQ(report.foldersFailed, 0);
    EXPECT_TRUE(prompts_.messages.empty());
}

TEST_F(FolderListingTest, SharedSubFoldersAreListedOnce) {
    // Forty levels, each folder naming the next one three times (once
    // escaped): without a memory of what was listed, 3^40 requests.
    for (int i = 0; i < 40; ++i) {
        const std::string next = std::to_string(i + 1);
        service_.Set("L!" + std::to_string(i),
                     Listing(Item("Document", "F!" + std::to_string(i), "f" + std::to_string(i)) +
                             Item("Folder", "L!" + next, "a") +
                             Item("Folder", "L!" + next, "b") + Item("Folder", "L%21" + next, "c")));
    }
    service_.Set("L!40", Listing(""));
    ListingReport report = GetFileList(u"L!0");
    EXPECT_EQ(table_.rowCount(), 40);
    EXPECT_EQ(table_.RelativePath(2), u"a/a/f2");
    EXPECT_EQ(service_.requestCount(), 41u);
    EXPECT_EQ(report.foldersFailed, 0);
    EXPECT_TRUE(prompts_.messages.empty());
}

TEST_F(FolderListingTest, LimitsStopTheWalkAndKeepWhatWasFound) {
    // Three levels of five folders, each with two files.
    for (int level = 0; level < 3; ++level) {
        std::string items = Item("Document", "D!" + std::to_string(level) + "a", "a" + std::to_string(level)) +
                            Item("Document", "D!" + std::to_string(level) + "b", "b");
        for (int i = 0; i < 5 && level < 2; ++i) items += Item("Folder", "L!" + std::to_string(level + 1), std::to_string(i));
        service_.Set("L!" + std::to_string(level), Listing(items));
    }
    const std::u16string kTooLarge = u"The folder tree is too large: the list holds what was found before the limit.";
    const struct {
        const char* what;
        ListingLimits limits;
        int32_t rows;
        bool limitReached;
    } cases[] = {
        {"no limit reached", ListingLimits(), 6, false},
        {"two folders", {64, 2, 1000000, 1u << 20}, 4, true},
        {"five rows", {64, 100000, 5, 1u << 20}, 5, true},
        {"one level", {1, 100000, 1000000, 1u << 20}, 2, false},  // deeper folders are reported, not listed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prompts_.messages.clear();
        ListingOptions options = Options();
        ListingServices services = Services();
        ListingReport report;
        options.limits = c.limits;
        OnBnClickedGetFileList(options, services, u"L!0", report);
        EXPECT_EQ(table_.rowCount(), c.rows);
        EXPECT_EQ(list_.RowCount(), c.rows);
        EXPECT_EQ(report.limitReached, c.limitReached);
        EXPECT_EQ(prompts_.messages, c.limitReached ? std::vector<std::u16string>{kTooLarge}
                                                    : std::vector<std::u16string>{});
    }
}

TEST_F(FolderListingTest, ConfirmationOnlyWhileTransfersMayRun) {
    service_.Set("TOP!1", Listing(Item("Document", "D!1", "a") + Item("Document", "D!2", "b")));
    GetFileList(u"TOP!1");
    ASSERT_EQ(table_.rowCount(), 2);
    table_.SetState(1, kWaiting);
    // The flag is raised: no question, whatever the states.
    GetFileList(u"TOP!1");
    EXPECT_TRUE(prompts_.questions.empty());

    table_.SetState(0, kWaiting);
    stop_.Lower();
    prompts_.answerYes = false;
    const size_t requests = service_.requestCount();
    GetFileList(u"TOP!1");
    ASSERT_EQ(prompts_.questions.size(), 1u);
    EXPECT_EQ(prompts_.questions[0],
              u"Are You Sure?: To get a new List, All downloading task will stop. Are you Sure?");
    EXPECT_FALSE(stop_.IsRaised());  // No: nothing changed
    EXPECT_EQ(table_.State(0), kWaiting);
    EXPECT_EQ(service_.requestCount(), requests);

    prompts_.answerYes = true;
    GetFileList(u"TOP!1");
    EXPECT_TRUE(stop_.IsRaised());
    EXPECT_EQ(table_.State(0), kListed);
    EXPECT_EQ(table_.rowCount(), list_.RowCount());

    // Completed and failed entries do not ask.
    table_.SetState(0, kCompleted);
    table_.SetState(1, kFailed);
    stop_.Lower();
    GetFileList(u"TOP!1");
    EXPECT_EQ(prompts_.questions.size(), 2u);
}

TEST_F(FolderListingTest, LargeListing) {
    std::string items;
    for (int i = 0; i < 100000; ++i) items += Item("Document", "D!" + std::to_string(i), "f" + std::to_string(i));
    service_.Set("BIG!1", Listing(items));
    GetFileList(u"BIG!1");
    ASSERT_EQ(table_.rowCount(), 100000);
    EXPECT_EQ(table_.RelativePath(99999), u"f99999");
}

TEST_F(FolderListingTest, HugeListingWithoutItems) {
#ifdef QUENNET_SANITIZE
    GTEST_SKIP() << "256 MB is too slow under the sanitizers";
#endif
    // Larger than any real listing: not read at all, and the file goes.
    service_.Set("HUGE!1", std::string(ListingLimits().maxListingBytes + 1, 'a'));
    ListingReport report = GetFileList(u"HUGE!1");
    EXPECT_EQ(table_.rowCount(), 0);
    EXPECT_EQ(prompts_.messages,
              (std::vector<std::u16string>{u"The listing of a folder is too large and was not read.", kNoFiles}));
    EXPECT_EQ(report.foldersFailed, 1);
    EXPECT_LE(fs::file_size(dir_ / "Quennet_Temp.xml"), ListingLimits().maxListingBytes);
}

TEST(ParseByteCount, DigitsWithBlanksAroundAndNothingElse) {
    const struct {
        const char16_t* text;
        int64_t size;
    } cases[] = {
        {u"12", 12}, {u" 12\n", 12}, {u"0", 0}, {u" 2 3 ", kUnknownSize}, {u"12a", kUnknownSize},
        {u"-1", kUnknownSize}, {u"", kUnknownSize}, {u"   ", kUnknownSize}, {u"99999999999999999999", kUnknownSize},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseByteCount(c.text), c.size) << Utf16ToUtf8(c.text);
}

}  // namespace
