/*
 * Times BuildPanes for a fixed date over folders of generated data files, to show how the cost
 * grows from 16383 to 163830 records per file. FolderWith makes a folder when its size is first
 * asked for and keeps it until the program ends, so generating the data stays outside the timed
 * loop. The generator starts from a fixed seed, which gives each run the same files.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/cp932.h"
#include "core/panes.h"
#include "core/records.h"

namespace {

namespace fs = std::filesystem;
using namespace nemiro;

const std::array<const char*, 8> kTexts = {
    "終戦記念日",
    "総務部、営業部合同新年会",
    "ピアノリサイタル前売",
    "Ｍ響定期演奏会（於．市公会堂）",
    "新潟祭り（９日：信濃川花火大会）",
    "研修",
    "阿賀野川の三尺玉花火",
    "○○○○子さん誕生日",
};

// Five files of `records` lines each, dates spread over four decades around the benchmark's
// today, every line a valid record with a Japanese text in CP932.
class DataFolder {
public:
    explicit DataFolder(int records) {
        std::string pattern = (fs::temp_directory_path() / "nemiro-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        path = pattern;
        std::array<std::string, kTexts.size()> texts;
        for (size_t i = 0; i < kTexts.size(); ++i) {
            // Encoded once here, so that the loop below only copies bytes for its many lines.
            texts[i] = EncodeCp932(kTexts[i]).bytes;
        }
        uint32_t seed = 12345;
        // A linear congruential generator that relies on unsigned wrap-around. The low 8 bits are
        // dropped because they repeat after short periods. The first draw turns 12345 into
        // 87628868, which shifts to 342300; next(40) then gives 20, so the first year written is
        // 2000.
        auto next = [&seed](uint32_t range) {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<int>((seed >> 8) % range);
        };
        for (Kind kind : kAllKinds) {
            std::ofstream out(DataFilePath(path, kind), std::ios::binary);
            for (int i = 0; i < records; ++i) {
                int year = 1980 + next(40), month = 1 + next(12), day = 1 + next(28);
                int endMonth = 1 + next(12), endDay = 1 + next(28);
                const std::string& text = texts[next(texts.size())];
                char head[128];
                switch (kind) {
                    case Kind::Memorial:
                    case Kind::Sche2:
                        std::snprintf(head, sizeof head, "%4d,%2d,%2d,", year, month, day);
                        break;
                    case Kind::Event1:
                        std::snprintf(head, sizeof head, "%2d,%2d,%2d,%2d,  ,", month, day,
                                      endMonth, endDay);
                        break;
                    case Kind::Event2:
                        std::snprintf(head, sizeof head, "%2d,%2d,", month, day);
                        break;
                    case Kind::Sche1:
                        std::snprintf(head, sizeof head, "%4d,%2d,%2d,%4d,%2d,%2d,  ,", year, month,
                                      day, year + next(2), endMonth, endDay);
                        break;
                }
                out << head << text << "\r\n";
            }
        }
    }
    ~DataFolder() { fs::remove_all(path); }

    fs::path path;
};

const fs::path& FolderWith(int records) {
    static std::map<int, DataFolder> folders;
    // try_emplace builds the DataFolder inside the map, and only for a new key. A copy or a
    // temporary would delete the directory in its destructor while the map still named it. Map
    // entries don't move, so the returned reference stays valid when another size is added.
    return folders.try_emplace(records, records).first->second.path;
}

void BM_BuildPanes(benchmark::State& state) {
    const fs::path& folder = FolderWith(static_cast<int>(state.range(0)));
    uintmax_t bytes = 0;
    for (Kind kind : kAllKinds) {
        bytes += fs::file_size(DataFilePath(folder, kind));
    }
    for (auto _ : state) {
        Panes panes = BuildPanes(folder, Date{2000, 7, 1});
        benchmark::DoNotOptimize(panes);
    }
    state.counters["records_per_file"] = static_cast<double>(state.range(0));
    state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildPanes)->Arg(16383)->Arg(163830)->Unit(benchmark::kMillisecond);

}  // namespace
