// Folders shared other ways than the storage service, listed and downloaded
// from real servers on 127.0.0.1: Apache (WebDAV, index pages, the Nextcloud
// and ownCloud share layouts), nginx (WebDAV, autoindex html, xml and json)
// and python's http.server.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "../support/ChildProcess.h"
#include "SourcesFixture.h"
#include "ShareLink.h"
#include "WebServers.h"

using namespace quennet;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using test::ReadFile;
using test::SourcesTest;

TEST_F(SourcesTest, ApacheWebDavIndexPagesAndShareLinks) {
    test::ApacheServer apache(Root());
    ASSERT_TRUE(apache.started()) << apache.error();
    const std::string host = apache.base().substr(7);  // 127.0.0.1:PORT
    const std::string token = test::kShareToken;
    const std::string inputs[] = {
        apache.base() + "/dav/",
        "dav://" + host + "/dav",
        apache.base() + "/index/",
        apache.base() + "/plain",
        apache.base() + "/nextcloud/s/" + token,
        apache.base() + "/nextcloud/index.php/s/" + token + "/",
        apache.base() + "/owncloud/s/" + token + "/download",
    };
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        ListAndDownload(input);
    }
    SCOPED_TRACE("a sub-folder of a share");
    ListAndDownload(apache.base() + "/nextcloud/s/" + token + "?path=%2Fsub%20dir", "sub dir/");
}

TEST_F(SourcesTest, NginxWebDavAndAutoindexInThreeFormats) {
    test::NginxServer nginx(Root());
    ASSERT_TRUE(nginx.started()) << nginx.error();
    for (const char* location : {"/dav/", "/html/", "/xml/", "/json/"}) {
        SCOPED_TRACE(location);
        ListAndDownload(nginx.base() + location);
    }
    // The html index's sizes: exact ones in bytes are read, rounded ones ("293K") stay unknown.
    for (const bool exact : {true, false}) {
        SCOPED_TRACE(exact ? "exact sizes" : "rounded sizes");
        ListingReport report = GetFileList(Utf8ToUtf16(nginx.base() + (exact ? "/html/" : "/html-rounded/")));
        ASSERT_EQ(table_.rowCount(), static_cast<int32_t>(std::size(test::kTree)));
        for (int32_t row = 0; row < table_.rowCount(); ++row) {
            const std::string path = Utf16ToUtf8(table_.RelativePath(row));
            const auto size = static_cast<int64_t>(fs::file_size(Root() / fs::u8path(path)));
            EXPECT_EQ(table_.Size(row), exact || size <= 9999 ? size : kUnknownSize) << path;
        }
    }
}

TEST_F(SourcesTest, PythonHttpServer) {
    test::PythonHttpServer python(Root());
    ASSERT_TRUE(python.started()) << python.error();
    ListAndDownload(python.base() + "/");
    SCOPED_TRACE("typed without a scheme");
    ListAndDownload(python.base().substr(std::string("http://").size()) + "/");
}

TEST_F(SourcesTest, YawsEscapesNamesInLatin1AndItsTitlesSpellThem) {
    // yaws links "Größe Übung.txt" as "Gr%F6%DFe%20%DCbung.txt" with the name in its title:
    // that is the name shown and saved, the link what is asked for.
    const fs::path root = dir_ / "yaws";
    const std::string names[] = {"Gr\xC3\xB6\xC3\x9F" "e \xC3\x9C" "bung.txt", "plain.txt", "sub dir/inner.txt",
                                 "sub dir/caf\xC3\xA9.txt"};
    for (const std::string& name : names) {
        fs::create_directories((root / fs::u8path(name)).parent_path());
        std::ofstream(root / fs::u8path(name), std::ios::binary) << "content of " << name;
    }
    for (const auto& e : fs::recursive_directory_iterator(root))
        fs::permissions(e.path(), e.is_directory() ? fs::perms(0755) : fs::perms(0644));
    test::YawsServer yaws(root);
    ASSERT_TRUE(yaws.started()) << yaws.error();
    ListingReport report = GetFileList(Utf8ToUtf16(yaws.base() + "/"));
    // Each folder links a zip of itself ("all.zip"): a file of the server's own.
    std::set<std::string> expected(std::begin(names), std::end(names));
    expected.insert({"all.zip", "sub dir/all.zip"});
    EXPECT_EQ(Paths(), expected);
    for (const std::u16string& message : prompts_.messages) ADD_FAILURE() << Utf16ToUtf8(message);
    for (const std::u16string& problem : report.problems) ADD_FAILURE() << Utf16ToUtf8(problem);
    for (int32_t row = 0; row < table_.rowCount(); ++row) {
        if (table_.RelativePath(row) == u"Gr\u00F6\u00DF" u"e \u00DC" u"bung.txt") {
            EXPECT_EQ(table_.Address(row), Utf8ToUtf16(yaws.base() + "/Gr%F6%DFe%20%DCbung.txt"));
        }
    }
    DownloadEveryRow([&](int32_t row) {
        const std::string path = Utf16ToUtf8(table_.RelativePath(row));
        if (path.size() >= 7 && path.compare(path.size() - 7, 7, "all.zip") == 0) {
            const std::string zip = ReadFile(Dest(path.c_str()));
            EXPECT_EQ(zip.substr(0, 2), "PK") << path;
            return zip;
        }
        return "content of " + path;
    });
}

