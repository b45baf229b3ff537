#include "exchange/ics_scan.h"

#include <algorithm>
#include <cstdint>

#include "exchange/ics.h"
#include "exchange/import_text.h"

namespace nemiro::ics {

namespace {

// A file's logical lines: a physical line ends with LF (a CR before it is dropped), and one
// that starts with a blank or a tab continues the line before it (folding).
class LineReader {
public:
    LineReader(std::string_view text, size_t offset, size_t number)
        : text_(text), offset_(offset), next_(number) {}

    // The next line, unfolded, into `line`: at most kMaxIcsLineBytes + 1 bytes of it, so that
    // a longer one shows without being copied whole. False at the end.
    bool Next(std::string& line) {
        if (offset_ >= text_.size()) {
            return false;
        }
        number_ = next_;
        line.clear();
        for (bool first = true;; first = false) {
            std::string_view physical = TakePhysical();
            if (!first) {
                physical.remove_prefix(1);
            }
            line.append(physical.substr(
                0, kMaxIcsLineBytes + 1 - std::min(line.size(), kMaxIcsLineBytes + 1)));
            if (offset_ >= text_.size() || (text_[offset_] != ' ' && text_[offset_] != '\t')) {
                return true;
            }
        }
    }
    size_t number() const { return number_; }  // of the last line read (its first physical line)
    size_t offset() const { return offset_; }  // where the next line starts

private:
    std::string_view TakePhysical() {
        const size_t lf = text_.find('\n', offset_);
        const size_t end = lf == std::string_view::npos ? text_.size() : lf;
        std::string_view physical = text_.substr(offset_, end - offset_);
        if (!physical.empty() && physical.back() == '\r') {
            physical.remove_suffix(1);
        }
        offset_ = lf == std::string_view::npos ? text_.size() : lf + 1;
        ++next_;
        return physical;
    }

    std::string_view text_;
    size_t offset_;
    size_t next_;
    size_t number_ = 0;
};

std::string Upper(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return result;
}

// A content line's name in upper case and its value: what follows the first colon outside
// quoted parameter values. Blanks and other white space after the name are not part of it,
// as libical's parser reads it.
struct ContentLine {
    std::string name;
    std::string_view value;
};
ContentLine SplitContentLine(std::string_view line) {
    const size_t nameEnd = std::min(line.find_first_of(":;"), line.size());
    std::string_view name = line.substr(0, nameEnd);
    while (!name.empty() &&
           std::string_view(" \t\n\v\f\r").find(name.back()) != std::string_view::npos) {
        name.remove_suffix(1);
    }
    ContentLine content{Upper(name), {}};
    bool quoted = false;
    for (size_t i = nameEnd; i < line.size(); ++i) {
        if (line[i] == '"') {
            quoted = !quoted;
        } else if (line[i] == ':' && !quoted) {
            content.value = line.substr(i + 1);
            break;
        }
    }
    return content;
}

// The component a BEGIN or END line names, in upper case without blanks after it; empty when
// it is no name (letters, digits and hyphens, as long as any real one).
std::string ComponentName(std::string_view value) {
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
    }
    const bool named =
        !value.empty() && value.size() <= 64 && std::all_of(value.begin(), value.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '-';
        });
    return named ? Upper(value) : std::string();
}

// Which event of a UID stands for it: the one with the highest SEQUENCE, then the latest
// DTSTAMP, then the last in the file. Compared as written, before any event is parsed, so
// that the versions replaced are never parsed at all.
struct Version {
    int64_t sequence = 0;
    std::string stamp;  // DTSTAMP's digits
    size_t event = 0;   // in the file's order
};
class Versions {
public:
    // Reads an event's identity from its lines.
    void Begin() {
        uid_.clear();
        current_ = {};
        changedOccurrence_ = false;
    }
    void Take(const ContentLine& content) {
        if (content.name == "UID") {
            uid_ = content.value;
        } else if (content.name == "SEQUENCE") {
            current_.sequence = 0;
            for (char c : content.value) {
                if (c >= '0' && c <= '9' && current_.sequence < INT32_MAX) {
                    current_.sequence = current_.sequence * 10 + (c - '0');
                }
            }
        } else if (content.name == "DTSTAMP") {
            current_.stamp.clear();
            for (char c : content.value) {
                if (c >= '0' && c <= '9') {
                    current_.stamp += c;
                }
            }
        } else if (content.name == "RECURRENCE-ID") {
            changedOccurrence_ = true;  // shares its series' UID without replacing it
        }
    }
    // The event ends: marks whichever of it and an earlier version is replaced.
    void End(size_t event, std::vector<bool>& replaced) {
        replaced.push_back(false);
        if (uid_.empty() || changedOccurrence_) {
            return;
        }
        current_.event = event;
        const auto [known, first] = latest_.try_emplace(uid_, current_);
        if (first) {
            return;
        }
        Version& latest = known->second;
        if (current_.sequence < latest.sequence ||
            (current_.sequence == latest.sequence && current_.stamp < latest.stamp)) {
            replaced[event] = true;
        } else {
            replaced[latest.event] = true;
            latest = current_;
        }
    }

private:
    std::string uid_;
    Version current_;
    bool changedOccurrence_ = false;
    std::unordered_map<std::string, Version> latest_;
};

Layout Fail(size_t line, std::string message) {
    Layout layout;
    layout.error = std::move(message);
    layout.errorLine = line;
    return layout;
}

