#pragma once

// Two-way sync of the five files with one CalDAV calendar collection (RFC 4791), merged per
// record against the state of the last sync.

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

namespace nemiro::sync {

// The command's options, as nemiro-cli sync takes them; the password itself never passes
// through a command line.
struct Options {
    std::optional<std::string> url, user, passwordCommand;
    std::optional<std::string> caCert;    // a PEM file: the only trust anchor for this calendar
    std::optional<std::string> calendar;  // which of the user's calendars, by name
    bool dryRun = false;
    bool force = false;   // past the guards against one side suddenly losing many records
    bool create = false;  // make the calendar when it does not exist
    bool status = false;  // say what the state holds and what changed since, without the network
};

// What a run needs from the command around it.
struct Hooks {
    // The password command's answer, asked for before the first request; nothing when it
    // failed (said on `err` by the hook).
    std::function<std::optional<std::string>()> password;
    // Asked once after a 401 when there is no password yet: the terminal's answer, or nothing.
    std::function<std::optional<std::string>(const std::string& user, const std::string& url)>
        askPassword;
    std::function<void(size_t done, size_t total)> progress;  // after each request sent
    std::time_t now = 0;
};

enum class Outcome {
    Done,
    NotAll,  // something not synced, named on `err`
    Usage,   // no calendar named for a first sync
};

Outcome Sync(const std::filesystem::path& folder, const Options& options, const Hooks& hooks,
             std::ostream& out, std::ostream& err);

}  // namespace nemiro::sync