// A bucket's listing is read as the bucket's (BucketsTest.cpp): an empty bucket is an empty folder.
TEST_F(SourcesTest, AnEmptyBucketIsReadAsABucket) {
    test::S3rverServer s3("pub");
    ASSERT_TRUE(s3.started()) << s3.error();
    ListingReport report = GetFileList(Utf8ToUtf16(s3.base() + "/pub/"));
    EXPECT_EQ(table_.rowCount(), 0);
    EXPECT_EQ(report.foldersFailed, 0);
    EXPECT_TRUE(report.problems.empty());
}

TEST_F(SourcesTest, ProtectedShareAsksForThePassword) {
    test::ApacheServer apache(Root());
    ASSERT_TRUE(apache.started()) << apache.error();
    const std::string prefixes[] = {"/nextcloud/s/", "/owncloud/index.php/s/"};
    for (const std::string& prefix : prefixes) {
        SCOPED_TRACE(prefix);
        prompts_.passwordQuestions.clear();
        prompts_.passwords = {u"not it", Utf8ToUtf16(test::kSharePassword)};
        ListAndDownload(apache.base() + prefix + test::kProtectedToken);
        EXPECT_EQ(prompts_.passwordQuestions,
                  (std::vector<std::u16string>{u"This shared folder is protected by a password. Password:",
                                               u"The password is wrong. Password:"}));
    }
    // The password in the address (any user name): no question.
    prompts_.passwordQuestions.clear();
    const std::string host = apache.base().substr(7);
    ListAndDownload("http://anyone:open%20sesame-42@" + host + "/nextcloud/s/" + test::kProtectedToken);
    EXPECT_TRUE(prompts_.passwordQuestions.empty());
    // No password given: nothing is listed, and nothing more is said.
    prompts_.passwords.clear();
    ListingReport report = GetFileList(Utf8ToUtf16(apache.base() + "/nextcloud/s/" + test::kProtectedToken));
    EXPECT_EQ(table_.rowCount(), 0);
    EXPECT_TRUE(prompts_.messages.empty());
    // The password never shows in a row, an address or a message.
    EXPECT_EQ(apache.accessLog().find(test::kSharePassword), std::string::npos);
}

TEST_F(SourcesTest, WrongTokenSaysSo) {
    test::ApacheServer apache(Root());
    ASSERT_TRUE(apache.started()) << apache.error();
    ListingReport report = GetFileList(Utf8ToUtf16(apache.base() + "/nextcloud/s/" + test::kWrongToken));
    EXPECT_EQ(table_.rowCount(), 0);
    EXPECT_EQ(prompts_.messages, std::vector<std::u16string>{u"This share link does not exist or is no longer shared."});
    EXPECT_TRUE(prompts_.passwordQuestions.empty());
    EXPECT_FALSE(report.noFolderInInput);
}

// A share whose owner hid the download (Nextcloud answers every GET with
// 403): said once, before any file is asked for, and nothing is listed.
TEST_F(SourcesTest, ShareWithItsDownloadHiddenSaysSoOnce) {
    test::ApacheServer apache(Root());
    ASSERT_TRUE(apache.started()) << apache.error();
    const std::string inputs[] = {
        apache.base() + "/nextcloud/s/" + test::kHiddenToken,
        apache.base() + "/nextcloud/index.php/s/" + test::kHiddenToken + "?path=%2F",
    };
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        prompts_.messages.clear();
        ListingReport report = GetFileList(Utf8ToUtf16(input));
        EXPECT_EQ(table_.rowCount(), 0);
        EXPECT_EQ(prompts_.messages,
                  std::vector<std::u16string>{u"The owner of this share does not allow its files to be downloaded."});
        EXPECT_FALSE(report.noFolderInInput);
        EXPECT_TRUE(report.problems.empty());
    }
    EXPECT_EQ(apache.accessLog().find("\"GET "), std::string::npos) << apache.accessLog();
    // The shares that allow it are listed as before: the property is asked for, not guessed.
    prompts_.messages.clear();
    ListAndDownload(apache.base() + "/nextcloud/s/" + test::kShareToken);
}

