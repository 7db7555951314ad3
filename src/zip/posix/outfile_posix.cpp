// Host side of finishing an extracted file, for tests and tools: file times
// through the C library's local-time rules, the read-only attribute as the
// owner's write permission.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "zip/outfile.h"

enum : uint64_t {
  kTicksPerSecond = 10000000u,              // file times count 100 ns units
  kSecondsFrom1601To1970 = 11644473600ull,  // 369 years with 89 leap days
};

static uint64_t ticksOf(const FileTime* t) { return (static_cast<uint64_t>(t->highPart) << 32) | t->lowPart; }

static void setTicks(FileTime* t, uint64_t ticks) {
  t->lowPart = static_cast<uint32_t>(ticks);
  t->highPart = static_cast<uint32_t>(ticks >> 32);
}

// Days from 1970-01-01 to the given date of the Gregorian calendar.
static int64_t daysFromEpoch(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

bool OutDosToFileTime(uint16_t date, uint16_t time, FileTime* local) {
  static const int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int year = 1980 + (date >> 9);
  const int month = (date >> 5) & 0x0F;
  const int day = date & 0x1F;
  const int hour = time >> 11;
  const int minute = (time >> 5) & 0x3F;
  const int second = (time & 0x1F) * 2;
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return false;
  const int monthDays = kDaysInMonth[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  if (day > monthDays) return false;
  const int64_t seconds = daysFromEpoch(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  setTicks(local, (static_cast<uint64_t>(seconds) + kSecondsFrom1601To1970) * kTicksPerSecond);
  return true;
}

static pthread_mutex_t gZoneLock = PTHREAD_MUTEX_INITIALIZER;

bool OutLocalToUtc(const FileTime* local, FileTime* utc) {
  const uint64_t ticks = ticksOf(local);
  const time_t wall = static_cast<time_t>(ticks / kTicksPerSecond - kSecondsFrom1601To1970);
  // gmtime_r and mktime read the zone's rules into the C library's state;
  // the engine's workers call them at once (the library's own lock is one
  // the thread checker cannot see).
  pthread_mutex_lock(&gZoneLock);
  struct tm parts;
  time_t moment = -1;
  if (gmtime_r(&wall, &parts)) {
    parts.tm_isdst = -1;  // as the local rules have it on that day
    moment = mktime(&parts);
  }
  pthread_mutex_unlock(&gZoneLock);
  if (moment == static_cast<time_t>(-1)) return false;
  setTicks(utc, (static_cast<uint64_t>(moment) + kSecondsFrom1601To1970) * kTicksPerSecond + ticks % kTicksPerSecond);
  return true;
}

bool OutReopen(const char* path, intptr_t* handle) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  *handle = fd;
  return true;
}

bool OutSetTimes(intptr_t handle, const FileTime* time) {
  const uint64_t ticks = ticksOf(time);
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(ticks / kTicksPerSecond - kSecondsFrom1601To1970);
  times[0].tv_nsec = static_cast<long>(ticks % kTicksPerSecond) * 100;
  times[1] = times[0];
  return futimens(static_cast<int>(handle), times) == 0;
}

void OutClose(intptr_t handle) { close(static_cast<int>(handle)); }

bool OutSetAttributes(const char* path, uint32_t attributes) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return true;
  const mode_t mode = (attributes & 0x01) ? (st.st_mode & ~static_cast<mode_t>(0222)) : (st.st_mode | S_IWUSR);
  return chmod(path, mode) == 0;
}

bool OutDelete(const char* path) { return unlink(path) == 0; }
