// The sync's plan over a full SCHE2.DAT of 16,383 records: unchanged, and sorted by hand.
// Each case reports how many requests it plans ("requests", which should be 0 for both).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/cp932.h"
#include "sync/plan.h"

namespace {

using namespace nemiro;
using namespace nemiro::sync;

constexpr int kLineCount = 16383;

struct Fixture {
    SyncState base;
    LocalFiles local;
    Listing listing;
};

Fixture Make(bool sorted) {
    Fixture f;
    const std::string text = EncodeCp932("予定").bytes;
    std::vector<std::string> lines;
    for (int i = 0; i < kLineCount; ++i) {
        const int scrambled = int((uint32_t(i) * 2654435761u) % 3650000u);
        // Built by appending: GCC 12 takes `text + std::to_string(i)` for an overlapping copy.
        std::string numbered = text;
        numbered.append(std::to_string(i));
        const Record record =
            DatedDay{1990 + scrambled % 30, 1 + scrambled % 12, 1 + scrambled % 28, numbered};
        lines.push_back(FormatRecordLine(record));
    }
    f.listing.full = true;
    for (int i = 0; i < kLineCount; ++i) {
        const std::string uid = std::to_string(i);
        std::string href = "/cal/";
        href.append(uid).append(".ics");
        f.base.entries.push_back({Kind::Sche2, uid, href, "e", lines[size_t(i)], false});
        f.listing.events.push_back({href, "e", false});
    }
    if (sorted) {
        std::sort(lines.begin(), lines.end());
    }
    std::vector<LocalLine>& file = f.local[size_t(Kind::Sche2)];
    for (size_t i = 0; i < lines.size(); ++i) {
        file.push_back({i + 1, lines[i], *ParseRecordLine(Kind::Sche2, lines[i]), lines[i]});
    }
    return f;
}

void BM_Plan(benchmark::State& state, bool sorted) {
    const Fixture f = Make(sorted);
    size_t requests = 0;
    for (auto _ : state) {
        std::map<std::string, ServerEvent> fetched;
        requests = EventsToFetch(f.base, f.local, f.listing).size();
        const Plan plan =
            MakePlan({f.base, f.local, f.listing, fetched, 0, "/cal/", [] { return "n"; }});
        requests += plan.puts.size() + plan.deletes.size();
        benchmark::DoNotOptimize(plan);
    }
    state.counters["requests"] = double(requests);
}
BENCHMARK_CAPTURE(BM_Plan, Unchanged16383, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Plan, SortedByHand16383, true)->Unit(benchmark::kMillisecond);

}  // namespace
