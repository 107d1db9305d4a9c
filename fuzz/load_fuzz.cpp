// Writes arbitrary bytes to a file and loads it: byte-order marks, declared
// encodings, the UTF-8 check and every code page conversion the bytes can
// name. Then walks the document and reads every element's name and text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "XmlDocument.h"

using namespace quennet;

namespace {

// In memory where the system offers it: a file on disk costs ten times as
// much to rewrite as the load itself.
std::filesystem::path FuzzDirectory() {
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error)) return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

const std::u16string& FuzzFile() {
    static const std::u16string path = [] {
        std::string name = (FuzzDirectory() / "quennet-load-fuzz-XXXXXX").string();
        const int fd = mkstemp(name.data());
        if (fd < 0) std::abort();
        close(fd);
        static const std::string removeAtExit = name;
        std::atexit([] { std::remove(removeAtExit.c_str()); });
        return std::filesystem::path(name).u16string();
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string& path = FuzzFile();
    std::FILE* file = std::fopen(std::filesystem::path(path).c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);

    CXmlDocument doc;
    doc.LoadFile(path);
    const size_t length = doc.docText().size();
    int steps = 0;
    while (doc.FindChildElement(nullptr) && steps++ < 20000) {
        (void)doc.GetChildText();
        doc.EnterElement();
        if (!doc.FindChildElement(nullptr)) doc.LeaveElement();
    }
    for (int32_t s = 0; s < doc.nextFreeSlot() && s < 5000; ++s) {
        (void)doc.GetElementName(s);
        (void)doc.GetElementText(s);
    }
    // Loading again into the same document must give the same text.
    doc.LoadFile(path);
    if (doc.docText().size() != length) std::abort();
    return 0;
}
