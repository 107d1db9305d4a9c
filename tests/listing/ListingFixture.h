// The engine as "Get File List" and Start drive it, for listing tests
// against servers: listing options, and services over the fixture's table and list.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../download/EngineFixture.h"
#include "../support/ChildProcess.h"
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
        return ListingServices(table_, stop_, prompts_, [](const std::u16string& t) { return t; },
                               (dir_ / "listing.xml").u16string());
    }
    // "Get File List" for `input`, with `options`: what the walk reported.
    ListingReport GetFileList(const std::u16string& input, const ListingOptions& options) {
        ListingServices services = Services();
        ListingReport report;
        OnBnClickedGetFileList(options, services, input, report);
        return report;
    }
    ListingReport GetFileList(const std::u16string& input) { return GetFileList(input, Options()); }
    // Starts a python server of the test's own, tests/support/`script`, which logs its requests to
    // `log` and prints the port it listens on: the port, or "" when it printed none.
    std::string StartScriptServer(const char* script, const std::filesystem::path& log) {
        script_ = std::make_unique<test::Process>(
            std::vector<std::string>{"/usr/bin/python3", std::string(QUENNET_SOURCE_DIR "/tests/support/") + script,
                                     log.string()},
            dir_, std::vector<std::string>{"PYTHONUNBUFFERED=1"});
        const std::vector<std::string> m = test::WaitForOutput(*script_, "port ([0-9]+)");
        return m.empty() ? std::string() : m[1];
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

    std::unique_ptr<test::Process> script_;  // StartScriptServer's
};

}  // namespace quennet::test
