// Loading a file: LoadFile of the listing-like document as UTF-8 and as
// UTF-16LE with a mark, against pugixml's load_file and libxml2's
// xmlReadFile of the same files in the same run. MB/s are of the
// document's UTF-8 size; every benchmark loads once before it is timed, so
// the heap is warm and the files are in the page cache.
//
//   markup_load [benchmark options]      the timed comparison
//   markup_load write MIB DIR            writes DIR/listing-MIB.xml and DIR/listing-MIB-utf16.xml
//   markup_load shape SHAPE KIB FILE     writes a document of that shape (ShapeDocuments.h) of
//                                        about KIB KiB to FILE; prints its size
//   markup_load once PARSER FILE         one load, for callgrind (count only
//                                        quennet_bench_load_measured) and /usr/bin/time -v
//        PARSER: quennet, pugixml, libxml2, utf8 (our UTF-8 to UTF-16 conversion alone,
//                                        as LoadFile converts), none
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>

#include "ListingDocument.h"
#include "ShapeDocuments.h"
#include "TextConversion.h"
#include "TextFile.h"
#include "Utf8.h"
#include "WarmHeap.h"
#include "XmlDocument.h"

namespace quennet {
namespace bench {
namespace {

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The two forms of the document of `mebibytes`; returns the UTF-8 size.
size_t WriteListing(int64_t mebibytes, const std::filesystem::path& dir) {
    const std::string utf8 = MakeListingDocument(static_cast<size_t>(mebibytes) * kMiB);
    const std::u16string utf16 = Utf8ToUtf16(utf8);
    const std::string name = "listing-" + std::to_string(mebibytes);
    WriteFile(dir / (name + ".xml"), utf8);
    std::string le = "\xFF\xFE";  // the host is little-endian: the units are written as they are
    le.append(reinterpret_cast<const char*>(utf16.data()), utf16.size() * sizeof(char16_t));
    WriteFile(dir / (name + "-utf16.xml"), le);
    return utf8.size();
}

struct Listing {
    std::filesystem::path utf8;
    std::filesystem::path utf16;
    size_t utf8Bytes;
};

class BenchFiles {
public:
    BenchFiles() : dir_(std::filesystem::temp_directory_path() / ("quennet-bench-load-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(dir_);
    }
    ~BenchFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    const Listing& Of(int64_t mebibytes) {
        auto& entry = listings_[mebibytes];
        if (!entry) {
            const size_t bytes = WriteListing(mebibytes, dir_);
            const std::string name = "listing-" + std::to_string(mebibytes);
            entry = std::make_unique<Listing>(Listing{dir_ / (name + ".xml"), dir_ / (name + "-utf16.xml"), bytes});
        }
        return *entry;
    }

private:
    std::filesystem::path dir_;
    std::map<int64_t, std::unique_ptr<Listing>> listings_;
};

BenchFiles& Files() {
    static BenchFiles files;
    return files;
}

const std::filesystem::path& PathOf(const Listing& listing, int64_t form) { return form == 0 ? listing.utf8 : listing.utf16; }

void Finish(benchmark::State& state, const Listing& listing) {
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(listing.utf8Bytes));
}

// range(0): MiB, range(1): 0 UTF-8, 1 UTF-16LE with mark.
void BM_Quennet_LoadFile(benchmark::State& state) {
    const Listing& listing = Files().Of(state.range(0));
    const std::u16string path = PathOf(listing, state.range(1)).u16string();
    CXmlDocument doc;
    if (!doc.LoadFile(path)) state.SkipWithError("the document did not load as well-formed");
    for (auto _ : state) benchmark::DoNotOptimize(doc.LoadFile(path));
    Finish(state, listing);
}

void BM_Pugixml_LoadFile(benchmark::State& state) {
    const Listing& listing = Files().Of(state.range(0));
    const std::string path = PathOf(listing, state.range(1)).string();
    pugi::xml_document doc;
    if (!doc.load_file(path.c_str())) state.SkipWithError("pugixml did not load the document");
    for (auto _ : state) benchmark::DoNotOptimize(doc.load_file(path.c_str()));
    Finish(state, listing);
}

void BM_Libxml2_ReadFile(benchmark::State& state) {
    const Listing& listing = Files().Of(state.range(0));
    const std::string path = PathOf(listing, state.range(1)).string();
    xmlFreeDoc(xmlReadFile(path.c_str(), nullptr, 0));
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, 0);
        if (doc == nullptr) state.SkipWithError("libxml2 did not load the document");
        xmlFreeDoc(doc);
    }
    Finish(state, listing);
}

// Our UTF-8 to UTF-16 conversion alone, as LoadFile converts (the text sized included).
void BM_Quennet_Utf8ToUtf16(benchmark::State& state) {
    const Listing& listing = Files().Of(state.range(0));
    std::ifstream in(listing.utf8, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto count = static_cast<int32_t>(bytes.size());
    std::u16string text;
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeUtf8Text(reinterpret_cast<const unsigned char*>(bytes.data()), count, text));
    Finish(state, listing);
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"MiB", "utf16"});
    for (int64_t mib : {1, 64})
        for (int64_t form : {0, 1}) b->Args({mib, form});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Quennet_LoadFile)->Apply(Sizes);
