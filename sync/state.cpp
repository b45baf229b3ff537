/*
 * Turns the record of the last sync into lines of text and back, stores it beside the data files,
 * and keeps two syncs of one folder apart. FormatState and ParseState are inverses: a header line,
 * then one tagged line per value, its fields escaped so that tabs and line ends can only be
 * separators. ReadState tells a missing file, an unreadable one and a malformed one apart, since a
 * caller must treat each differently. SyncUids leans on MatchLines to find which synced record
 * each present line continues.
 */
#include "sync/state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "core/save.h"
#include "sync/diff.h"

namespace nemiro::sync {

namespace {

// ParseState wants the first line to equal this exactly, so a file with another number after the
// name is refused as a whole.
constexpr std::string_view kHeader = "NEMIRO-SYNC 1";

// Fields are separated by tabs; a field's own tab, line end and percent sign are escaped, so
// that any line of a data file (CP932 bytes) fits.
std::string Escape(std::string_view field) {
    // The percent sign has to be escaped along with the separators, or Unescape could not tell a
    // literal "%09" from a tab. "5%" followed by a tab becomes "5%25%09".
    std::string out;
    out.reserve(field.size());
    for (char c : field) {
        switch (c) {
            case '%':
                out += "%25";
                break;
            case '\t':
                out += "%09";
                break;
            case '\r':
                out += "%0D";
                break;
            case '\n':
                out += "%0A";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::optional<std::string> Unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out += field[i];
            continue;
        }
        // At the end of the field substr yields fewer than two characters, which match no code, so
        // a cut-off escape is refused like an unknown one. Lower-case codes such as "%0d" are
        // refused too.
        const std::string_view code = field.substr(i + 1, 2);
        if (code == "25") {
            out += '%';
        } else if (code == "09") {
            out += '\t';
        } else if (code == "0D") {
            out += '\r';
        } else if (code == "0A") {
            out += '\n';
        } else {
            return std::nullopt;
        }
        // Skips the two code characters; the loop's own step passes the percent sign.
        i += 2;
    }
    return out;
}

// Empty fields are kept and there is at least one field even for an empty line, so field counts
// can be compared exactly. The views point into `line` and live no longer than it does.
std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string_view::npos; start = tab + 1) {
        fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    return fields;
}

}  // namespace

std::string FormatState(const SyncState& state) {
    std::string text(kHeader);
    text += "\n";
    text.append("url\t").append(Escape(state.url)).append("\n");
    text.append("user\t").append(Escape(state.user)).append("\n");
    text.append("token\t").append(Escape(state.token)).append("\n");
    for (const SyncEntry& e : state.entries) {
        text.append("record\t").append(KindName(e.kind)).append("\t").append(Escape(e.uid));
        text.append("\t").append(Escape(e.href)).append("\t").append(Escape(e.etag));
        text.append("\t").append(Escape(e.line)).append("\n");
    }
    for (const ServerOnly& s : state.serverOnly) {
        text.append("server\t").append(Escape(s.href)).append("\t").append(Escape(s.etag));
        text.append("\n");
    }
    return text;
}

std::optional<SyncState> ParseState(std::string_view text) {
    SyncState state;
    bool header = false, good = true;
    ForEachLine(text, [&](std::string_view line) {
        // After one bad line the rest are passed over: a state is taken whole or not at all.
        if (!good) {
            return;
        }
        if (!header) {
            header = good = line == kHeader;
            return;
        }
        const std::vector<std::string_view> raw = SplitTabs(line);
        std::vector<std::string> f;
        for (std::string_view field : raw) {
            std::optional<std::string> value = Unescape(field);
            if (!value) {
                good = false;
                return;
            }
            f.push_back(std::move(*value));
        }
        // Tag and field count must both fit. A line with a field too many, an unknown tag or an
        // unknown kind name ends in the last branch and spoils the whole text.
        if (f.size() == 2 && f[0] == "url") {
            state.url = f[1];
        } else if (f.size() == 2 && f[0] == "user") {
            state.user = f[1];
        } else if (f.size() == 2 && f[0] == "token") {
            state.token = f[1];
        } else if (f.size() == 6 && f[0] == "record" && KindFromName(f[1])) {
            state.entries.push_back({*KindFromName(f[1]), f[2], f[3], f[4], f[5]});
        } else if (f.size() == 3 && f[0] == "server") {
            state.serverOnly.push_back({f[1], f[2]});
        } else {
            good = false;
        }
    });
    // Text without any line never sets `header`, so an empty file is malformed, not an empty
    // state.
    if (!header || !good) {
        return std::nullopt;
    }
    return state;
}

StateRead ReadState(const std::filesystem::path& folder) {
    StateRead result;
    FileBytes file = ReadFileBytes(folder / kStateFileName);
    if (file.error) {
        // A missing file is the normal case before the first sync: no error, `exists` stays false
        // and the state is empty.
        if (file.error->error != ENOENT) {
            result.error = file.error;
        }
        return result;
    }
    result.exists = true;
    if (std::optional<SyncState> state = ParseState(file.bytes)) {
        result.state = std::move(*state);
    } else {
        result.malformed = true;
    }
    return result;
}

std::optional<FileError> WriteState(const std::filesystem::path& folder, const SyncState& state) {
    return WriteFileAtomically(folder / kStateFileName, FormatState(state));
}

std::vector<std::string> SyncUids(const SyncState& state, Kind kind,
                                  const std::vector<std::string>& lines) {
    // The two lists grow in step, so an index that MatchLines returns for `base` also names the
    // UID.
    std::vector<std::string> base, uids;
    for (const SyncEntry& entry : state.entries) {
        if (entry.kind == kind) {
            base.push_back(entry.line);
            uids.push_back(entry.uid);
        }
    }
    std::vector<std::string> result;
    for (size_t match : MatchLines(base, lines)) {
        result.push_back(match == kNoLine ? std::string() : uids[match]);
    }
    return result;
}

StateLock::StateLock(const std::filesystem::path& folder) {
    const std::filesystem::path lock = folder / (std::string(kStateFileName) + ".lock");
    fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    // LOCK_NB makes a second sync fail at once with EWOULDBLOCK instead of waiting for the first.
    // The descriptor stays open either way and is closed by the destructor.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        error_ = errno;
    }
}

StateLock::~StateLock() {
    // Closing the descriptor gives up the flock; the lock file itself is left in the folder.
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace nemiro::sync
