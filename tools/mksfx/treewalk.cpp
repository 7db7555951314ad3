// mksfx's tree walk.
#include "treewalk.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "build.h"
#include "common.h"
#include "fs/unicode.h"
#include "zip/names.h"
#include "zip/zipformat.h"

enum : uint8_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrFolder = 0x10,
  kAttrArchive = 0x20,
};

// MS-DOS date and time (APPNOTE 4.4.6) of a file time, in local time, to
// the even second below; times outside 1980..2107 are held at the ends.
static void DosTime(time_t when, uint16_t* date, uint16_t* dosTime) {
  struct tm t;
  localtime_r(&when, &t);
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

static bool AddEntry(Walker* w, const std::string& diskPath, const std::string& name, const struct stat& st) {
  // A name the module would skip as leading out of the destination: a
  // device name (CON, aux.txt), or characters that Windows or a code page
  // turn into a separator, dot or colon where that makes one (a fullwidth
  // colon anywhere, a folder named with two fullwidth full stops).
  const std::string shown = Shown(name, *w->options);
  if (isUnsafeName(shown.c_str(), true)) {
    w->error = diskPath + ": the module refuses the member name \"" + shown +
               "\" (a device name, or a character that Windows or a code page turns into a separator, dot or colon)";
    return false;
  }
  Entry e;
  e.diskPath = diskPath;
  e.name = name;
  e.folder = S_ISDIR(st.st_mode);
  e.size = e.folder ? 0 : static_cast<uint64_t>(st.st_size);
  DosTime(st.st_mtime, &e.date, &e.time);
  e.attributes = e.folder ? kAttrFolder : kAttrArchive;
  if (!(st.st_mode & S_IWUSR)) e.attributes |= kAttrReadOnly;
  // Linux has no hidden attribute; a dot name is hidden by convention (and
  // Wine shows it so).
  const size_t slash = name.find_last_of('/', name.size() - 2);
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  if (name[start] == '.') e.attributes |= kAttrHidden;
  const std::string visible = name.substr(0, name.size() - (e.folder ? 1 : 0));
  size_t length = visible.size();
  if (!w->options->namesInCodePage) {
    length = 0;
    for (const char* p = visible.c_str(); *p; length++) Utf8Next(&p);
  }
  if (length > kMaxNameLength) {
    w->error = diskPath + ": the member name is longer than the module's 259 " +
               (w->options->namesInCodePage ? "bytes" : "characters");
    return false;
  }
  w->entries.push_back(e);
  return true;
}

static bool Walk(Walker* w, const std::string& diskPath, const std::string& name) {
  struct stat st;
  if (stat(diskPath.c_str(), &st) != 0) {
    w->error = diskPath + ": " + strerror(errno);
    return false;
  }
  for (const auto& s : w->skip)
    if (s.first == st.st_dev && s.second == st.st_ino) return true;
  if (S_ISREG(st.st_mode)) {
    if (access(diskPath.c_str(), R_OK) != 0) {
      w->error = diskPath + ": " + strerror(errno);
      return false;
    }
    return AddEntry(w, diskPath, name, st);
  }
  if (!S_ISDIR(st.st_mode)) {
    w->error = diskPath + ": neither a file nor a folder";
    return false;
  }
  if (!name.empty() && !AddEntry(w, diskPath, name + "/", st)) return false;
  DIR* dir = opendir(diskPath.c_str());
  if (!dir) {
    w->error = diskPath + ": " + strerror(errno);
    return false;
  }
  std::vector<std::string> children;
  while (struct dirent* d = readdir(dir)) {
    if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0) children.push_back(d->d_name);
  }
  closedir(dir);
  std::sort(children.begin(), children.end());
  for (const std::string& child : children) {
    std::string converted;
    if (!ComponentName(child, *w->options, &converted, &w->error)) {
      w->error = ShownName(diskPath + "/" + child) + ": " + w->error;
      return false;
    }
    if (!Walk(w, diskPath + "/" + child, name.empty() ? converted : name + "/" + converted)) return false;
  }
  return true;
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
      w->error = given + ": " + strerror(errno);
      return false;
    }
    std::string name;
    if (!contents || !S_ISDIR(st.st_mode)) {
      char resolved[PATH_MAX];
      if (!realpath(path.c_str(), resolved)) {
        w->error = given + ": " + strerror(errno);
        return false;
      }
      const char* base = strrchr(resolved, '/');
      const std::string last = base && base[1] ? base + 1 : resolved;
      if (last == "/" || last.empty()) {
        w->error = given + ": the root folder has no name; give it as \"/\" with its contents";
        return false;
      }
      if (!ComponentName(last, *w->options, &name, &w->error)) {
        w->error = ShownName(given) + ": " + w->error;
        return false;
      }
    }
    if (!Walk(w, path, name)) return false;
  }
  std::vector<std::string> names;
  for (const Entry& e : w->entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  for (size_t i = 1; i < names.size(); i++) {
    if (names[i] == names[i - 1]) {
      w->error = "two inputs give the member \"" + Shown(names[i], *w->options) + "\"";
      return false;
    }
  }
  return true;
}
