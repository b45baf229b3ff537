#include "sync/state.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <new>

#include "core/fd.h"
#include "core/match.h"
#include "core/sys.h"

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
        i += 2;
    }
    return out;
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
constexpr char kLinkReason[] =
    "シンボリックリンクです。同期の状態とそのロックは、フォルダーの外のものを書き換えたり"
    "作ったりしないよう、フォルダーの中の通常のファイルだけを使います。";

// What stands at the name itself, a link not followed: 0 for a regular file, ENOENT for
// nothing, kIsSymbolicLink, a NotRegularReason, or the errno of a failed look.
int NameReason(const std::filesystem::path& file, struct stat& info) {
    if (::lstat(file.c_str(), &info) != 0) {
        return errno;
    }
    return S_ISLNK(info.st_mode) ? kIsSymbolicLink : NotRegularReason(info.st_mode);
}

// A failed open with O_NOFOLLOW: ELOOP is its word for a link at the name (one made since it
// was looked at), but also the system's for a loop in the folder's path.
int OpenReason(const std::filesystem::path& file, int error) {
    struct stat info {};
    if (error == ELOOP && NameReason(file, info) == kIsSymbolicLink) {
        return kIsSymbolicLink;
    }
    return error;
}

std::optional<FileError> ReadStateBytes(const std::filesystem::path& file, std::string& bytes) {
    // Looked at before opening, since opening a device may do something; O_NONBLOCK keeps a
    // FIFO made meanwhile from waiting for a writer.
    struct stat info {};
    if (const int reason = NameReason(file, info)) {
        return FileError{FileOp::Read, file.string(), reason};
    }
    const Descriptor fd(
        ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        return FileError{FileOp::Read, file.string(), OpenReason(file, errno)};
    }
    if (::fstat(fd.get(), &info) != 0) {
        return FileError{FileOp::Read, file.string(), errno};
    }
    if (const int reason = NotRegularReason(info.st_mode)) {
        return FileError{FileOp::Read, file.string(), reason};
    }
    if (info.st_size < 0 || uintmax_t(info.st_size) > kMaxStateBytes) {
        return FileError{FileOp::Read, file.string(), EFBIG};
    }
    // One byte beyond the size, so that the read reaching the end sees 0 without growing; a
    // file that grows meanwhile is read to one byte beyond the limit and refused.
    try {
        bytes.resize(size_t(info.st_size) + 1);
    } catch (const std::bad_alloc&) {
        return FileError{FileOp::Read, file.string(), ENOMEM};
    }
    size_t used = 0;
    for (;;) {
        if (used == bytes.size()) {
            if (used > kMaxStateBytes) {
                bytes.clear();
                return FileError{FileOp::Read, file.string(), EFBIG};
            }
            try {
                bytes.resize(std::min(bytes.size() * 2, kMaxStateBytes + 1));
            } catch (const std::bad_alloc&) {
                bytes.clear();
                return FileError{FileOp::Read, file.string(), ENOMEM};
            }
        }
        const ssize_t got = RetryOnEintr(
            [&] { return ::read(fd.get(), bytes.data() + used, bytes.size() - used); });
        if (got < 0) {
            const int reason = errno;
            bytes.clear();
            return FileError{FileOp::Read, file.string(), reason};
        }
        if (got == 0) {
            break;
        }
        used += size_t(got);
    }
    bytes.resize(used);
    return std::nullopt;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written =
            RetryOnEintr([&] { return sys::write(fd, bytes.data(), bytes.size()); });
        if (written <= 0) {
            if (written == 0) {
                errno = EIO;  // no progress: a loop here would never end
            }
            return false;
        }
        bytes.remove_prefix(size_t(written));
    }
    return true;
}

// The temporary file and the rename need the folder itself: a refusal there is the folder's,
// and DescribeFileError then names it.
FileError WriteError(const std::filesystem::path& file, const std::filesystem::path& folder,
                     int error) {
    const bool folderFault = error == EACCES || error == EPERM || error == EROFS;
    return FileError{FileOp::Write, file.string(), error,
                     folderFault ? folder.string() : std::string()};
}

}  // namespace

