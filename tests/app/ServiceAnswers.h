// What the window tests' little storage service answers: folder listings,
// and files that trickle out so that a transfer can be watched while it runs.
#pragma once

#include <QThread>

#include <httplib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quennet::test {

// A folder listing of documents, each given as its resource id and name.
inline std::string ListingOf(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Folder><Items>";
    for (const auto& [id, name] : files)
        xml += "<Document><ResourceID>" + id + "</ResourceID><RelationshipName>" + name +
               "</RelationshipName></Document>";
    return xml + "</Items></Folder>";
}

// `count` documents <prefix>0.txt, <prefix>1.txt, ... with ids <prefix>0!1, <prefix>1!1, ...
inline std::string NumberedListing(int count, const std::string& prefix) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < count; ++i) files.emplace_back(prefix + std::to_string(i) + "!1", prefix + std::to_string(i) + ".txt");
    return ListingOf(files);
}

// `size` bytes of `fill`, `chunk` bytes every 50 ms.
inline void AnswerSlowly(httplib::Response& res, size_t size, char fill, size_t chunk) {
    auto body = std::make_shared<std::string>(size, fill);
    res.set_content_provider(body->size(), "application/octet-stream",
                             [body, chunk](size_t offset, size_t, httplib::DataSink& sink) {
                                 QThread::msleep(50);
                                 const size_t n = std::min(chunk, body->size() - offset);
                                 return sink.write(body->data() + offset, n);
                             });
}

}  // namespace quennet::test
