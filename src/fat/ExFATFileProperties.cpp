/*
 * Converts exFAT's packed date and time fields into FILETIME ticks (100 ns since 1601-01-01). It
 * counts days with a March-based civil-date formula, adds the time of day and the 10 ms part, then
 * shifts by the stored UTC offset.
 */
#include "fat/ExFATFileProperties.h"

namespace zida {

namespace {

// Days from 1601-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysSince1601(int64_t year, unsigned month, unsigned day) {
  // January and February count as months 13 and 14 of the year before, so a leap day falls at the
  // end of the counted year.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(year - era * 400);
  // Day of a year that starts on March 1. Mar 1 gives (0+2)/5+0 = 0; Jan 1 gives (153*10+2)/5 =
  // 306.
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t daysSince1970 = era * 146097 + static_cast<int64_t>(doe) - 719468;
  return daysSince1970 + 134774;  // 1601-01-01 .. 1970-01-01
}

}  // namespace

uint64_t ExFATTimeToFileTime(uint16_t time, uint16_t date, uint8_t tenMs, uint8_t utcOffset) {
  const unsigned day = date & 0x1F;
  const unsigned month = (date >> 5) & 0x0F;
  const int64_t year = 1980 + (date >> 9);
  const unsigned seconds = (time & 0x1F) * 2;
  const unsigned minutes = (time >> 5) & 0x3F;
  const unsigned hours = time >> 11;
  // Returns 0 for an impossible date. Seconds are stored in 2-second steps, so a stored 29 gives
  // 58.
  if (day == 0 || month == 0 || month > 12 || hours > 23 || minutes > 59 || seconds > 59) return 0;
  constexpr int64_t kTicksPerSecond = 10'000'000;
  int64_t ticks = ((DaysSince1601(year, month, day) * 24 + hours) * 60 + minutes) * 60 + seconds;
  ticks *= kTicksPerSecond;
  // Values 0..199 cover 0 to 1.99 s; larger values are ignored.
  if (tenMs < 200) ticks += int64_t{tenMs} * 100'000;
  if (utcOffset & 0x80) {
    // Signed 7-bit count of 15-minute steps east of UTC.
    const int offset = (utcOffset & 0x40) ? static_cast<int>(utcOffset & 0x7F) - 128 : utcOffset & 0x7F;
    ticks -= int64_t{offset} * 15 * 60 * kTicksPerSecond;
  }
  return ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
}

}  // namespace zida
