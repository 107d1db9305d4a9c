// The fixture of the listing sources' tests: a tree of files whose names
// need escaping in a URL, in XML and in HTML, served by the test's servers,
// listed into an engine and downloaded again.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <string>

#include "ListingFixture.h"
#include "../support/ReadFile.h"
#include "FolderListing.h"
#include "Utf8.h"

namespace quennet::test {

namespace fs = std::filesystem;

// Names that need escaping in a URL, in XML and in HTML.
inline const char* const kTree[] = {
    "a b#c%d?e&f \xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC.txt",
    "plain.txt",
    "photo.JPG",
    "sub dir/inner & <more>.txt",
    "sub dir/deeper/\xC3\xBCn\xC3\xAF 100%.bin",
};

class SourcesTest : public ListingFixture {
protected:
    SourcesTest() : ListingFixture("quennet-sources-") {
        std::mt19937 random(7);
        for (const char* name : kTree) {
            const fs::path path = Root() / fs::u8path(name);
            fs::create_directories(path.parent_path());
            std::string bytes(1000 + random() % 50000, '\0');
            for (char& c : bytes) c = static_cast<char>(random());
            std::ofstream(path, std::ios::binary) << bytes;
        }
        // Run as root, Apache serves as nobody: everything must be readable by others.
        for (const auto& e : fs::recursive_directory_iterator(dir_))
            fs::permissions(e.path(), e.is_directory() ? fs::perms(0755) : fs::perms(0644));
        fs::permissions(dir_, fs::perms(0755));
    }
    fs::path Root() const { return dir_ / "root"; }

    std::set<std::string> Paths() const {
        const std::vector<std::string> rows = RowPaths();
        return std::set<std::string>(rows.begin(), rows.end());
    }
    static std::set<std::string> Expected(const std::string& below = "") {
        std::set<std::string> paths;
        for (const char* name : kTree)
            if (std::string(name).rfind(below, 0) == 0) paths.insert(std::string(name).substr(below.size()));
        return paths;
    }
    // Lists `input`, downloads every row, and compares every file with the original.
    void ListAndDownload(const std::string& input, const std::string& below = "") {
        ListingReport report = GetFileList(Utf8ToUtf16(input));
        EXPECT_EQ(Paths(), Expected(below)) << input;
        for (const std::u16string& message : prompts_.messages) ADD_FAILURE() << Utf16ToUtf8(message);
        for (const std::u16string& problem : report.problems) ADD_FAILURE() << Utf16ToUtf8(problem);
        prompts_.messages.clear();
        // Within a folder the pictures come after the other files.
        for (int32_t i = 0; i + 1 < table_.rowCount(); ++i) {
            if (table_.RelativePath(i) == u"photo.JPG") {
                EXPECT_NE(table_.RelativePath(i + 1).find(u'/'), std::u16string::npos);
            }
        }
        // A user name and password pasted with the address never reach a row.
        for (int32_t i = 0; i < table_.rowCount(); ++i)
            EXPECT_EQ(table_.Address(i).find(u'@'), std::u16string::npos) << Utf16ToUtf8(table_.Address(i));
        DownloadEveryRow([&](int32_t row) {
            return ReadFile(Root() / fs::u8path(below + Utf16ToUtf8(table_.RelativePath(row))));
        });
        fs::remove_all(Dest(""));
    }
};

}  // namespace quennet::test
