// Any bytes as a calendar to import. The import must not crash or hang, every record it gives
// must read back as itself from its line, and every message quoting the file, once escaped,
// must hold no control character and only valid UTF-8.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "core/escape.h"
#include "core/records.h"
#include "exchange/ics.h"

namespace {

using namespace nemiro;

void CheckEscaped(const std::string& text) {
    const std::string shown = EscapeUntrusted(text);
    for (size_t i = 0; i < shown.size(); ++i) {
        const auto c = static_cast<unsigned char>(shown[i]);
        if (c < 0x20 || c == 0x7F ||
            (c == 0xC2 && i + 1 < shown.size() &&
             static_cast<unsigned char>(shown[i + 1]) < 0xA0)) {
            std::abort();
        }
    }
    if (EscapeUntrusted(shown) != shown) {  // nothing left to escape
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Timed events take the local date: one fixed zone, so that a run is repeatable.
    static const bool zoned = [] {
        ::setenv("TZ", "Asia/Tokyo", 1);
        ::tzset();
        return true;
    }();
    (void)zoned;
    const IcsImport imported =
        ImportIcs(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const Record& record : imported.records) {
        const std::optional<Record> back =
            ParseRecordLine(KindOf(record), FormatRecordLine(record));
        if (!back || *back != record) {
            std::abort();
        }
    }
    for (const IcsSkip& skip : imported.skipped) {
        CheckEscaped(skip.summary + skip.start + skip.reason);
    }
    if (imported.error) {
        CheckEscaped(*imported.error);
    }
    return 0;
}
