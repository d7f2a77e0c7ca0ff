/*
 * Turns DOS packed dates and times into FILETIME ticks by counting days since 1601 and rejecting
 * impossible fields, and cuts stored names at their first zero unit.
 */
#include "fat/FATFileProperties.h"

#include "formats/FATDirEntry.h"

namespace zida {

namespace {

// Days from 1601-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysSince1601(int year, int month, int day) {
  // Days from 1970-01-01 (Howard Hinnant's days_from_civil), then shifted.
  year -= month <= 2;
  // era rounds toward minus infinity for negative years; 1601-01-01 works out to day 0: year 1600,
  // era 4, doy 306, and 584388 + 306 - 719468 + 134774 = 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 134774;  // 134774 days from 1601 to 1970
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

uint64_t DosDateTimeToFileTime(uint16_t date, uint16_t time) {
  const DosDate d = DecodeDosDate(date);
  const DosTime t = DecodeDosTime(time);
  // Day ranges follow the leap rule, so 29 February of a non-leap year, month 0 or day 0 all give
  // 0.
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > DaysInMonth(d.year, d.month)) return 0;
  if (t.hours > 23 || t.minutes > 59 || t.seconds > 59) return 0;
  const int64_t seconds = DaysSince1601(d.year, d.month, d.day) * 86400 + t.hours * 3600 + t.minutes * 60 + t.seconds;
  // Seconds become 100 ns ticks by a factor of 10,000,000.
  return static_cast<uint64_t>(seconds) * 10000000ULL;
}

void CFATFileProperties::SetName(std::u16string_view name) {
  // A name without a zero unit is kept whole.
  const size_t end = name.find(u'\0');
  SetNameText(name.substr(0, end == std::u16string_view::npos ? name.size() : end));
}

}  // namespace zida
