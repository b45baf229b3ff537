#include "cli/commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <ostream>

#include "core/check.h"
#include "core/cp932.h"
#include "core/panes.h"

namespace nemiro::cli {

// Line breaks are taken out so that each error fills exactly one line of output.
std::string Describe(const FileError& error) {
    std::string text = "nemiro-cli: " + DescribeFileError(error);
    std::erase(text, '\n');
    return text;
}

// The full stop is several bytes long in UTF-8, so it's compared and cut as a whole; a message
// that ends otherwise comes back unchanged, and only one stop is removed.
std::string WithoutFullStop(std::string message) {
    constexpr std::string_view kFullStop = "。";
    if (std::string_view(message).ends_with(kFullStop)) {
        message.resize(message.size() - kFullStop.size());
    }
    return message;
}

// Gives a message if the folder is absent or isn't a directory. An empty result means either that
// it's there or that stat failed for another reason.
std::optional<std::string> MissingFolder(const std::filesystem::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode)
                   ? std::nullopt
                   : std::optional<std::string>("nemiro-cli: 「" + folder.string() +
                                                "」はフォルダーではありません。");
    }
    if (errno == ENOENT || errno == ENOTDIR) {
        return "nemiro-cli: フォルダー「" + folder.string() + "」がありません。";
    }
    return std::nullopt;  // unreadable: each file's own error names the reason
}

// Follows the kernel's link to the running executable, so the result doesn't depend on how the
// program was called; if the link can't be read, the current directory stands in.
std::filesystem::path ProgramFolder() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path() : self.parent_path();
}

// Letter case and the extension don't matter: "memorial" becomes "MEMORIAL.DAT" before the
// comparison. The conversion goes through unsigned char because toupper is undefined for negative
// values.
std::optional<Kind> ParseKindName(std::string_view name) {
    std::string upper(name);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (!upper.ends_with(".DAT")) {
        upper += ".DAT";
    }
    for (Kind kind : kAllKinds) {
        if (upper == FileName(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

// Accepts only four, two and two digits joined by hyphens, and only a day that its month has:
// "2000-07-01" passes, "2000-7-1" and "2001-02-29" don't.
std::optional<Date> ParseDateOption(std::string_view text) {
    int32_t parts[3];
    const int widths[3] = {4, 2, 2};
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const std::string_view part = text.substr(start, widths[i]);
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
        // from_chars takes a leading minus sign, so the digits are checked as well. A short part
        // fails on its end: "7-" stops after one character, not two.
        if (ec != std::errc() || end != part.data() + widths[i] ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        start += widths[i];
        if (i < 2) {
            // This check also keeps start within the text, as substr throws beyond its end. After
            // "2000-" the next part is empty, and from_chars turns it down.
            if (start >= text.size() || text[start] != '-') {
                return std::nullopt;
            }
            ++start;
        }
    }
    if (start != text.size() || parts[0] < 1 || parts[2] < 1 ||
        parts[2] > DaysInMonth(parts[0], parts[1])) {
        return std::nullopt;
    }
    return Date{parts[0], parts[1], parts[2]};
}

namespace {

// A pane's lines end with CR LF inside the window; here with LF.
void AppendPane(std::string& text, const char* caption, const std::string& pane) {
    text.append(caption).append("\n");
    ForEachLine(pane, [&](std::string_view line) { text.append(line).append("\n"); });
}

}  // namespace

std::string TodayText(const std::filesystem::path& folder, Date today,
                      std::vector<FileError>& errors) {
    // The window's own sequence, reading each file once, without the sample files it writes.
    Panes panes = ReadPanes(folder, today);
    // Failures are added to what the caller already has, and the panes are still returned as text.
    errors.insert(errors.end(), panes.failures.begin(), panes.failures.end());
    std::string text;
    AppendPane(text, "記 念 日", panes.memorial);
    text += "\n";
    AppendPane(text, "継 続 中", panes.ongoing);
    text += "\n";
    AppendPane(text, "近　々", panes.schedule);
    return text;
}

int RunToday(const std::filesystem::path& folder, Date today, std::ostream& out,
             std::ostream& err) {
    std::vector<FileError> errors;
    // Flushed before the errors are written, so the panes come first where both streams share a
    // terminal.
    out << TodayText(folder, today, errors) << std::flush;
    for (const FileError& error : errors) {
        err << Describe(error) << "\n";
    }
    return errors.empty() ? kDone : kTrouble;
}

std::vector<std::string> CheckBytes(Kind kind, const std::string& file, std::string_view bytes) {
    return CheckBytes(kind, file, bytes, [](size_t) { return true; });
}

std::vector<std::string> CheckBytes(Kind kind, const std::string& file, std::string_view bytes,
                                    const std::function<bool(size_t)>& checked) {
    std::vector<std::string> found;
    const bool utf8 = LooksLikeUtf8(bytes);
    if (utf8) {
        found.push_back(file + ": " + ReasonText(kSavedAsUtf8));
    }
    size_t number = 0;
    ForEachLine(bytes, [&](std::string_view line) {
        ++number;
        if (!checked(number)) {
            return;
        }
        std::optional<std::string> message;
        // In a UTF-8 file, what is wrong with the line beyond its encoding, said once above.
        EncodeResult meant;
        if (utf8 && !(meant = EncodeCp932(line)).unencodable) {
            message = CheckLine(kind, meant.bytes);
        } else {
            message = CheckLine(kind, line);
        }
        if (message) {
            found.push_back(file + ":" + std::to_string(number) + ": " + *message);
        }
    });
    return found;
}

int RunCheck(const std::filesystem::path& folder, std::ostream& out, std::ostream& err) {
    int status = kDone;
    for (Kind kind : kAllKinds) {
        const std::filesystem::path path = DataFilePath(folder, kind);
        FileBytes file = ReadFileBytes(path);
        if (file.error) {
            // An unreadable file is reported and passed over, so the remaining files are still
            // checked; the status stays at trouble whatever they hold.
            err << Describe(*file.error) << "\n";
            status = kTrouble;
            continue;
        }
        for (const std::string& line : CheckBytes(kind, path.string(), file.bytes)) {
            out << line << "\n";
            status = kTrouble;
        }
    }
    out << std::flush;
    return status;
}

}  // namespace nemiro::cli
