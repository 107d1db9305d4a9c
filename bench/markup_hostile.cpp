// Hostile inputs for the parser, each at a size n and 2n so that the ratio of
// the times shows whether the work stays near-linear (about 2) or not (4 for
// a quadratic walk). Sizes are numbers of tags, or of UTF-16 units.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include "HostileDocuments.h"
#include "WarmHeap.h"
#include "XmlDocument.h"

namespace quennet {
namespace bench {
namespace {

void Parse(benchmark::State& state, const HostileCase& hostile) {
    const std::u16string text = hostile.make(state.range(0));
    CXmlDocument doc;
    doc.SetText(text);  // warms the heap and the index
    for (auto _ : state) {
        state.PauseTiming();
        std::u16string copy = text;
        state.ResumeTiming();
        benchmark::DoNotOptimize(doc.SetText(std::move(copy)));
    }
    state.counters["units"] = static_cast<double>(text.size());
    state.counters["elements"] = doc.nextFreeSlot() - 1;
}

void Register() {
    for (const HostileCase& hostile : kHostileCases)
        benchmark::RegisterBenchmark(hostile.name, Parse, hostile)
            ->Arg(hostile.n)
            ->Arg(2 * hostile.n)
            ->Unit(benchmark::kMillisecond);
}

}  // namespace
}  // namespace bench
}  // namespace quennet

int main(int argc, char** argv) {
    quennet::bench::KeepHeapWarm();
    quennet::bench::Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
