/*
 * Measures the cost of one AppendRecord call on a long MEMORIAL.DAT, once as it stands and once
 * with sys::fsync replaced by a stub, so that the two figures together show what syncing adds.
 * Each benchmark works in its own temporary folder, and the file gets its starting bytes back
 * before each timed call.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/append.h"
#include "core/cp932.h"
#include "core/sys.h"

namespace {

namespace fs = std::filesystem;
using namespace nemiro;

constexpr int kRecordCount = 16383;

// MEMORIAL.DAT with kRecordCount hand-edited-looking lines, so that every line is rewritten.
class MemorialFolder {
public:
    MemorialFolder() {
        std::string pattern = (fs::temp_directory_path() / "nemiro-append-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        path_ = pattern;
        const std::string text = EncodeCp932("○○○○子さん誕生日").bytes;
        for (int i = 0; i < kRecordCount; ++i) {
            // Days stop at 28, so each date exists in its month; record 0 begins "1900,1,1,",
            // without padding.
            bytes_ += std::to_string(1900 + i % 120) + "," + std::to_string(1 + i % 12) + "," +
                      std::to_string(1 + i % 28) + "," + text + "\r\n";
        }
        Restore();
    }
    ~MemorialFolder() { fs::remove_all(path_); }
    void Restore() const {
        // Opening the stream empties the file, which drops the record appended last; the temporary
        // closes with the statement, so the bytes are out before timing resumes.
        std::ofstream(DataFilePath(path_, Kind::Memorial), std::ios::binary) << bytes_;
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    std::string bytes_;
};

void RunAppend(benchmark::State& state) {
    MemorialFolder folder;
    const Record record = Anniversary{1996, 7, 1, EncodeCp932("新しい記念日").bytes};
    for (auto _ : state) {
        state.PauseTiming();
        folder.Restore();
        state.ResumeTiming();
        if (AppendRecord(folder.path(), record)) {
            state.SkipWithError("AppendRecord failed");
            break;
        }
    }
}

void BM_AppendRecord(benchmark::State& state) {
    RunAppend(state);
}

void BM_AppendRecordWithoutFsync(benchmark::State& state) {
    // The stub holds for the whole process, so sys::Reset has to follow the run.
    sys::fsync = [](int) { return 0; };
    RunAppend(state);
    sys::Reset();
}

BENCHMARK(BM_AppendRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendRecordWithoutFsync)->Unit(benchmark::kMillisecond);

}  // namespace