TEST_F(SourcesTest, WebDavEntriesOutsideTheFolderAreIgnored) {
    // A multistatus with every namespace style, and hrefs that lead elsewhere.
    fs::create_directories(dir_ / "canned");
    std::ofstream(dir_ / "canned" / "ok.txt") << "fine";
    std::ofstream(dir_ / "canned" / "also ok.txt") << "fine too";
    std::ofstream(dir_ / "multistatus.xml") << R"(<?xml version="1.0" encoding="utf-8"?>
<D:multistatus xmlns:D="DAV:" xmlns:lp1="DAV:">
 <D:response><D:href>/dav/</D:href><D:propstat><D:prop><lp1:resourcetype><D:collection/></lp1:resourcetype></D:prop></D:propstat></D:response>
 <D:response><D:href>/dav/ok.txt</D:href><D:propstat><D:prop><lp1:resourcetype/><lp1:getcontentlength>4</lp1:getcontentlength></D:prop></D:propstat></D:response>
 <response xmlns="DAV:"><href>http://127.0.0.1:PORT/dav/also%20ok.txt</href><propstat><prop><resourcetype/></prop></propstat></response>
 <D:response><D:href>/elsewhere/x.txt</D:href></D:response>
 <D:response><D:href>http://other.example/dav/y.txt</D:href></D:response>
 <D:response><D:href>/dav/../up.txt</D:href></D:response>
 <D:response><D:href>/dav/sub/deep/z.txt</D:href></D:response>
 <D:response><D:href>ftp://127.0.0.1/dav/f.txt</D:href></D:response>
</D:multistatus>
)";
    test::Process server({"/usr/bin/python3", QUENNET_SOURCE_DIR "/tests/support/canned_dav.py",
                          (dir_ / "multistatus.xml").string(), (dir_ / "canned").string()},
                         dir_, {"PYTHONUNBUFFERED=1"});
    const std::vector<std::string> m = test::WaitForOutput(server, "port ([0-9]+)");
    ASSERT_FALSE(m.empty()) << server.err();
    const std::string base = "http://127.0.0.1:" + m[1];
    std::string xml = ReadFile(dir_ / "multistatus.xml");
    xml.replace(xml.find("PORT"), 4, m[1]);
    std::ofstream(dir_ / "multistatus.xml", std::ios::trunc) << xml;
    ListingReport report = GetFileList(Utf8ToUtf16("dav://127.0.0.1:" + m[1] + "/dav/"));
    EXPECT_EQ(Paths(), (std::set<std::string>{"ok.txt", "also ok.txt"}));
    EXPECT_EQ(table_.Size(0), 4);
    EXPECT_EQ(table_.Address(0), Utf8ToUtf16(base + "/dav/ok.txt"));
}

TEST(RecognizeFolderLink, WhatAnInputIs) {
    const struct {
        const char* input;
        FolderLink::Kind kind;
        const char* token;
        std::vector<std::string> prefix, subFolder;
    } cases[] = {
        {"https://cloud.example.org/s/aBcDeF123456", FolderLink::kShare, "aBcDeF123456", {}, {}},
        {"https://host/nextcloud/index.php/s/TOKEN", FolderLink::kShare, "TOKEN", {"nextcloud"}, {}},
        {"https://host/s/TOKEN/download", FolderLink::kShare, "TOKEN", {}, {}},
        {"https://host/s/TOKEN/?path=%2Fa%20b%2Fc", FolderLink::kShare, "TOKEN", {}, {"a b", "c"}},
        {"https://host/s/TOKEN?dir=x&path=/sub", FolderLink::kShare, "TOKEN", {}, {"sub"}},
        {"dav://host/remote.php/webdav/", FolderLink::kWebDav, "", {}, {}},
        {"DAVS://host/folder", FolderLink::kWebDav, "", {}, {}},
        {"http://host/pub/", FolderLink::kWeb, "", {}, {}},
        {"https://host/s/not-a/token", FolderLink::kWeb, "", {}, {}},
        {"ftp://host/pub/", FolderLink::kNone, "", {}, {}},
        {"https://user:secret@host/s/TOKEN", FolderLink::kNone, "", {}, {}},
        {"host/pub", FolderLink::kNone, "", {}, {}},
        {"", FolderLink::kNone, "", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const FolderLink link = RecognizeFolderLink(Utf8ToUtf16(c.input));
        EXPECT_EQ(link.kind, c.kind);
        EXPECT_EQ(link.token, c.token);
        EXPECT_EQ(link.prefix, c.prefix);
        EXPECT_EQ(link.subFolder, c.subFolder);
    }
}

}  // namespace
