#pragma once

// Two-way sync of the five files with one CalDAV calendar collection (RFC 4791), merged per
// record against the state of the last sync.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

namespace nemiro::sync {

struct Options {
    std::optional<std::string> url, user, passwordCommand;
    bool dryRun = false;
    bool force = false;  // past the guard against one side suddenly holding nothing
};

// 0 done, 1 done with something not synced (named on `err`), 2 a usage error.
int Sync(const std::filesystem::path& folder, const Options& options, std::ostream& out,
         std::ostream& err);

}  // namespace nemiro::sync
