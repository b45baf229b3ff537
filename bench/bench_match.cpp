#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/cp932.h"
#include "core/match.h"

namespace {

using namespace nemiro;

constexpr int kLineCount = 16383;

// A SCHE2.DAT line as typed by hand: unpadded numbers, dates in no order.
std::string Sche2Line(int i, std::string_view text) {
    const int scrambled = int((uint32_t(i) * 2654435761u) % 3650000u);
    return std::to_string(1990 + scrambled % 30) + "," + std::to_string(1 + scrambled % 12) + "," +
           std::to_string(1 + scrambled % 28) + "," + std::string(text) + std::to_string(i);
}

std::vector<std::string> Sche2File(int count, const char* utf8) {
    const std::string text = EncodeCp932(utf8).bytes;
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        lines.push_back(Sche2Line(i, text));
    }
    return lines;
}

void RunMatch(benchmark::State& state, const std::vector<std::string>& base,
              const std::vector<std::string>& current) {
    const std::vector<std::string_view> baseViews(base.begin(), base.end());
    const std::vector<std::string_view> currentViews(current.begin(), current.end());
    for (auto _ : state) {
        benchmark::DoNotOptimize(MatchLines(baseViews, currentViews, Kind::Sche2));
    }
}

void BM_MatchHandSorted(benchmark::State& state) {
    const std::vector<std::string> base = Sche2File(kLineCount, "打合せ");
    std::vector<std::string> sorted = base;
    std::sort(sorted.begin(), sorted.end());
    RunMatch(state, base, sorted);
}

void BM_MatchOneMovedToTop(benchmark::State& state) {
    const std::vector<std::string> base = Sche2File(5000, "打合せ");
    std::vector<std::string> moved = base;
    std::rotate(moved.begin(), moved.end() - 1, moved.end());
    RunMatch(state, base, moved);
}

// Every line's text corrected, none left equal: one gap of the whole file. Past the scoring
// budget at 16,383 lines; 500 lines of these texts still score every pair, near the most a
// call spends on that.
void BM_MatchAllCorrected(benchmark::State& state) {
    const int count = int(state.range(0));
    RunMatch(state, Sche2File(count, "打合せ"), Sche2File(count, "打ち合わせ"));
}

BENCHMARK(BM_MatchHandSorted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchOneMovedToTop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchAllCorrected)->Arg(kLineCount)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
