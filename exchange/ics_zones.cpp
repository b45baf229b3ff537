#include "exchange/ics_zones.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "exchange/ics.h"

namespace nemiro::ics {

namespace {

// The zone names of the system's database, from its own list (tzdata.zi: "Z name" for a
// zone, "L target name" for a link).
const std::unordered_set<std::string>& SystemZoneNames() {
    static const std::unordered_set<std::string> names = [] {
        std::unordered_set<std::string> result;
        const char* folder = icaltzutil_get_zone_directory();
        std::ifstream in(std::string(folder ? folder : "/usr/share/zoneinfo") + "/tzdata.zi");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string kind, first, second;
            words >> kind >> first >> second;
            if (kind == "Z") {
                result.insert(first);
            } else if (kind == "L") {
                result.insert(second);
            }
        }
        return result;
    }();
    return names;
}

// The system's zone of that name. A TZID such as "/example.org/2024/Asia/Tokyo" names the
// zone after its prefix. Only names from the list reach libical, which opens the file of
// that name in its zone folder.
icaltimezone* SystemZone(std::string_view tzid) {
    const auto& names = SystemZoneNames();
    auto zone = [&](std::string_view name) -> icaltimezone* {
        if (name.empty() || name.starts_with('/') || name.find("..") != std::string_view::npos ||
            !names.contains(std::string(name))) {
            return nullptr;
        }
        return icaltimezone_get_builtin_timezone(std::string(name).c_str());
    };
    if (!tzid.starts_with('/')) {
        return zone(tzid);
    }
    for (size_t slash = 0; slash != std::string_view::npos; slash = tzid.find('/', slash + 1)) {
        if (icaltimezone* found = zone(tzid.substr(slash + 1))) {
            return found;
        }
    }
    return nullptr;
}

template <size_t N>
size_t Count(const short (&list)[N]) {
    size_t count = 0;
    while (count < N && list[count] != ICAL_RECURRENCE_ARRAY_MAX) {
        ++count;
    }
    return count;
}

// A rule that changes the offset on one day of the year, a day every year has: a fixed date
// (BYMONTHDAY=25), the n-th weekday of the month (BYDAY=2SU, -1SU, n up to 4) or the weekday
// in a run of seven days (BYDAY=SU;BYMONTHDAY=8,9,10,11,12,13,14). A rule that can never
// occur would have libical search every year for it.
bool IsYearlyChange(const icalrecurrencetype& r) {
    if (r.freq != ICAL_YEARLY_RECURRENCE || !Empty(r.by_second) || !Empty(r.by_minute) ||
        !Empty(r.by_hour) || !Empty(r.by_year_day) || !Empty(r.by_week_no) ||
        !Empty(r.by_set_pos) || Count(r.by_month) > 1 || Count(r.by_day) > 1) {
        return false;
    }
    std::vector<int> days(r.by_month_day, r.by_month_day + Count(r.by_month_day));
    std::sort(days.begin(), days.end());
    for (int day : days) {
        if (day == 0 || day > 28 || day < -28 || (day > 0) != (days[0] > 0)) {
            return false;
        }
    }
    if (Empty(r.by_day)) {
        return days.size() <= 1;
    }
    const int position = icalrecurrencetype_day_position(r.by_day[0]);
    if (position != 0) {
        return days.empty() && position >= -4 && position <= 4;
    }
    return days.size() == 7 && days[6] - days[0] == 6 &&
           std::adjacent_find(days.begin(), days.end()) == days.end();
}

// The most observances (STANDARD, DAYLIGHT) a file's zone may have, and the first year its
// rules are expanded from: a rule that starts earlier (some programs write 1601) starts
// then instead, which changes no time after it. A leap year, so that 29 February stays a date.
constexpr size_t kMaxZoneObservances = 16;
constexpr int kFirstZoneRuleYear = 1904;

// Why a file's VTIMEZONE cannot be used, or nothing; its rules' starts are moved up to
// kFirstZoneRuleYear.
std::optional<std::string> ZoneFault(icalcomponent* zone) {
    size_t observances = 0;
    for (icalcomponent* part = icalcomponent_get_first_component(zone, ICAL_ANY_COMPONENT); part;
         part = icalcomponent_get_next_component(zone, ICAL_ANY_COMPONENT)) {
        const icalcomponent_kind kind = icalcomponent_isa(part);
        if (kind != ICAL_XSTANDARD_COMPONENT && kind != ICAL_XDAYLIGHT_COMPONENT) {
            continue;
        }
        if (++observances > kMaxZoneObservances) {
            return "STANDARD と DAYLIGHT が " + std::to_string(kMaxZoneObservances) + " を超えます";
        }
        bool ruled = false;
        for (icalproperty* p = icalcomponent_get_first_property(part, ICAL_RRULE_PROPERTY); p;
             p = icalcomponent_get_next_property(part, ICAL_RRULE_PROPERTY)) {
            const icalrecurrencetype rule = icalproperty_get_rrule(p);
            if (!IsYearlyChange(rule)) {
                return "毎年の決まった日ではない規則（RRULE:" + RuleText(rule) + "）があります";
            }
            ruled = true;
        }
        icalproperty* dtstart = icalcomponent_get_first_property(part, ICAL_DTSTART_PROPERTY);
        if (dtstart == nullptr) {
            return std::string("DTSTART がありません");
        }
        icaltimetype start = icalproperty_get_dtstart(dtstart);
        if (ruled && start.year < kFirstZoneRuleYear) {
            start.year = kFirstZoneRuleYear;
            icalproperty_set_dtstart(dtstart, start);
        }
    }
    if (observances == 0) {
        return std::string("STANDARD も DAYLIGHT もありません");
    }
    return std::nullopt;
}

// Every field a time can hold, before libical would normalise one out of range.
bool InRange(const icaltimetype& t) {
    return t.year >= 1 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
           t.day <= DaysInMonth(t.year, t.month) && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 &&
           t.minute <= 59 && t.second >= 0 && t.second <= 60;
}

}  // namespace