StateRead ReadState(const std::filesystem::path& folder) {
    StateRead result;
    std::string bytes;
    if (std::optional<FileError> error = ReadStateBytes(folder / kStateFileName, bytes)) {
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

// Not WriteFileAtomically: a data file's link is followed on purpose, so that the user's file
// stays where the user put it; the state is ours and stays in the folder.
std::optional<FileError> WriteState(const std::filesystem::path& folder, const SyncState& state) {
    const std::filesystem::path file = folder / kStateFileName;
    const std::string bytes = FormatState(state);
    if (bytes.size() > kMaxStateBytes) {
        return FileError{FileOp::Write, file.string(), EFBIG};
    }
    mode_t mode = kNewStateMode;
    struct stat info {};
    if (const int reason = NameReason(file, info); reason == 0) {
        mode = info.st_mode & 07777;
    } else if (reason != ENOENT) {
        return FileError{FileOp::Write, file.string(), reason};
    }
    // Named as a save names its temporary files (IsTemporaryFileName).
    std::string temporary = (folder / ("." + std::string(kStateFileName) + ".tmp-XXXXXX")).string();
    Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) {
        return WriteError(file, folder, errno);
    }
    // The bits before the sync, so that they are on disk with the data.
    int reason =
        ::fchmod(fd.get(), mode) == 0 && WriteAll(fd.get(), bytes) && sys::fsync(fd.get()) == 0
            ? 0
            : errno;
    if (fd.Close() != 0 && reason == 0) {
        reason = errno;
    }
    if (reason == 0 && sys::rename(temporary.c_str(), file.c_str()) != 0) {
        reason = errno;
        ::unlink(temporary.c_str());
        return WriteError(file, folder, reason);
    }
    if (reason != 0) {
        ::unlink(temporary.c_str());
        return FileError{FileOp::Write, file.string(), reason};
    }
    // The rename is durable only once the folder is synced; the state is in place either way.
    if (const Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        dir.valid()) {
        sys::fsync(dir.get());
    }
    return std::nullopt;
}

std::string DescribeStateError(const FileError& error) {
    std::string reason;
    if (error.error == kIsSymbolicLink) {
        reason = kLinkReason;
    } else if (error.error == EFBIG) {
        reason = "ファイルが大きすぎます（同期の状態は " + std::to_string(kMaxStateBytes >> 20) +
                 " MiB までです）。";
    } else {
        return DescribeFileError(error);
    }
    const char* what = error.op == FileOp::Read    ? "を読み込めませんでした。"
                       : error.op == FileOp::Write ? "に書き込めませんでした。"
                                                   : "を開けません。";
    return "ファイル「" + error.file + "」" + what + "\n理由：" + reason;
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
    : file_(folder / (std::string(kStateFileName) + kLockSuffix)) {
    struct stat info {};
    if (const int reason = NameReason(file_, info); reason != 0 && reason != ENOENT) {
        error_ = reason;
        return;
    }
    // O_NOFOLLOW with O_CREAT: a dangling link is refused rather than given a target outside.
    fd_ = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                 0600);
    if (fd_ < 0) {
        error_ = OpenReason(file_, errno);
        return;
    }
    if (::fstat(fd_, &info) != 0) {
        error_ = errno;
    } else if (const int reason = NotRegularReason(info.st_mode)) {
        error_ = reason;
    } else if (RetryOnEintr([&] { return ::flock(fd_, LOCK_EX | LOCK_NB); }) != 0) {
        error_ = errno;
    }
}

StateLock::~StateLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::string StateLock::Describe() const {
    if (error_ == EWOULDBLOCK) {
        return "このフォルダーの同期がほかで動いています。終わってからもう一度実行してください。";
    }
    return "ファイル「" + file_.string() +
           "」を開けません（二つの同期が同時に動かないためのロックです）。\n理由：" +
           (error_ == kIsSymbolicLink ? std::string(kLinkReason) : ReasonText(error_));
}

}  // namespace nemiro::sync
