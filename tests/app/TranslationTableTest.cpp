/*
 * The tests pin down how a table looks a text up and how it is filled from an XML language file.
 * The lookup is checked on a table built by hand. The file tests write a string to Language.xml in
 * a scratch directory, load it into a fresh table and check its size, originals and translations.
 * The last test holds the language files of the source tree against kInterfaceTexts, so a text
 * added to that list needs an entry in both files.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "TranslationTable.h"

using namespace quennet;
namespace fs = std::filesystem;

namespace {

// Every interface text the program passes through the lookup.
const char16_t* const kInterfaceTexts[] = {
    u"File Name", u"File Type", u"Done", u"Speed", u"Status", u"Get File List", u"Help", u"Select Folder", u"Start",
    u"Stop", u"Download to:", u"SkyDrive resid or URL:", u"Select All", u"Inverse Selection",
    u"Visit: Software Home Page", u"Quennet", u"Unknown", u"Wrong resid/URL or can not connect to internrt.",
    u"Are You Sure?", u"To get a new List, All downloading task will stop. Are you Sure?", u"Wrong resid or URL.",
    u"Can not access any files. Make sure this SkyDrive folder is share to everyone.", u"Waiting",
    u"Please input a resid and then Click `Get File List` first.", u"Please Check some files which is not completed.",
    u"Folder Not Exist", u"Downloading", u"Completed", u"Error", u"Cancel", u"Please Select a Folder...", u"HELP_TEXT",
    u"Close",
    u"The listing of a folder is too large and was not read.",
    u"The folder tree is too large: the list holds what was found before the limit.",
    u"This shared folder is protected by a password. Password:", u"The password is wrong. Password:",
    u"This share link does not exist or is no longer shared.",
    u"The owner of this share does not allow its files to be downloaded.", u"Start the next file at once",
    u"This bucket does not allow its files to be listed.",
    u"A resid, the address of a shared folder, a Nextcloud or ownCloud share link (https://host/s/TOKEN), "
    u"a WebDAV folder (dav://, davs:// or https://) or a web folder with an index page",
    u"%1 of %2 files done", u"%1 of %2", u"%1 left", u"Open Download Folder",
    u"This folder is protected. Please enter a user name and password.", u"The user name or password is wrong.",
    u"User name:", u"Password:", u"Already there", u"When a File Is Already There", u"Numbered Copy", u"Skip",
    u"Server:", u"Realm:",
    u"Update",
    u"Show only the files whose path contains...",
    u"Size",
    u"%1 items without an id left out",
    u"%1 folders reached twice, listed once",
    u"The list stopped at the folder tree's limit",
    u"Listing: %1 folders, %2 files",
    u"%1 of %2 files ticked",
    u"%1 completed",
    u"%1 failed",
    u"%1 cancelled",
    u"%1 not started",
    u"%1 already there",
    u"Files at Once",
    u"Retry Failed Files",
    u"%1 addresses are not supported.",
    u"Saved as %1",
    u"%1%",
    u"listing stopped: %1 files in %2 folders so far",
    u"retrying in %1 s",
};

class LanguageFileTest : public ::testing::Test {
protected:
    // The process id keeps test processes that run side by side apart. Tests within one process
    // get the same path one after another, so TearDown has to remove the directory to keep one
    // test's file from the next.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("quennet-lang-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    TranslationTable Load(const std::string& xml) {
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the table opens the file. A further Load in the same test truncates the file and starts
        // with a new table, so nothing carries over.
        std::ofstream(dir_ / "Language.xml", std::ios::binary) << xml;
        TranslationTable table;
        table.LoadLanguageFile((dir_ / "Language.xml").u16string());
        return table;
    }
    fs::path dir_;
};

// Entries are tried in index order. For Stop, entry 1 has no translation and is passed over, entry
// 2 gives Halt, and entry 3 with Later is never reached.
TEST(Translate, FirstNonEmptyExactMatch) {
    TranslationTable table;
    // With no entry at all the lookup gives back the text it was asked for.
    EXPECT_EQ(table.Translate(u"Stop"), u"Stop");
    table.SetOriginal(0, u"start");
    table.SetTranslation(0, u"x");
    table.SetOriginal(1, u"Stop");  // empty translation: passed over
    table.SetOriginal(2, u"Stop");
    table.SetTranslation(2, u"Halt");
    table.SetOriginal(3, u"Stop");
    table.SetTranslation(3, u"Later");
    table.SetOriginal(4, u"Help");
    table.SetTranslation(4, u"Help");  // equal to its original: the text stays
    // Entry 4 counts as a match although it changes nothing, so the search must end there and not
    // go on to Hilfe.
    table.SetOriginal(5, u"Help");
    table.SetTranslation(5, u"Hilfe");
    EXPECT_EQ(table.Translate(u"Start"), u"Start");  // letter case counts
    EXPECT_EQ(table.Translate(u"Stop"), u"Halt");
    EXPECT_EQ(table.Translate(u"Help"), u"Help");
    // Setting index 8 on a table of six entries grows it to nine, 0 to 8. An original that was
    // never set reads as empty.
    table.SetTranslation(8, u"grown");
    EXPECT_EQ(table.size(), 9u);
    EXPECT_EQ(table.original(8), u"");
}

// Six of the seven Items become entries, in file order: the one inside Other is not counted. An
// Item that lacks its original or its translate still takes an index.
TEST_F(LanguageFileTest, Entries) {
    const TranslationTable table = Load(
        "<translates>"
        "<Item><original>Start</original><translate>Los</translate></Item>"
        "<Item><translate>Vorher</translate><original>Stop</original></Item>"  // translate before original
        "<Item><original>Help</original></Item>"                               // no translate
        "<Item><translate>ohne</translate></Item>"                             // no original
        "<Other><Item><original>Done</original><translate>x</translate></Item></Other>"
        "<Item><original>Stop</original><translate>Halt</translate></Item>"
        "<Item><original>a &amp; b</original><translate>&#x4E2D;</translate></Item>"
        "</translates>");
    // An ASSERT, not an EXPECT, because the test goes on to read entry 3 by its index.
    ASSERT_EQ(table.size(), 6u);
    EXPECT_EQ(table.Translate(u"Start"), u"Los");
    // Vorher stands before its original and is not used. The entry's translation is then Stop
    // itself, not empty, or the lookup would pass it over and find Halt in entry 4.
    EXPECT_EQ(table.Translate(u"Stop"), u"Stop");  // the first Stop translates to itself
    EXPECT_EQ(table.Translate(u"Help"), u"Help");
    EXPECT_EQ(table.original(3), u"");
    EXPECT_EQ(table.Translate(u"Done"), u"Done");  // Items below other elements are not read
    // Character references are decoded on both sides: the original is stored with a plain
    // ampersand, the translation as the single character U+4E2D.
    EXPECT_EQ(table.Translate(u"a & b"), u"\u4E2D");
}

TEST_F(LanguageFileTest, RootNameAndEmptyOrMissingFiles) {
    // The root's name is not compared with anything: Items directly below sprache are read just as
    // those below translates.
    EXPECT_EQ(Load("<sprache><Item><original>Stop</original><translate>Halt</translate></Item></sprache>")
                  .Translate(u"Stop"),
              u"Halt");
    EXPECT_EQ(Load("<translates></translates>").size(), 0u);
    EXPECT_EQ(Load("").size(), 0u);
    EXPECT_EQ(Load("not markup at all").size(), 0u);
    // A file that cannot be opened leaves the table empty, the same outcome as an empty file or
    // one without markup.
    TranslationTable missing;
    missing.LoadLanguageFile((dir_ / "nothing-here.xml").u16string());
    EXPECT_EQ(missing.size(), 0u);
    // A translates child of the root: the walk starts after it.
    EXPECT_EQ(Load("<r><Item><original>A</original><translate>1</translate></Item><translates/>"
                   "<Item><original>B</original><translate>2</translate></Item></r>")
                  .size(),
              1u);
}

// The second Item closes translate while original is still open. It keeps its index, so Help stays
// entry 2 and the count is three.
TEST_F(LanguageFileTest, ABrokenItemDoesNotSpoilTheOthers) {
    const TranslationTable table = Load(
        "<translates><Item><original>Start</original><translate>Los</translate></Item>"
        "<Item><original>Stop</translate></Item>"
        "<Item><original>Help</original><translate>Hilfe</translate></Item></translates>");
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table.Translate(u"Start"), u"Los");
    EXPECT_EQ(table.original(1), u"");  // never ended, so it holds no text
    EXPECT_EQ(table.Translate(u"Help"), u"Hilfe");
    // Cut off inside the root: its items move up beside it and nothing is read.
    EXPECT_EQ(Load("<translates><Item><original>Start</original><translate>Los</translate></Item>").size(), 0u);
}

TEST(ShippedLanguageFiles, TranslateEveryInterfaceText) {
    for (const char* language : {"de", "zh_CN"}) {
        // Names the language in the message of a check that fails below.
        SCOPED_TRACE(language);
        TranslationTable table;
        table.LoadLanguageFile((fs::path(QUENNET_SOURCE_DIR) / "res" / "lang" / language / "Language.xml").u16string());
        // Together with the lookups below this also finds spare entries: if the texts each have an
        // entry and the counts agree, none is left over for a text the program no longer uses.
        EXPECT_EQ(table.size(), std::size(kInterfaceTexts));
        for (const char16_t* text : kInterfaceTexts) {
            // A text without an entry comes back unchanged, so a result that differs from the text
            // shows that an entry was found.
            const std::u16string translated = table.Translate(text);
            // Chinese writes a percentage as English does; the file has it all the same.
            const bool sameThere = std::string(language) == "zh_CN" && std::u16string(text) == u"%1%";
            if (!sameThere) {
                // The texts are plain ASCII, so narrowing them character by character for the
                // message loses nothing.
                EXPECT_NE(translated, text) << std::string(text, text + std::char_traits<char16_t>::length(text));
            }
            // The numbers are put in where the translation says: it must keep every place.
            for (const char16_t* place : {u"%1", u"%2"}) {
                // Only the presence of a place is checked, not its position: a translation of "%1
                // of %2" may name %2 first.
                if (std::u16string(text).find(place) != std::u16string::npos) {
                    EXPECT_NE(translated.find(place), std::u16string::npos)
                        << std::string(text, text + std::char_traits<char16_t>::length(text));
                }
            }
        }
        // HELP_TEXT is a key and not a text to show. Its translation has to mention resid in
        // backquotes.
        EXPECT_NE(table.Translate(u"HELP_TEXT").find(u"`resid`"), std::u16string::npos);
    }
}

}  // namespace
