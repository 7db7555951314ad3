// Attribute test and date arithmetic: no system calls, so the host build has
// them too.
#include "fs/fileops.h"

bool IsFolderAttributes(uint32_t attributes) {
  // The failure value has every bit set, the directory bit included.
  return attributes != kInvalidAttributes && (attributes & kAttributeDirectory) != 0;
}

bool IsLeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int32_t YearDayOf(int32_t year, int32_t month, int32_t day) {
  static const uint8_t kMonthDays[11] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30};
  int32_t yearDay = day - 1;
  for (int32_t m = 1; m < month && m <= 11; m++) yearDay += kMonthDays[m - 1];
  if (month > 2 && IsLeapYear(year)) yearDay++;
  return yearDay;
}

uint32_t PartsToDosStamp(const TimeParts* parts) {
  // MS-DOS date: bits 9..15 year - 1980, 5..8 month, 0..4 day.
  // MS-DOS time: bits 11..15 hour, 5..10 minute, 0..4 second / 2.
  return static_cast<uint32_t>(parts->year - 1980) << 25 | static_cast<uint32_t>(parts->month) << 21 |
         static_cast<uint32_t>(parts->day) << 16 | static_cast<uint32_t>(parts->hour) << 11 |
         static_cast<uint32_t>(parts->minute) << 5 | static_cast<uint32_t>(parts->second / 2);
}