Zones::~Zones() {
    for (icaltimezone* zone : own_) {
        icaltimezone_free(zone, 1);
    }
}

const std::variant<icaltimezone*, std::string>& Zones::Find(const std::string& tzid) {
    auto found = found_.find(tzid);
    if (found == found_.end()) {
        found = found_.emplace(tzid, Look(tzid)).first;
    }
    return found->second;
}

std::variant<icaltimezone*, std::string> Zones::Look(const std::string& tzid) {
    if (icaltimezone* zone = SystemZone(tzid)) {
        return zone;
    }
    const std::string named = "時間帯「" + tzid + "」";
    const auto piece = calendar_.zones.find(tzid);
    if (piece == calendar_.zones.end()) {
        return named +
               "がこのコンピューターの時間帯になく、ファイルにも定義（VTIMEZONE）が"
               "ありません。";
    }
    if (fileZones_ == kMaxIcsFileZones) {
        return named + "を使えません: ファイルで定義された時間帯が " +
               std::to_string(kMaxIcsFileZones) + " を超えます。";
    }
    Component component = ParsePiece(text_, piece->second);
    if (!component || icalcomponent_isa(component.get()) != ICAL_VTIMEZONE_COMPONENT) {
        return named + "の定義（VTIMEZONE）を読めません。";
    }
    if (const std::optional<std::string> fault = ZoneFault(component.get())) {
        return named + "の定義（VTIMEZONE）を使えません: " + *fault + "。";
    }
    ++fileZones_;
    icaltimezone* zone = icaltimezone_new();
    if (icaltimezone_set_component(zone, component.get()) == 0) {
        icaltimezone_free(zone, 1);
        return named + "の定義（VTIMEZONE）を読めません。";
    }
    component.release();  // the zone's now
    own_.push_back(zone);
    return zone;
}

std::optional<std::string> ResolveTimes(icalcomponent* component, Zones& zones) {
    for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(component, ICAL_ANY_PROPERTY)) {
        icalparameter* parameter = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER);
        if (parameter == nullptr) {
            continue;
        }
        const char* id = icalparameter_get_tzid(parameter);
        const std::string tzid = id ? id : "";
        while (icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER) != nullptr) {
            icalproperty_remove_parameter_by_kind(p, ICAL_TZID_PARAMETER);
        }
        const icalproperty_kind kind = icalproperty_isa(p);
        icalvalue* value = icalproperty_get_value(p);
        if ((kind != ICAL_DTSTART_PROPERTY && kind != ICAL_DTEND_PROPERTY) || value == nullptr ||
            icalvalue_isa(value) != ICAL_DATETIME_VALUE) {
            continue;
        }
        const icaltimetype local = icalvalue_get_datetime(value);
        if (local.is_date || icaltime_is_utc(local) || !InRange(local)) {
            continue;
        }
        const std::variant<icaltimezone*, std::string>& zone = zones.Find(tzid);
        if (const std::string* reason = std::get_if<std::string>(&zone)) {
            return *reason;
        }
        const std::time_t seconds = icaltime_as_timet_with_zone(local, std::get<0>(zone));
        icalvalue_set_datetime(
            value, icaltime_from_timet_with_zone(seconds, 0, icaltimezone_get_utc_timezone()));
    }
    for (icalcomponent* c = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT); c;
         c = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT)) {
        for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_ANY_PROPERTY); p;
             p = icalcomponent_get_next_property(c, ICAL_ANY_PROPERTY)) {
            while (icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER) != nullptr) {
                icalproperty_remove_parameter_by_kind(p, ICAL_TZID_PARAMETER);
            }
        }
    }
    return std::nullopt;
}

}  // namespace nemiro::ics
