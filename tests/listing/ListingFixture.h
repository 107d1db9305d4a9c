// The engine as "Get File List" and Start drive it, for listing tests
// against servers: listing options, and services over the fixture's table and list.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "../download/EngineFixture.h"
#include "../support/ReadFile.h"
#include "FolderListing.h"
#include "Utf8.h"

namespace quennet::test {

class ListingFixture : public EngineFixture {
protected:
    using EngineFixture::EngineFixture;

    ListingOptions Options() const {
        ListingOptions options;
        options.serviceBase = u"http://127.0.0.1:1";
        return options;
    }
    ListingServices Services() {
        return ListingServices(table_, stop_, list_, prompts_, [](const std::u16string& t) { return t; },
                               (dir_ / "listing.xml").u16string());
    }
    // Ticks every row and downloads it: each must complete, and its file
    // hold `expected(row)`.
    void DownloadEveryRow(const std::function<std::string(int32_t row)>& expected) {
        for (int32_t i = 0; i < table_.rowCount(); ++i) list_.SetRowChecked(i, true);
        scheduler().OnBnClickedStart();
        RunUntilIdle();
        for (int32_t i = 0; i < table_.rowCount(); ++i) {
            const std::string path = Utf16ToUtf8(table_.RelativePath(i));
            EXPECT_EQ(table_.State(i), kCompleted) << path << ": " << Utf16ToUtf8(list_.StatusReason(i));
            EXPECT_EQ(ReadFile(Dest(path.c_str())), expected(i)) << path;
        }
    }
    // The rows' paths in the list's order.
    std::vector<std::string> RowPaths() const {
        std::vector<std::string> paths;
        for (int32_t i = 0; i < table_.rowCount(); ++i) paths.push_back(Utf16ToUtf8(table_.RelativePath(i)));
        return paths;
    }
};

}  // namespace quennet::test
