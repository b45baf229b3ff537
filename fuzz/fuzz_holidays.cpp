// Any bytes as a holiday list. Parsing must not fail; a refused file gives nothing else; every
// holiday taken is a real date whose canonical line reads back as the same record and that
// check finds sound; skipped lines are named by their number, in order, after the header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/check.h"
#include "core/records.h"
#include "exchange/holidays.h"

namespace {

// The UTF-8 rule of check is a heuristic: a kanji of the second level followed by a
// half-width kana is, by chance, also valid UTF-8.
bool Sound(std::string_view line) {
    const std::optional<std::string> problem = nemiro::CheckLine(nemiro::Kind::Sche2, line);
    return !problem || problem->starts_with("この行は UTF-8 で保存されています。");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nemiro;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const HolidaysImport imported = ImportHolidays(bytes);
    if (imported.error && (!imported.records.empty() || !imported.skipped.empty())) {
        std::abort();
    }
    for (const Record& record : imported.records) {
        const auto* day = std::get_if<DatedDay>(&record);
        const std::string line = FormatRecordLine(record);
        if (!day || CheckRecordDates(record) || ParseRecordLine<DatedDay>(line) != *day ||
            !Sound(line)) {
            std::abort();
        }
    }
    size_t previous = 1;  // the header
    for (const HolidaySkip& skip : imported.skipped) {
        if (skip.line <= previous || skip.line > size || skip.reason.empty()) {
            std::abort();
        }
        previous = skip.line;
    }
    return 0;
}
