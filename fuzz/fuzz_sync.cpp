// A server's answer and a state file are untrusted: reading either must not fail, a state
// that reads must read back the same after writing, and the line diff must pair lines in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "sync/dav.h"
#include "sync/diff.h"
#include "sync/state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nemiro;
    using namespace nemiro::sync;
    const std::string text(reinterpret_cast<const char*>(data), size);
    ParseMultistatus(text);
    if (const std::optional<SyncState> state = ParseState(text)) {
        if (ParseState(FormatState(*state)) != state) {
            std::abort();
        }
    }
    // The first half against the second, line by line.
    std::vector<std::string> base, current;
    const std::string_view all(text);
    for (std::string_view line : SplitLines(all.substr(0, size / 2))) {
        base.emplace_back(line);
    }
    for (std::string_view line : SplitLines(all.substr(size / 2))) {
        current.emplace_back(line);
    }
    const std::vector<size_t> match = MatchLines(base, current);
    size_t next = 0;
    for (size_t m : match) {
        if (m != kNoLine) {
            if (m < next || m >= base.size()) {
                std::abort();
            }
            next = m + 1;
        }
    }
    return 0;
}
