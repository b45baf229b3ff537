#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "core/calendar.h"

namespace nemiro::test {

// The process in Tokyo's zone while it lives; its own zone back afterwards.
class InTokyo {
public:
    InTokyo() {
        const char* tz = std::getenv("TZ");
        savedTz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        ::setenv("TZ", "Asia/Tokyo", 1);
        ::tzset();
    }
    ~InTokyo() {
        if (savedTz_) {
            ::setenv("TZ", savedTz_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    InTokyo(const InTokyo&) = delete;
    InTokyo& operator=(const InTokyo&) = delete;

private:
    std::optional<std::string> savedTz_;
};

// Timed events take the date of the process's zone: these tests run in Tokyo's.
class TokyoTimeTest : public testing::Test {
protected:
    void SetUp() override { tokyo_.emplace(); }
    void TearDown() override { tokyo_.reset(); }

private:
    std::optional<InTokyo> tokyo_;
};

// Tokyo's date now, from the clock alone: nine hours ahead of UTC all year (no daylight saving
// time since 1951), so that no zone database is asked.
inline Date TokyoToday() {
    namespace chr = std::chrono;
    const chr::sys_seconds now(chr::seconds(std::time(nullptr)));
    const chr::year_month_day ymd(chr::floor<chr::days>(now + chr::hours(9)));
    return {int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day()))};
}

// The date a faked clock gives in Tokyo (NEMIRO_FAKED_TODAY, YYYY-MM-DD) in the runs under
// libfaketime (tests/CMakeLists.txt), or nothing in the others.
inline std::optional<Date> FakedToday() {
    const char* text = std::getenv("NEMIRO_FAKED_TODAY");
    if (text == nullptr) {
        return std::nullopt;
    }
    Date date;
    if (std::sscanf(text, "%d-%d-%d", &date.year, &date.month, &date.day) != 3) {
        ADD_FAILURE() << "NEMIRO_FAKED_TODAY is no date: " << text;
    }
    return date;
}

}  // namespace nemiro::test
