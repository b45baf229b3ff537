// The first byte picks the kind, the rest is that kind's file. Every record that export-ics
// writes must come back through import-ics as itself (texts as characters: CP932 has two
// codes for some), none may be skipped, and the export must not depend on anything else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/cp932.h"
#include "core/records.h"
#include "exchange/ics.h"

namespace {

using namespace nemiro;

std::string Canonical(std::string_view cp932) {
    return EncodeCp932(DecodeCp932(cp932)).bytes;
}

Record WithCanonicalTexts(Record record) {
    std::visit(
        [](auto& r) {
            if constexpr (requires { r.flag; }) {
                r.flag = Canonical(r.flag);
            }
            r.text = Canonical(r.text);
        },
        record);
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const Kind kind = kAllKinds[data[0] % kAllKinds.size()];
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<SourceRecord> records;
    for (std::string_view line : SplitLines(bytes)) {
        if (std::optional<Record> record = ParseRecordLine(kind, line)) {
            records.push_back({std::move(*record), records.size()});
        }
    }
    const IcsExport exported = ExportIcs(records);
    if (ExportIcs(records).text != exported.text) {
        std::abort();
    }
    std::vector<Record> expected;
    size_t left = 0;
    for (const SourceRecord& source : records) {
        if (left < exported.leftOut.size() && exported.leftOut[left].line == source.line) {
            ++left;
        } else {
            expected.push_back(WithCanonicalTexts(source.record));
        }
    }
    const IcsImport imported = ImportIcs(exported.text);
    if (imported.error || !imported.skipped.empty() || imported.records != expected) {
        std::abort();
    }
    return 0;
}
