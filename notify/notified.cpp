#include "notify/notified.h"

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "core/records.h"
#include "core/state_file.h"

namespace nemiro::notify {

namespace {

constexpr std::string_view kHeader = "NEMIRO-NOTIFIED 1";
constexpr mode_t kNewFileMode = 0600;
constexpr char kWhat[] = "通知の記録";

// The notices' names in the file.
constexpr std::string_view kDayName = "day", kAheadName = "ahead";

// "2026-08-15": four digits for the year, as a record's date has at most.
std::string DateText(Date date) {
    char text[16];
    const int size = std::snprintf(text, sizeof text, "%04d-%02d-%02d", int(date.year),
                                   int(date.month), int(date.day));
    return std::string(text, size_t(std::max(size, 0)));
}

std::optional<Date> ParseDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    int32_t parts[3];
    const std::string_view pieces[] = {text.substr(0, 4), text.substr(5, 2), text.substr(8, 2)};
    for (size_t i = 0; i < 3; ++i) {
        const char* end = pieces[i].data() + pieces[i].size();
        const auto [stop, ec] = std::from_chars(pieces[i].data(), end, parts[i]);
        if (ec != std::errc() || stop != end || parts[i] < 0) {
            return std::nullopt;
        }
    }
    if (parts[0] < 1 || parts[2] < 1 || parts[2] > DaysInMonth(parts[0], parts[1])) {
        return std::nullopt;
    }
    return Date{parts[0], parts[1], parts[2]};
}

}  // namespace

std::string FormatNotified(const Notified& notified) {
    std::string text(kHeader);
    text.append("\n");
    if (notified.complete) {
        text.append("complete\t").append(DateText(*notified.complete)).append("\n");
    }
    for (const NoticeKey& key : notified.sent) {
        text.append("sent\t").append(DateText(key.date)).append("\t");
        text.append(key.notice == Notice::Day ? kDayName : kAheadName).append("\t");
        text.append(KindName(key.kind)).append("\t").append(EscapeStateField(key.line));
        text.append("\n");
    }
    return text;
}

// The file, version 1. Text, each line ended by LF (a CR before it is ignored), fields
// separated by one tab (shown here as spaces):
//
//   NEMIRO-NOTIFIED 1                        the first line
//   complete  YYYY-MM-DD                     the last day a run sent all that was due (optional)
//   sent      YYYY-MM-DD  NOTICE  KIND  LINE a notice sent
//
// NOTICE is "day" (the day's own notice, also a missed day's) or "ahead" (an advance notice);
// KIND is KindName's (MEMORIAL, EVENT1, ...); LINE is the record's canonical line, CP932 bytes
// as in its file, with its percent sign, tab, CR and LF written %25, %09, %0D and %0A. The
// date is the day the notice is about. Anything else is malformed.
std::optional<Notified> ParseNotified(std::string_view text) {
    Notified notified;
    bool header = false, good = true;
    ForEachLine(text, [&](std::string_view line) {
        if (!good) {
            return;
        }
        if (!header) {
            header = good = line == kHeader;
            return;
        }
        const std::optional<std::vector<std::string>> f = StateLineFields(line);
        const std::optional<Date> date = f && f->size() >= 2 ? ParseDate((*f)[1]) : std::nullopt;
        if (date && f->size() == 2 && (*f)[0] == "complete" && !notified.complete) {
            notified.complete = date;
        } else if (date && f->size() == 5 && (*f)[0] == "sent" && KindFromName((*f)[3]) &&
                   ((*f)[2] == kDayName || (*f)[2] == kAheadName)) {
            notified.sent.push_back({*KindFromName((*f)[3]), (*f)[4], *date,
                                     (*f)[2] == kDayName ? Notice::Day : Notice::Ahead});
        } else {
            good = false;
        }
    });
    if (!header || !good) {
        return std::nullopt;
    }
    std::sort(notified.sent.begin(), notified.sent.end());
    notified.sent.erase(std::unique(notified.sent.begin(), notified.sent.end()),
                        notified.sent.end());
    return notified;
}

NotifiedRead ReadNotified(const std::filesystem::path& folder) {
    NotifiedRead result;
    std::string bytes;
    if (std::optional<FileError> error =
            ReadStateFile(folder / kNotifiedFileName, kMaxNotifiedBytes, bytes)) {
        if (error->error != ENOENT) {
            result.error = std::move(error);
        }
        return result;
    }
    std::optional<Notified> notified = ParseNotified(bytes);
    result.malformed = !notified;
    result.notified = std::move(notified).value_or(Notified{});
    return result;
}

std::optional<FileError> WriteNotified(const std::filesystem::path& folder,
                                       const Notified& notified) {
    return WriteStateFile(folder / kNotifiedFileName, FormatNotified(notified), kNewFileMode,
                          kMaxNotifiedBytes);
}

std::string DescribeNotifiedError(const FileError& error) {
    return DescribeStateFileError(error, kWhat, kMaxNotifiedBytes);
}

}  // namespace nemiro::notify
