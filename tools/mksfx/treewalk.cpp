// mksfx's tree walk.
#include "treewalk.h"

#include <dirent.h>
#include <errno.h>
#include <fnmatch.h>
#include <limits.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>
#include <wctype.h>

#include <algorithm>
#include <map>

#include "build.h"
#include "common.h"
#include "fs/unicode.h"
#include "inputs.h"
#include "zip/names.h"
#include "zip/zipformat.h"

enum : uint8_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrFolder = 0x10,
  kAttrArchive = 0x20,
};

// MS-DOS date and time (APPNOTE 4.4.6) of a file time, in UTC (so that the
// builder's time zone changes no byte; the extended timestamp carries the
// same time for readers that know the zone), to the even second below;
// times outside 1980..2107 are held at the ends.
static void DosTime(time_t when, uint16_t* date, uint16_t* dosTime) {
  struct tm t;
  gmtime_r(&when, &t);
  if (t.tm_year < 80) {
    *date = (1 << 5) | 1;
    *dosTime = 0;
    return;
  }
  if (t.tm_year > 207) {
    *date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    *dosTime = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  *date = static_cast<uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
  *dosTime = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

std::string TrailingDropped(const std::string& part) {
  if (part.empty() || !(part.back() == '.' || part.back() == ' ')) return "";
  const std::string kept = part.substr(0, part.find_last_not_of(". ") + 1);
  return std::string("the name ends in a ") + (part.back() == '.' ? "dot" : "space") + ", which Windows drops (\"" +
         part + "\" would install as " + (kept.empty() ? "nothing" : "\"" + kept + "\"") + ")";
}

// One path component from the file system as the member name holds it:
// UTF-8 as it is, or with --codepage converted exactly to the code page.
// A Linux name is bytes; one that is not UTF-8 text is refused, since no one
// can tell which characters its bytes stand for.
static bool ComponentName(const std::string& given, const BuildOptions& o, std::string* out, std::string* error) {
  if (!Utf8IsValid(given.c_str())) {
    *error = "the name is not UTF-8 text, so its characters are unknown (rename it to UTF-8, e.g. with convmv)";
    return false;
  }
  for (unsigned char c : given) {
    if (c < 0x20 || strchr("\\:*?\"<>|", c)) {
      *error = "holds a character Windows does not allow in names";
      return false;
    }
  }
  const std::string dropped = TrailingDropped(given);
  if (!dropped.empty()) {
    *error = dropped + "; rename it";
    return false;
  }
  if (!o.namesInCodePage) {
    *out = given;
    return true;
  }
  std::string bad;
  if (!Utf8ToCodePageExact(given, o.codePage, out, &bad)) {
    *error = "\"" + bad + "\" has no place in code page " + std::to_string(o.codePage);
    return false;
  }
  return true;
}

// A member name for a message, as UTF-8.
static std::string Shown(const std::string& name, const BuildOptions& o) {
  return o.namesInCodePage ? CodePageToUtf8(name, o.codePage) : name;
}

// A component that Windows opens as a device (the module's own rule, in
// IsUnsafeName): CON, PRN, AUX, NUL, COM1-9, LPT1-9 (also COM¹-³, LPT¹-³),
// CONIN$, CONOUT$, in any case, with any extension or trailing spaces.
static bool IsDeviceName(std::string component) {
  component = component.substr(0, component.find('.'));
  while (!component.empty() && component.back() == ' ') component.pop_back();
  for (char& c : component)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (component == device) return true;
  if (component.compare(0, 3, "COM") != 0 && component.compare(0, 3, "LPT") != 0) return false;
  const std::string number = component.substr(3);
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\u00B9" || number == "\u00B2" ||
         number == "\u00B3";
}

bool Excluded(const BuildOptions& o, const std::string& name, bool folder) {
  const size_t slash = name.find_last_of('/');
  const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  for (std::string pattern : o.excludes) {
    if (!pattern.empty() && pattern.back() == '/') {
      if (!folder) continue;
      pattern.pop_back();
    }
    const std::string& text = pattern.find('/') == std::string::npos ? last : name;
    if (fnmatch(pattern.c_str(), text.c_str(), FNM_PATHNAME) == 0) return true;
  }
  return false;
}

std::string UnsafeNameReason(const std::string& name) {
  if (!IsUnsafeName(name.c_str(), true)) return "";
  for (size_t start = 0, end; start <= name.size(); start = end + 1) {
    end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (IsDeviceName(part)) return "\"" + part + "\" is a device name on Windows";
  }
  if (IsUnsafeName(name.c_str(), false))
    return "it could lead out of the destination: a \"..\" part, a leading / or \\, a drive or a colon";
  return "a character that Windows or a code page turns into a separator, dot or colon";
}

static bool AddEntry(Walker* w, const std::string& diskPath, const std::string& name, const struct stat& st) {
  // A name the module would skip: a device name (CON, aux.txt), or
  // characters that Windows or a code page turn into a separator, dot or
  // colon where that makes one (a fullwidth colon anywhere, a folder named
  // with two fullwidth full stops).
  const std::string shown = Shown(name, *w->options);
  const std::string why = UnsafeNameReason(shown);
  if (!why.empty()) {
    w->problems.push_back(ShownName(diskPath) + ": the module refuses the member name \"" + shown + "\" (" + why + ")");
    return true;
  }
  Entry e;
  e.diskPath = diskPath;
  e.name = name;
  e.folder = S_ISDIR(st.st_mode);
  e.size = e.folder ? 0 : static_cast<uint64_t>(st.st_size);
  // The time: the file's, or --mtime's; never later than
  // SOURCE_DATE_EPOCH (reproducible-builds.org).
  const BuildOptions& o = *w->options;
  e.modified = o.mtimeGiven ? o.mtime : static_cast<int64_t>(st.st_mtime);
  if (o.sourceDateEpochGiven && e.modified > o.sourceDateEpoch) e.modified = o.sourceDateEpoch;
  DosTime(static_cast<time_t>(e.modified), &e.date, &e.time);
  e.attributes = e.folder ? kAttrFolder : kAttrArchive;
  if (!(st.st_mode & S_IWUSR)) e.attributes |= kAttrReadOnly;
  // Linux has no hidden attribute; a dot name is hidden by convention (and
  // Wine shows it so).
  const size_t slash = name.find_last_of('/', name.size() - 2);
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  if (name[start] == '.') e.attributes |= kAttrHidden;
  w->entries.push_back(e);
  return true;
}

void FindOutputPlace(const std::string& output, OutputPlace* place) {
  place->path = output;
  struct stat st;
  place->exists = lstat(output.c_str(), &st) == 0;
  if (place->exists) {
    place->dev = st.st_dev;
    place->ino = st.st_ino;
  }
  const size_t slash = output.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : output.substr(0, slash);
  place->folderKnown = stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (place->folderKnown) {
    place->folderDev = st.st_dev;
    place->folderIno = st.st_ino;
  }
}

// The output in a folder the walk packs would be one of its members: in
// this build where it exists, in the next one if not. Told once.
static void CheckOutputFolder(Walker* w, const struct stat& folder, const std::string& diskPath,
                              const std::string& name) {
  OutputPlace* out = w->output;
  if (!out || out->reported || !out->folderKnown || folder.st_dev != out->folderDev || folder.st_ino != out->folderIno)
    return;
  const size_t slash = out->path.find_last_of('/');
  const std::string base = slash == std::string::npos ? out->path : out->path.substr(slash + 1);
  const std::string member = (name.empty() ? "" : Shown(name, *w->options) + "/") + base;
  if (Excluded(*w->options, member, false)) return;  // left out: no member, now or later
  out->reported = true;
  w->problems.push_back("-o " + ShownName(out->path) + ": the output lies in the input folder " + ShownName(diskPath) +
                        "/, where it would be the member \"" + ShownName(member) +
                        "\"; write the installer outside the inputs");
}

// Whether the folder at diskPath, a symbolic link, leads to a folder that
// the walk is in or one that holds it.
static bool LeadsBack(const Walker* w, const std::string& diskPath) {
  struct stat link;
  char target[PATH_MAX], folder[PATH_MAX];
  if (w->above.empty() || lstat(diskPath.c_str(), &link) != 0 || !S_ISLNK(link.st_mode) ||
      !realpath(diskPath.c_str(), target))
    return false;
  const std::string inside = std::string(target) + (strcmp(target, "/") == 0 ? "" : "/");
  for (const std::string& a : w->above)
    if (realpath(a.c_str(), folder) && (strcmp(folder, target) == 0 || std::string(folder).rfind(inside, 0) == 0))
      return true;
  return false;
}

static void Walk(Walker* w, const std::string& diskPath, const std::string& name) {
  struct stat st;
  if (stat(diskPath.c_str(), &st) != 0) {
    w->problems.push_back(InputError(diskPath, errno));
    return;
  }
  if (S_ISREG(st.st_mode)) {
    OutputPlace* out = w->output;
    if (out && out->exists && st.st_dev == out->dev && st.st_ino == out->ino) {
      if (!out->reported)
        w->problems.push_back("-o " + ShownName(out->path) + ": the output is the input file " + ShownName(diskPath) +
                              " (the same file); write the installer outside the inputs");
      out->reported = true;
    } else if (access(diskPath.c_str(), R_OK) != 0) {
      w->problems.push_back(ShownName(diskPath) + ": " + strerror(errno));
    } else {
      AddEntry(w, diskPath, name, st);
    }
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    w->problems.push_back(ShownName(diskPath) + ": neither a file nor a folder");
    return;
  }
  // A symbolic link to a folder that holds the folder the walk is in leads
  // back round: told once, at the link, and nothing below it is walked.
  if (LeadsBack(w, diskPath)) {
    const std::pair<dev_t, ino_t> folder = {st.st_dev, st.st_ino};
    if (std::find(w->loops.begin(), w->loops.end(), folder) != w->loops.end()) return;
    w->loops.push_back(folder);
    char target[PATH_MAX];
    const ssize_t n = readlink(diskPath.c_str(), target, sizeof target - 1);
    target[n > 0 ? n : 0] = 0;
    w->problems.push_back(
        ShownName(diskPath) + ": a symbolic link (to " + ShownName(target) +
        ") that leads back to a folder holding it, a loop; remove the link or leave it out with --exclude");
    return;
  }
  if (!name.empty()) AddEntry(w, diskPath, name + "/", st);
  CheckOutputFolder(w, st, diskPath, name);
  DIR* dir = opendir(diskPath.c_str());
  if (!dir) {
    w->problems.push_back(ShownName(diskPath) + ": " + strerror(errno));
    return;
  }
  std::vector<std::string> children;
  while (struct dirent* d = readdir(dir)) {
    if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0) children.push_back(d->d_name);
  }
  closedir(dir);
  std::sort(children.begin(), children.end());
  w->above.push_back(diskPath);
  for (const std::string& child : children) {
    if (!w->options->excludes.empty()) {
      struct stat cs;
      const bool folder = stat((diskPath + "/" + child).c_str(), &cs) == 0 && S_ISDIR(cs.st_mode);
      if (Excluded(*w->options, (name.empty() ? "" : Shown(name, *w->options) + "/") + child, folder)) continue;
    }
    std::string converted, error;
    if (!ComponentName(child, *w->options, &converted, &error)) {
      w->problems.push_back(ShownName(diskPath + "/" + child) + ": " + error);
      continue;
    }
    Walk(w, diskPath + "/" + child, name.empty() ? converted : name + "/" + converted);
  }
  w->above.pop_back();
}

// The name as Windows compares names: each component without its trailing
// dots and spaces (which Windows drops), in capitals (names differ not by
// case). *trimmed tells whether dropping changed anything.
static std::string WindowsKey(const std::string& utf8, bool* trimmed) {
  static const bool locale = setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  (void)locale;
  std::string key;
  *trimmed = false;
  for (size_t start = 0, end; start <= utf8.size(); start = end + 1) {
    end = utf8.find('/', start);
    if (end == std::string::npos) end = utf8.size();
    size_t stop = end;
    while (stop > start && (utf8[stop - 1] == '.' || utf8[stop - 1] == ' ')) stop--;
    if (stop != end) *trimmed = true;
    const std::string part = utf8.substr(start, stop - start);
    for (const char* p = part.c_str(); *p;) {
      const int32_t c = Utf8Next(&p);
      char encoded[8];
      const size_t n = wcrtomb(encoded, static_cast<wchar_t>(towupper(static_cast<wint_t>(c))), nullptr);
      if (c >= 0 && n != static_cast<size_t>(-1)) key.append(encoded, n);
    }
    if (end < utf8.size()) key += '/';
  }
  return key;
}

// The length Windows counts in a path: UTF-16 units (names in UTF-8), or
// bytes of the code page (the 9x family's ANSI calls).
static size_t WindowsLength(const std::string& name, const BuildOptions& o) {
  if (o.namesInCodePage) return name.size();
  size_t n = 0;
  for (const char* p = name.c_str(); *p;) n += Utf8Next(&p) > 0xFFFF ? 2 : 1;
  return n;
}

void CheckNames(Walker* w) {
  const BuildOptions& o = *w->options;
  std::map<std::string, size_t> seen;  // Windows key: first entry
  std::vector<std::string> clashedFolders;
  for (size_t i = 0; i < w->entries.size(); i++) {
    const Entry& e = w->entries[i];
    const std::string name = Shown(e.name, o);
    const std::string bare = e.folder ? name.substr(0, name.size() - 1) : name;
    const size_t length = WindowsLength(e.folder ? e.name.substr(0, e.name.size() - 1) : e.name, o);
    const size_t limit = (e.folder ? 247 : 259) - kDestinationRoom - 1;
    if (length > limit)
      w->problems.push_back(ShownName(e.diskPath) + ": the member name \"" + bare + "\" is " + std::to_string(length) +
                            " characters; below a destination of " + std::to_string(int(kDestinationRoom)) +
                            " characters it passes the longest path Windows creates (a " +
                            (e.folder ? "folder" : "file") + " name takes at most " + std::to_string(limit) + ")");
    bool trimmed;
    const std::string key = WindowsKey(bare, &trimmed);
    auto first = seen.find(key);
    if (first == seen.end()) {
      seen[key] = i;
      continue;
    }
    bool inside = false;  // below two folders already reported as one
    for (const std::string& f : clashedFolders) inside = inside || key.compare(0, f.size(), f) == 0;
    if (inside) continue;
    if (e.folder) clashedFolders.push_back(key + "/");
    const Entry& other = w->entries[first->second];
    const std::string otherName = Shown(other.folder ? other.name.substr(0, other.name.size() - 1) : other.name, o);
    if (otherName == bare) {
      w->problems.push_back(ShownName(other.diskPath) + " and " + ShownName(e.diskPath) + " give the same member \"" +
                            bare + "\"");
      continue;
    }
    bool otherTrimmed;
    WindowsKey(otherName, &otherTrimmed);
    w->problems.push_back(ShownName(other.diskPath) + " and " + ShownName(e.diskPath) +
                          " would be one file on Windows: \"" + otherName + "\" and \"" + bare + "\" differ only " +
                          (trimmed || otherTrimmed ? "by trailing dots or spaces, which Windows drops" : "in case") +
                          "; rename one");
  }
}

bool CollectEntries(Walker* w) {
  for (const std::string& given : w->options->paths) {
    std::string path = given;
    bool contents = false;
    while (path.size() > 1 &&
           (path.back() == '/' || (path.size() > 2 && path.compare(path.size() - 2, 2, "/.") == 0))) {
      path.erase(path.size() - (path.back() == '/' ? 1 : 2));
      contents = true;
    }
    if (path == ".") contents = true;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      w->problems.push_back(InputError(path, errno));
      continue;
    }
    std::string name;
    if (!contents || !S_ISDIR(st.st_mode)) {
      char resolved[PATH_MAX];
      if (!realpath(path.c_str(), resolved)) {
        w->problems.push_back(ShownName(given) + ": " + strerror(errno));
        continue;
      }
      const char* base = strrchr(resolved, '/');
      const std::string last = base && base[1] ? base + 1 : resolved;
      if (last == "/" || last.empty()) {
        w->problems.push_back(given + ": the root folder has no name; give it as \"/\" with its contents");
        continue;
      }
      if (Excluded(*w->options, last, S_ISDIR(st.st_mode))) continue;
      std::string error;
      if (!ComponentName(last, *w->options, &name, &error)) {
        w->problems.push_back(ShownName(given) + ": " + error);
        continue;
      }
    }
    Walk(w, path, name);
  }
  CheckNames(w);
  return w->problems.empty();
}
