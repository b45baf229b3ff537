#pragma once

// A way back from a sync: before a run changes a data file, the file's bytes as they were are
// kept in a hidden folder beside the data, one folder a run, named by its time; the last
// kKeptRuns runs are kept.

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/file_error.h"
#include "core/records.h"

namespace nemiro::sync {

inline constexpr char kBackupFolderName[] = ".nemiro-backup";
inline constexpr size_t kKeptRuns = 10;

// The folder .nemiro-backup/<run>/ holds FILE.DAT for each file the run changed. <run> is the
// run's local time, "2027-01-01_015326", with "-2", "-3", ... added when a run of the same
// second is there already, so that names sort by time. The folders are 0700 and the files 0600
// whatever the umask, as one's reminders are nobody else's; a symbolic link at .nemiro-backup
// or inside it is refused, never followed.
class Backup {
public:
    Backup(std::filesystem::path folder, std::time_t now);
    // Keeps `bytes` as the file's content before this run changed it (the first call for a
    // kind that succeeds counts; later ones are ignored), written whole or not at all. Creates
    // the run's folder at the first call and, once the bytes are kept there, removes the
    // oldest runs beyond kKeptRuns (only folders named as ours). On a failure the caller must
    // not change the file; the call leaves nothing behind (not even a run folder it made).
    std::optional<FileError> Keep(Kind kind, std::string_view bytes);
    // The run's folder (empty until something was kept).
    const std::filesystem::path& where() const { return run_; }
    // An old run that could not be removed. The bytes are kept all the same, so the sync may
    // go on; the caller only warns.
    const std::optional<FileError>& pruneError() const { return pruneError_; }

private:
    std::optional<FileError> MakeRun(bool& madeRoot);
    void PruneRuns();

    std::filesystem::path folder_, run_;
    std::time_t now_;
    unsigned kept_ = 0;  // a bit per kind
    std::optional<FileError> pruneError_;
};

}  // namespace nemiro::sync