// Why the file is refused before its lines are read: too large, UTF-16, or holding a NUL.
std::optional<Layout> WholeFileFault(std::string_view text) {
    if (text.size() > kMaxImportBytes) {
        return Fail(0, std::string("ファイルが大きすぎます（読み込めるのは ") + kMaxImportText +
                           " までです）。");
    }
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF") ||
        (text.size() >= 2 && (text[0] == '\0' || text[1] == '\0'))) {
        return Fail(0,
                    "UTF-16 には対応していません。UTF-8 で保存したファイルを読み込んでください。");
    }
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
        const auto line = size_t(std::count(text.begin(), text.begin() + ptrdiff_t(nul), '\n'));
        return Fail(line + 1, "NUL 文字（\\x00）があります。テキストの iCalendar ではありません。");
    }
    return std::nullopt;
}

// Where the scan stands: the components open around the line, and what it has found so far.
struct Scanner {
    struct Open {
        std::string name;
        size_t begin, line;
    };
    std::vector<Open> open;
    std::string zoneId;  // the TZID of the VTIMEZONE being read
    Versions versions;
    size_t events = 0;
    Layout layout;

    // A BEGIN line at `begin`: why the component cannot open there, or nothing once it is open.
    std::optional<std::string> Begin(const std::string& name, size_t begin, size_t number) {
        if (open.size() == kMaxIcsDepth) {
            return "BEGIN:" + name + " の入れ子が深すぎます（" + std::to_string(kMaxIcsDepth) +
                   " 段まで）。";
        }
        if (open.empty() && name != "VCALENDAR") {
            return "BEGIN:" + name + " が VCALENDAR の外にあります。";
        }
        if (!open.empty() && (name == "VCALENDAR" || (name == "VEVENT" && open.size() > 1))) {
            return open.back().name + " の中に BEGIN:" + name + " があります。";
        }
        if (open.empty()) {
            layout.calendars.emplace_back();
        }
        open.push_back({name, begin, number});
        if (name == "VTIMEZONE") {
            zoneId.clear();
        } else if (name == "VEVENT") {
            versions.Begin();
        }
        return std::nullopt;
    }

    // An END line ending at `end`: why it closes nothing open, or nothing once it has; a
    // calendar's event or time zone is then where it lies.
    std::optional<std::string> End(const std::string& name, size_t end) {
        if (open.empty() || open.back().name != name) {
            return "END:" + name + " に対応する BEGIN:" + name + " がありません。";
        }
        const Open ended = open.back();
        open.pop_back();
        if (open.size() == 1) {
            const Piece piece{ended.begin, end, ended.line};
            CalendarPieces& calendar = layout.calendars.back();
            if (name == "VEVENT") {
                calendar.events.push_back(piece);
                versions.End(events++, layout.replaced);
            } else if (name == "VTIMEZONE" && !zoneId.empty()) {
                calendar.zones.try_emplace(zoneId, piece);
            }
        }
        return std::nullopt;
    }

    // Any other line: what the scan keeps of it.
    void Take(const ContentLine& content) {
        if (open.size() == 1 && content.name == "METHOD") {
            layout.calendars.back().cancelNotice = ComponentName(content.value) == "CANCEL";
        } else if (open.size() == 2 && open.back().name == "VTIMEZONE" && content.name == "TZID") {
            zoneId = content.value;
        } else if (open.size() == 2 && open.back().name == "VEVENT") {
            versions.Take(content);
        }
    }
};

}  // namespace

Layout Scan(std::string_view text) {
    if (std::optional<Layout> refused = WholeFileFault(text)) {
        return std::move(*refused);
    }
    const size_t bom = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    LineReader reader(text, bom, 1);
    Scanner scan;
    std::string line;
    for (size_t begin = reader.offset(); reader.Next(line); begin = reader.offset()) {
        const size_t number = reader.number();
        if (line.size() > kMaxIcsLineBytes) {
            return Fail(number, "行が長すぎます（折り返しを戻して " +
                                    std::to_string(kMaxIcsLineBytes / 1024) + " KiB まで）。");
        }
        const ContentLine content = SplitContentLine(line);
        if (content.name != "BEGIN" && content.name != "END") {
            scan.Take(content);
            continue;
        }
        const std::string name = ComponentName(content.value);
        if (name.empty()) {
            return Fail(number, content.name + " の後に部品の名前（VEVENT など）がありません。");
        }
        if (std::optional<std::string> fault = content.name == "BEGIN"
                                                   ? scan.Begin(name, begin, number)
                                                   : scan.End(name, reader.offset())) {
            return Fail(number, std::move(*fault));
        }
    }
    if (!scan.open.empty()) {
        const std::string& name = scan.open.back().name;
        return Fail(scan.open.back().line,
                    "BEGIN:" + name + " に対応する END:" + name + " がありません。");
    }
    if (scan.layout.calendars.empty()) {
        return Fail(0, "iCalendar のデータ（BEGIN:VCALENDAR）がありません。");
    }
    return std::move(scan.layout);
}

// The component's BEGIN and END lines are given to libical as the scan read them, so that
// libical nests the component the same way and completes it at its last line. What it has not
// completed is left to icalparser_free: icalparser_clean would hand out a tree that
// icalparser_free then frees in part.
Component ParsePiece(std::string_view text, const Piece& piece) {
    icalparser* parser = icalparser_new();
    LineReader reader(text.substr(0, piece.end), piece.begin, piece.line);
    Component component;
    std::string line;
    while (reader.Next(line)) {
        if (const ContentLine content = SplitContentLine(line);
            content.name == "BEGIN" || content.name == "END") {
            line = content.name + ":" + ComponentName(content.value);
        }
        if (icalcomponent* done = icalparser_add_line(parser, line.data())) {
            component.reset(done);
        }
    }
    icalparser_free(parser);
    return component;
}

}  // namespace nemiro::ics
