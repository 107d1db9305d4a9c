// Parse speed of the markup engine against its peers, on the same
// listing-like document, reported as MB/s of the document's UTF-8 size.
// Every benchmark parses once before it is timed, so the heap is warm, and
// every timed iteration includes releasing what the previous one built (the
// peers free their old tree when they parse again, our document its old text).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <tinyxml2.h>

#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>

#include "ListingDocument.h"
#include "Utf8.h"
#include "WarmHeap.h"
#include "XmlDocument.h"

namespace quennet {
namespace bench {
namespace {

struct Corpus {
    std::string utf8;
    std::u16string utf16;
};

// One document per size for the whole run, so every parser reads the same text.
const Corpus& CorpusOf(int64_t mebibytes) {
    static std::map<int64_t, std::unique_ptr<Corpus>> cache;
    auto& entry = cache[mebibytes];
    if (!entry) {
        entry = std::make_unique<Corpus>();
        entry->utf8 = MakeListingDocument(static_cast<size_t>(mebibytes) * kMiB);
        entry->utf16 = Utf8ToUtf16(entry->utf8);
    }
    return *entry;
}

void Finish(benchmark::State& state, const Corpus& corpus) {
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(corpus.utf8.size()));
    state.counters["utf8_bytes"] = static_cast<double>(corpus.utf8.size());
}

// SetText with a fresh copy of the UTF-16 text (the copy is not timed).
void BM_Quennet_SetText(benchmark::State& state) {
    const Corpus& corpus = CorpusOf(state.range(0));
    CXmlDocument doc;
    if (!doc.SetText(corpus.utf16)) state.SkipWithError("the document did not parse as well-formed");
    for (auto _ : state) {
        state.PauseTiming();
        std::u16string copy = corpus.utf16;
        state.ResumeTiming();
        benchmark::DoNotOptimize(doc.SetText(std::move(copy)));
    }
    state.counters["elements"] = doc.nextFreeSlot() - 1;
    Finish(state, corpus);
}

// ParseDocument again over the text already set: the parse alone, index warm.
void BM_Quennet_Reparse(benchmark::State& state) {
    const Corpus& corpus = CorpusOf(state.range(0));
    CXmlDocument doc;
    if (!doc.SetText(corpus.utf16)) state.SkipWithError("the document did not parse as well-formed");
    for (auto _ : state) benchmark::DoNotOptimize(doc.ParseDocument());
    Finish(state, corpus);
}

// pugixml in place over a fresh copy of the UTF-8 bytes (the copy is not timed).
void BM_Pugixml_InPlace(benchmark::State& state) {
    const Corpus& corpus = CorpusOf(state.range(0));
    std::string buffer = corpus.utf8;
    pugi::xml_document doc;
    doc.load_buffer_inplace(buffer.data(), buffer.size(), pugi::parse_default, pugi::encoding_utf8);
    for (auto _ : state) {
        state.PauseTiming();
        buffer.assign(corpus.utf8);
        state.ResumeTiming();
        const pugi::xml_parse_result result =
            doc.load_buffer_inplace(buffer.data(), buffer.size(), pugi::parse_default, pugi::encoding_utf8);
        if (!result) state.SkipWithError(result.description());
    }
    Finish(state, corpus);
}

// pugixml from the UTF-8 bytes, copying them itself.
void BM_Pugixml_Buffer(benchmark::State& state) {
    const Corpus& corpus = CorpusOf(state.range(0));
    pugi::xml_document doc;
    doc.load_buffer(corpus.utf8.data(), corpus.utf8.size(), pugi::parse_default, pugi::encoding_utf8);
    for (auto _ : state) {
        const pugi::xml_parse_result result =
            doc.load_buffer(corpus.utf8.data(), corpus.utf8.size(), pugi::parse_default, pugi::encoding_utf8);
        if (!result) state.SkipWithError(result.description());
    }
    Finish(state, corpus);
}

// pugixml from the UTF-16 text: it converts to UTF-8 first.
void BM_Pugixml_Utf16(benchmark::State& state) {
    const Corpus& corpus = CorpusOf(state.range(0));
    pugi::xml_document doc;
    doc.load_buffer(corpus.utf16.data(), corpus.utf16.size() * sizeof(char16_t), pugi::parse_default,
                    pugi::encoding_utf16_le);
    for (auto _ : state) {
        const pugi::xml_parse_result result = doc.load_buffer(
            corpus.utf16.data(), corpus.utf16.size() * sizeof(char16_t), pugi::parse_default, pugi::encoding_utf16_le);
        if (!result) state.SkipWithError(result.description());
    }
    Finish(state, corpus);
}

void BM_Tinyxml2(benchmark::State& state) {
    const Corpus& corpus = CorpusOf(state.range(0));
    tinyxml2::XMLDocument doc;
    doc.Parse(corpus.utf8.data(), corpus.utf8.size());
    for (auto _ : state) {
        if (doc.Parse(corpus.utf8.data(), corpus.utf8.size()) != tinyxml2::XML_SUCCESS)
            state.SkipWithError(doc.ErrorStr());
    }
    Finish(state, corpus);
}

void BM_Libxml2(benchmark::State& state) {
    const Corpus& corpus = CorpusOf(state.range(0));
    const int size = static_cast<int>(corpus.utf8.size());
    xmlDocPtr doc = xmlReadMemory(corpus.utf8.data(), size, "listing.xml", nullptr, 0);
    for (auto _ : state) {
        if (doc) xmlFreeDoc(doc);
        doc = xmlReadMemory(corpus.utf8.data(), size, "listing.xml", nullptr, 0);
        if (!doc) state.SkipWithError("xmlReadMemory failed");
    }
    if (doc) xmlFreeDoc(doc);
    Finish(state, corpus);
}

void Sizes(benchmark::internal::Benchmark* b) { b->ArgName("MiB")->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond); }

BENCHMARK(BM_Quennet_SetText)->Apply(Sizes);
BENCHMARK(BM_Quennet_Reparse)->Apply(Sizes);
BENCHMARK(BM_Pugixml_InPlace)->Apply(Sizes);
BENCHMARK(BM_Pugixml_Buffer)->Apply(Sizes);
BENCHMARK(BM_Pugixml_Utf16)->Apply(Sizes);
BENCHMARK(BM_Tinyxml2)->Apply(Sizes);
BENCHMARK(BM_Libxml2)->Apply(Sizes);

}  // namespace
}  // namespace bench
}  // namespace quennet

int main(int argc, char** argv) {
    quennet::bench::KeepHeapWarm();
    xmlInitParser();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    xmlCleanupParser();
    return 0;
}