BENCHMARK(BM_Pugixml_LoadFile)->Apply(Sizes);
BENCHMARK(BM_Libxml2_ReadFile)->Apply(Sizes);
BENCHMARK(BM_Quennet_Utf8ToUtf16)->Args({1, 0})->Args({64, 0})->Unit(benchmark::kMillisecond);

struct Once {
    const char* parser;
    const char* file;
    std::string bytes;  // for "utf8": the file's bytes, read beforehand
    std::u16string text;
    CXmlDocument* ours;
    pugi::xml_document* pugi;
    xmlDocPtr libxml;
};

}  // namespace
}  // namespace bench
}  // namespace quennet

extern "C" __attribute__((noinline)) bool quennet_bench_load_measured(quennet::bench::Once* once) {
    auto is = [once](const char* name) { return std::strcmp(once->parser, name) == 0; };
    if (is("quennet")) return once->ours->LoadFile(std::filesystem::path(once->file).u16string());
    if (is("pugixml")) return once->pugi->load_file(once->file);
    if (is("libxml2")) return (once->libxml = xmlReadFile(once->file, nullptr, 0)) != nullptr;
    if (is("utf8")) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(once->bytes.data());
        return quennet::DecodeUtf8Text(bytes, static_cast<int32_t>(once->bytes.size()), once->text) > 0;
    }
    return is("none");
}

int main(int argc, char** argv) {
    using namespace quennet::bench;
    if (argc == 4 && std::strcmp(argv[1], "write") == 0) {
        const size_t bytes = WriteListing(std::strtoll(argv[2], nullptr, 10), argv[3]);
        std::printf("utf8_bytes=%zu\n", bytes);
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "shape") == 0) {
        const std::string bytes = MakeShapeDocument(argv[2], static_cast<size_t>(std::strtoll(argv[3], nullptr, 10)) << 10);
        if (bytes.empty()) {
            std::fprintf(stderr, "no document of shape %s\n", argv[2]);
            return 1;
        }
        WriteFile(argv[4], bytes);
        std::printf("utf8_bytes=%zu\n", bytes.size());
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "once") == 0) {
        xmlInitParser();
        quennet::CXmlDocument ours;
        pugi::xml_document pugi;
        Once once{argv[2], argv[3], {}, {}, &ours, &pugi, nullptr};
        if (std::strcmp(argv[2], "utf8") == 0) {
            std::ifstream in(argv[3], std::ios::binary);
            once.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        const bool ok = quennet_bench_load_measured(&once);
        std::printf("parser=%s file=%s ok=%d\n", argv[2], argv[3], ok ? 1 : 0);
        if (once.libxml != nullptr) xmlFreeDoc(once.libxml);
        return ok ? 0 : 1;
    }
    KeepHeapWarm();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
