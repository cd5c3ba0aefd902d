/*
 * Turns MDTM text, SYSTEMTIME and FILETIME values into one number, whole seconds since 1601-01-01,
 * and turns that number back into a FILETIME or an HTTP date. Text and SYSTEMTIME fields go
 * through ValidTime before DaysSince1601 counts their days, so its unsigned year - 1601 cannot
 * wrap. FormatHttpDate walks the same day count backwards. An output is written only once its
 * input has passed the checks, and nothing is kept between calls.
 */
#include "transfer/file_time.h"

namespace xfer {

namespace {

constexpr uint64_t kSecondsPerDay = 86400;
// A FILETIME tick is 100 nanoseconds.
constexpr uint64_t kTicksPerSecond = 10000000;

bool IsLeap(uint64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysIn(uint64_t year, unsigned month) {
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days from 1601-01-01 to the date; the date is valid and not before 1601.
uint64_t DaysSince1601(uint64_t year, unsigned month, unsigned day) {
    const uint64_t y = year - 1601;
    // 1601 opens a 400-year cycle, so plain divisions count the leap days passed: for 2001, y is
    // 400 and 146000 + 100 - 4 + 1 gives 146097.
    uint64_t days = y * 365 + y / 4 - y / 100 + y / 400;
    for (unsigned m = 1; m < month; ++m) days += DaysIn(year, m);
    return days + day - 1;
}

// The month is tested before the day because DaysIn indexes its table with month - 1.
bool ValidTime(uint64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
    // 60 would be a leap second, which no file system stores.
    return year >= 1601 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= DaysIn(year, month) &&
           hour < 24 && minute < 60 && second < 60;
}

// Stops at the first character that is no digit, a terminator included, so a short text is not
// read past its end.
bool Digits(const char *text, int count, unsigned *value) {
    unsigned v = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + static_cast<unsigned>(text[i] - '0');
    }
    *value = v;
    return true;
}

// Fills from the last digit back, padding with zeros (7 in width 2 gives "07"), and moves the
// caller's pointer on.
void PutNumber(char *&out, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out += width;
}

void PutText(char *&out, const char *text) {
    while (*text != '\0') *out++ = *text++;
}

} // namespace

bool ParseMdtmTime(const char *text, uint64_t *seconds) {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The chain ends at the first failure, so a later offset is read only when all characters
    // before it were digits.
    if (text == nullptr || !Digits(text, 4, &year) || !Digits(text + 4, 2, &month) || !Digits(text + 6, 2, &day) ||
        !Digits(text + 8, 2, &hour) || !Digits(text + 10, 2, &minute) || !Digits(text + 12, 2, &second)) {
        return false;
    }
    const char *rest = text + 14;
    if (*rest == '.') {
        ++rest;
        if (*rest < '0' || *rest > '9') return false;
        while (*rest >= '0' && *rest <= '9') ++rest;
    }
    // A line end left on the reply fails here too, so the caller cuts it off first.
    if (*rest != '\0') return false;
    if (!ValidTime(year, month, day, hour, minute, second)) return false;
    *seconds = DaysSince1601(year, month, day) * kSecondsPerDay + hour * 3600u + minute * 60u + second;
    return true;
}

bool SecondsOfSystemTime(const SYSTEMTIME &time, uint64_t *seconds) {
    if (!ValidTime(time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond)) return false;
    *seconds = DaysSince1601(time.wYear, time.wMonth, time.wDay) * kSecondsPerDay + time.wHour * 3600u +
               time.wMinute * 60u + time.wSecond;
    return true;
}

uint64_t SecondsOfFileTime(const FILETIME &time) {
    // The division drops the part of a second, which the other forms do not carry.
    return ((uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime) / kTicksPerSecond;
}

FILETIME FileTimeOfSeconds(uint64_t seconds) {
    const uint64_t ticks = seconds * kTicksPerSecond;
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

bool FormatHttpDate(uint64_t seconds, char *out) {
    static const char *const kWeekdays[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}; // 1601-01-01 was a Monday
    static const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    uint64_t days = seconds / kSecondsPerDay;
    const auto inDay = static_cast<unsigned>(seconds % kSecondsPerDay);
    // Taken before the steps below use up days.
    const char *weekday = kWeekdays[days % 7];
    // Every 400 years the calendar repeats itself, 146097 days long.
    uint64_t year = 1601 + days / 146097 * 400;
    days %= 146097;
    for (;;) {
        const unsigned length = IsLeap(year) ? 366 : 365;
        if (days < length) break;
        days -= length;
        if (++year > 9999) return false;
    }
    // What is left of days counts from 0: in a common year 59 loses 31 and 28, giving 0 in month
    // 3, printed as 01 Mar.
    unsigned month = 1;
    while (days >= DaysIn(year, month)) days -= DaysIn(year, month++);
    char *at = out;
    PutText(at, weekday);
    PutText(at, ", ");
    PutNumber(at, static_cast<unsigned>(days) + 1, 2);
    *at++ = ' ';
    PutText(at, kMonths[month - 1]);
    *at++ = ' ';
    PutNumber(at, static_cast<unsigned>(year), 4);
    *at++ = ' ';
    PutNumber(at, inDay / 3600, 2);
    *at++ = ':';
    PutNumber(at, inDay / 60 % 60, 2);
    *at++ = ':';
    PutNumber(at, inDay % 60, 2);
    PutText(at, " GMT");
    *at = '\0';
    return true;
}

} // namespace xfer
