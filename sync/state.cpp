#include "sync/state.h"

#include <sys/types.h>

#include <cerrno>
#include <charconv>
#include <ctime>

#include "core/match.h"

namespace nemiro::sync {

namespace {

// The header line, "NEMIRO-SYNC 2": the format is described above ParseStateText.
constexpr std::string_view kMagic = "NEMIRO-SYNC ";
constexpr int kVersion = 2;

// The version a header line names: its digits as written, without leading zeros.
enum class Version { Malformed, Old, Current, Newer };
Version HeaderVersion(std::string_view line) {
    if (!line.starts_with(kMagic)) {
        return Version::Malformed;
    }
    const std::string_view digits = line.substr(kMagic.size());
    if (digits.empty() || digits.front() == '0' ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return Version::Malformed;
    }
    // Compared as text so that a very long number cannot overflow.
    const std::string current = std::to_string(kVersion);
    if (digits.size() > current.size() || (digits.size() == current.size() && digits > current)) {
        return Version::Newer;
    }
    return digits == current ? Version::Current : Version::Old;  // below it and not 0: 1
}

// Fields are separated by tabs; a field's own tab, line end and percent sign are escaped, so
// that any line of a data file (CP932 bytes) fits.
std::string Escape(std::string_view field) {
    return EscapeStateField(field);
}

// The synced time as FormatState writes it; nothing for a sign, a leading zero, 0 itself or a
// count beyond time_t.
std::optional<std::time_t> ParseSeconds(std::string_view digits) {
    if (digits.empty() || digits.front() == '0' ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::time_t seconds = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return seconds;
}

}  // namespace

std::string FormatState(const SyncState& state) {
    std::string text(kMagic);
    text.append(std::to_string(kVersion)).append("\n");
    text.append("url\t").append(Escape(state.url)).append("\n");
    text.append("user\t").append(Escape(state.user)).append("\n");
    text.append("token\t").append(Escape(state.token)).append("\n");
    if (!state.caCert.empty()) {
        text.append("cacert\t").append(Escape(state.caCert)).append("\n");
    }
    // A time before the epoch is a clock gone wrong: not kept, as the reader takes no sign.
    if (state.syncedAt > 0) {
        text.append("synced\t").append(std::to_string(state.syncedAt)).append("\n");
    }
    for (const SyncEntry& e : state.entries) {
        text.append(e.pending ? "pending\t" : "record\t")
            .append(KindName(e.kind))
            .append("\t")
            .append(Escape(e.uid));
        text.append("\t").append(Escape(e.href)).append("\t").append(Escape(e.etag));
        text.append("\t").append(Escape(e.line)).append("\n");
    }
    for (const ServerOnly& s : state.serverOnly) {
        text.append("server\t").append(Escape(s.href)).append("\t").append(Escape(s.etag));
        text.append("\n");
    }
    for (const Conflict& c : state.conflicts) {
        text.append("conflict\t").append(Escape(c.here)).append("\t").append(Escape(c.there));
        text.append("\n");
    }
    return text;
}

// The state file, version 2. Text, each line ended by LF (a CR before it is ignored), fields
// separated by one tab (shown here as spaces):
//
//   NEMIRO-SYNC 2                               the first line
//   url      URL                                the collection
//   user     NAME                               the user name
//   token    TOKEN                              the server's sync token
//   cacert   PEM                                the calendar's own trust anchor (optional)
//   synced   SECONDS                            when the last complete sync ended (optional)
//   record   KIND  UID  HREF  ETAG  LINE        a record as last synced
//   pending  KIND  UID  HREF  ETAG  LINE        a local version still to be created at HREF
//   server   HREF  ETAG                         a server event that no file can hold
//   conflict UID   UID                          a conflict still open: here's, there's event
//
// Written in that order: url, user and token once each, cacert and synced once each when they
// hold something (no certificate given, no complete sync yet), then the record and pending
// lines in the entries' order (each kind's records in file order, kinds in kAllKinds order; a
// pending line stands where its entry stands), then the server lines, then the conflict lines
// in the conflicts' order; of that order the reader needs only the entries' and the
// conflicts'. KIND is KindName's (MEMORIAL, EVENT1, ...); LINE is the record's canonical line,
// CP932 bytes as in its file. PEM is the certificate file's text, line ends and all. SECONDS
// is a positive decimal count of seconds since the epoch (UTC), without sign or leading
// zeros; anything else is malformed. In every field the percent sign, tab, CR and LF are
// written %25, %09, %0D and %0A, and any other % is malformed, so that any bytes fit. An empty
// TOKEN: none yet, the next run lists the whole collection. An empty ETAG: no version of the
// server's is known, so the entry never matches a listed ETag and the event is fetched and
// compared again.
//
// Version 1 is the same without pending, cacert, synced and conflict lines (one there is
// malformed: no version 1 program wrote them). Its token was taken before the run's own
// uploads, so a server may never report a later deletion of an event we created under it; it
// is read with the token dropped (one full listing re-bases it, and as the entries and their
// ETags stay, nothing is sent again). A higher version is refused as a newer program's.
ParsedState ParseStateText(std::string_view text) {
    ParsedState result;
    SyncState state;
    std::optional<Version> version;
    bool good = true;
    ForEachLine(text, [&](std::string_view line) {
        if (!good) {
            return;
        }
        if (!version) {
            version = HeaderVersion(line);
            // Nothing after a newer header is read: its lines may mean something else.
            good = *version == Version::Old || *version == Version::Current;
            return;
        }
        const std::optional<std::vector<std::string>> fields = StateLineFields(line);
        if (!fields) {
            good = false;
            return;
        }
        const std::vector<std::string>& f = *fields;
        const bool current = *version == Version::Current;
        const bool entry = f.size() == 6 && (f[0] == "record" || (f[0] == "pending" && current));
        if (f.size() == 2 && f[0] == "url") {
            state.url = f[1];
        } else if (f.size() == 2 && f[0] == "user") {
            state.user = f[1];
        } else if (f.size() == 2 && f[0] == "token") {
            state.token = f[1];
        } else if (current && f.size() == 2 && f[0] == "cacert") {
            state.caCert = f[1];
        } else if (current && f.size() == 2 && f[0] == "synced") {
            const std::optional<std::time_t> seconds = ParseSeconds(f[1]);
            good = seconds.has_value();
            state.syncedAt = seconds.value_or(0);
        } else if (entry && KindFromName(f[1])) {
            state.entries.push_back(
                {*KindFromName(f[1]), f[2], f[3], f[4], f[5], f[0] == "pending"});
        } else if (f.size() == 3 && f[0] == "server") {
            state.serverOnly.push_back({f[1], f[2]});
        } else if (current && f.size() == 3 && f[0] == "conflict") {
            state.conflicts.push_back({f[1], f[2]});
        } else {
            good = false;
        }
    });
    if (version == Version::Newer) {
        result.newer = true;
        return result;
    }
    if (!version || !good) {
        return result;
    }
    if (*version == Version::Old) {
        state.token.clear();
        result.upgraded = true;
    }
    result.state = std::move(state);
    return result;
}

std::optional<SyncState> ParseState(std::string_view text) {
    return ParseStateText(text).state;
}

namespace {

constexpr mode_t kNewStateMode = 0600;
constexpr char kLockSuffix[] = ".lock";
constexpr char kWhat[] = "同期の状態";

}  // namespace

StateRead ReadState(const std::filesystem::path& folder) {
    StateRead result;
    std::string bytes;
    if (std::optional<FileError> error =
            ReadStateFile(folder / kStateFileName, kMaxStateBytes, bytes)) {
        if (error->error != ENOENT) {
            result.error = std::move(error);
        }
        return result;
    }
    result.exists = true;
    ParsedState parsed = ParseStateText(bytes);
    result.upgraded = parsed.upgraded;
    result.newer = parsed.newer;
    if (parsed.state) {
        result.state = std::move(*parsed.state);
    } else {
        result.malformed = !parsed.newer;
    }
    return result;
}

std::optional<FileError> WriteState(const std::filesystem::path& folder, const SyncState& state) {
    return WriteStateFile(folder / kStateFileName, FormatState(state), kNewStateMode,
                          kMaxStateBytes);
}

std::string DescribeStateError(const FileError& error) {
    return DescribeStateFileError(error, kWhat, kMaxStateBytes);
}

std::vector<std::string> SyncUids(const SyncState& state, Kind kind,
                                  const std::vector<std::string>& lines) {
    std::vector<std::string_view> base;
    std::vector<const std::string*> uids;
    for (const SyncEntry& entry : state.entries) {
        if (entry.kind == kind) {
            base.push_back(entry.line);
            uids.push_back(&entry.uid);
        }
    }
    const std::vector<std::string_view> current(lines.begin(), lines.end());
    std::vector<std::string> result;
    result.reserve(lines.size());
    for (const LineMatch& match : nemiro::MatchLines(base, current, kind)) {
        result.push_back(match.base == nemiro::kNoLine ? std::string() : *uids[match.base]);
    }
    return result;
}

StateLock::StateLock(const std::filesystem::path& folder)
    : file_(folder / (std::string(kStateFileName) + kLockSuffix)), lock_(file_) {}

std::string StateLock::Describe() const {
    if (error() == EWOULDBLOCK) {
        return "このフォルダーの同期がほかで動いています。終わってからもう一度実行してください。";
    }
    return "ファイル「" + file_.string() +
           "」を開けません（二つの同期が同時に動かないためのロックです）。\n理由：" +
           (error() == kIsSymbolicLink ? StateLinkReason(kWhat) : ReasonText(error()));
}

}  // namespace nemiro::sync
