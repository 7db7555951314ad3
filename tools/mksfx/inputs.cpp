// mksfx build's input checks.
#include "inputs.h"

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "build.h"
#include "common.h"
#include "messages.h"
#include "peres.h"
#include "scriptcheck.h"
#include "zip/zipformat.h"

static bool Refuse(std::string* error, const std::string& why) {
  *error = why;
  return false;
}

static bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

static std::string ToolFolder() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  self[n] = 0;
  char* slash = strrchr(self, '/');
  if (slash) *slash = 0;
  return self;
}

// The module a build takes without --module: zipsfx32.exe beside mksfx
// (dist/), or where ./run install puts it (PREFIX/share/pellix-sfx/ for
// PREFIX/bin/mksfx). Empty when neither is there.
static std::string DefaultModule() {
  const std::string folder = ToolFolder();
  for (const std::string& candidate : {folder + "/zipsfx32.exe", folder + "/../" + kModuleFolder + "/zipsfx32.exe"}) {
    char resolved[PATH_MAX];
    if (access(candidate.c_str(), F_OK) == 0) return realpath(candidate.c_str(), resolved) ? resolved : candidate;
  }
  return "";
}

static bool ReadInputText(const std::string& path, const char* what, std::string* data, std::string* error) {
  if (!ReadWholeFile(path, data, error)) {
    *error = std::string(what) + " " + *error;
    return false;
  }
  return true;
}

// ---- the module --------------------------------------------------------------

// The named resource every module of this project carries (res/zipsfx.rc):
// type RT_RCDATA, name PELLIXSFX, this text.
static const uint16_t kResourceRcData = 10;
static const char kMarkName[] = "PELLIXSFX";
static const char kMarkText[] = "Pellix ZIP SFX module";

struct PeView {
  const uint8_t* data;
  size_t size;
  size_t sections;  // offset of the section table
  uint32_t sectionCount;
};

static bool Inside(const PeView& pe, uint64_t at, uint64_t length) { return at <= pe.size && length <= pe.size - at; }

// The file offset of a relative virtual address, by the section that holds
// it (PE/COFF: section table, VirtualAddress and PointerToRawData).
static bool RvaToOffset(const PeView& pe, uint32_t rva, size_t* offset) {
  for (uint32_t i = 0; i < pe.sectionCount; i++) {
    const uint8_t* s = pe.data + pe.sections + 40 * i;
    const uint32_t address = ReadLe32(s + 12), rawSize = ReadLe32(s + 16), raw = ReadLe32(s + 20);
    if (rva >= address && rva - address < rawSize) {
      *offset = raw + (rva - address);
      return *offset < pe.size;
    }
  }
  return false;
}

// The entry of a resource directory (16-byte header, then 8-byte entries,
// named ones first) whose id or name matches; its OffsetToData, or 0.
static uint32_t FindResourceEntry(const PeView& pe, size_t root, size_t directory, uint16_t id, const char* name) {
  if (!Inside(pe, directory, 16)) return 0;
  const uint8_t* d = pe.data + directory;
  const uint32_t named = ReadLe16(d + 12), ids = ReadLe16(d + 14);
  for (uint32_t i = 0; i < named + ids; i++) {
    if (!Inside(pe, directory + 16 + 8 * i, 8)) return 0;
    const uint8_t* e = d + 16 + 8 * i;
    const uint32_t key = ReadLe32(e);
    bool match;
    if (key & 0x80000000u) {
      const size_t at = root + (key & 0x7FFFFFFFu);
      if (!name || !Inside(pe, at, 2)) continue;
      const uint32_t length = ReadLe16(pe.data + at);
      match = length == strlen(name) && Inside(pe, at + 2, 2 * length);
      for (uint32_t c = 0; match && c < length; c++) match = ReadLe16(pe.data + at + 2 + 2 * c) == uint8_t(name[c]);
    } else {
      match = !name && (id == 0xFFFF || key == id);
    }
    if (match) return ReadLe32(e + 4);
  }
  return 0;
}

// Whether the file is a Windows GUI program for x86 or x86-64 (PE/COFF:
// "MZ", the PE signature at e_lfanew, machine, an executable image that is
// no DLL, subsystem 2) carrying the mark above.
static bool CheckModule(const std::string& file, const std::string& path, std::string* error) {
  PeView pe = {reinterpret_cast<const uint8_t*>(file.data()), file.size(), 0, 0};
  const std::string refused = "module " + path + ": ";
  const uint8_t* d = pe.data;
  const uint32_t header = file.size() >= 64 ? ReadLe32(d + 60) : 0;
  if (file.size() < 64 || d[0] != 'M' || d[1] != 'Z' || !Inside(pe, header, 24 + 96) ||
      memcmp(d + header, "PE\0\0", 4) != 0) {
    *error = refused + "not a Windows program (see mksfx help build: --module takes this project's zipsfx32.exe)";
    return false;
  }
  const uint8_t* coff = d + header + 4;
  const uint16_t machine = ReadLe16(coff), characteristics = ReadLe16(coff + 18);
  const uint8_t* optional = coff + 20;
  const uint16_t magic = ReadLe16(optional), subsystem = ReadLe16(optional + 68);
  if ((machine != 0x14C && machine != 0x8664) || !(characteristics & 0x0002) || (characteristics & 0x2000) ||
      (magic != 0x10B && magic != 0x20B) || subsystem != 2) {
    *error = refused + "not an x86 or x86-64 Windows GUI program, as a module is";
    return false;
  }
  pe.sectionCount = ReadLe16(coff + 2);
  pe.sections = header + 24 + ReadLe16(coff + 16);
  const size_t directories = header + 24 + (magic == 0x10B ? 96 : 112);
  size_t root = 0, type = 0, named = 0, language = 0, mark = 0;
  bool found = Inside(pe, pe.sections, 40ull * pe.sectionCount) && Inside(pe, directories, 3 * 8) &&
               ReadLe32(d + directories + 16) != 0 && RvaToOffset(pe, ReadLe32(d + directories + 16), &root);
  // Type, name and language levels, each a subdirectory (high bit set).
  uint32_t next = found ? FindResourceEntry(pe, root, root, kResourceRcData, nullptr) : 0;
  found = next & 0x80000000u;
  if (found) type = root + (next & 0x7FFFFFFFu), next = FindResourceEntry(pe, root, type, 0, kMarkName);
  found = found && (next & 0x80000000u);
  if (found) named = root + (next & 0x7FFFFFFFu), next = FindResourceEntry(pe, root, named, 0xFFFF, nullptr);
  found = found && next && !(next & 0x80000000u) && Inside(pe, root + next, 16);
  if (found) language = root + next;
  const uint32_t markSize = found ? ReadLe32(d + language + 4) : 0;
  found = found && RvaToOffset(pe, ReadLe32(d + language), &mark) && markSize == strlen(kMarkText) &&
          Inside(pe, mark, markSize) && memcmp(d + mark, kMarkText, markSize) == 0;
  if (!found) {
    *error = refused + "a Windows program, but no module of Pellix ZIP SFX (it lacks the module's " + kMarkName +
             " resource)";
    return false;
  }
  // The image ends with its last section's data, or with the certificate
  // table of a signed module (data directory 4, a file offset); bytes after
  // that are an installer's message block and archive.
  uint64_t imageEnd = ProgramEnd(file);
  if (Inside(pe, directories, 5 * 8)) {
    const uint64_t certificates = uint64_t{ReadLe32(d + directories + 32)} + ReadLe32(d + directories + 36);
    if (certificates > imageEnd) imageEnd = certificates;
  }
  if (file.size() > imageEnd) {
    *error = refused + "a self-extracting file (" + std::to_string(file.size() - imageEnd) +
             " bytes after the program); give the module itself, or the installer with --zip";
    return false;
  }
  return true;
}

uint64_t ProgramEnd(const std::string& head) {
  const uint8_t* d = reinterpret_cast<const uint8_t*>(head.data());
  if (head.size() < 64 || d[0] != 'M' || d[1] != 'Z') return 0;
  const uint64_t header = ReadLe32(d + 60);
  if (header + 24 > head.size() || memcmp(d + header, "PE\0\0", 4) != 0) return 0;
  const uint32_t count = ReadLe16(d + header + 6);
  const uint64_t table = header + 24 + ReadLe16(d + header + 20);
  if (table + 40ull * count > head.size()) return 0;
  uint64_t end = 0;
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t* section = d + table + 40 * i;
    end = std::max<uint64_t>(end, uint64_t{ReadLe32(section + 20)} + ReadLe32(section + 16));
  }
  return end;
}

// Why a path cannot be read, with a broken symbolic link named as one.
std::string InputError(const std::string& path, int code) {
  char target[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  if (n >= 0 && (code == ENOENT || code == ELOOP)) {
    target[n] = 0;
    return ShownName(path) + ": a broken symbolic link (to " + ShownName(target) + ", which " +
           (code == ELOOP ? "leads round in a loop)" : "does not exist)");
  }
  return ShownName(path) + ": " + strerror(code);
}

bool ReadBuildInputs(const BuildOptions& o, BuildInputs* in, std::string* error) {
  if (!CodePageKnown(o.codePage)) return Refuse(error, "code page " + std::to_string(o.codePage) + " is unknown");
  in->module = o.module.empty() ? DefaultModule() : o.module;
  if (in->module.empty())
    return Refuse(error, std::string("no module: zipsfx32.exe is neither beside mksfx (") + ToolFolder() +
                             ") nor in ../" + kModuleFolder + "/; give one with --module");
  const std::string& module = in->module;

  // Inputs, all read or stat'ed before anything is written.
  // The output replaces a regular file or is new: never a device, a FIFO,
  // a folder or a symbolic link (whose target would be replaced by a file).
  struct stat& outputStat = in->outputStat;
  if (o.output == "-")
    return Refuse(error, "-o -: an installer is written to a file, not to standard output; name the file");
  in->outputExists = lstat(o.output.c_str(), &outputStat) == 0;
  const bool outputExists = in->outputExists;
  if (outputExists && !S_ISREG(outputStat.st_mode)) {
    const mode_t m = outputStat.st_mode;
    const char* what = S_ISLNK(m)    ? "a symbolic link"
                       : S_ISDIR(m)  ? "a folder"
                       : S_ISCHR(m)  ? "a character device"
                       : S_ISBLK(m)  ? "a block device"
                       : S_ISFIFO(m) ? "a FIFO"
                                     : "not a regular file";
    return Refuse(error,
                  "-o " + o.output + ": " + what + "; the output is a regular file, which it replaces, or a new one");
  }
  std::vector<std::string> inputs = {module};
  for (const std::string* s : {&o.script, &o.messages, &o.passwordFile, &o.zip, &o.moduleChanges.iconPath})
    if (!s->empty()) inputs.push_back(*s);
  inputs.insert(inputs.end(), o.paths.begin(), o.paths.end());
  for (const std::string& input : inputs) {
    struct stat st;
    if (stat(input.c_str(), &st) != 0) return Refuse(error, InputError(input, errno));
    if (outputExists && SameFile(st, outputStat)) return Refuse(error, "the output " + o.output + " is also an input");
  }

  std::string& moduleData = in->moduleData;
  if (!ReadInputText(module, "module", &moduleData, error)) return false;
  if (!CheckModule(moduleData, module, error)) return false;
  if (ChangesModule(o.moduleChanges) && !ChangeModule(o.moduleChanges, &moduleData, error)) {
    if (error->compare(0, 4, "the ") == 0) *error = "module " + module + ": " + *error;
    return false;
  }

  std::string& comment = in->comment;
  if (!o.script.empty()) {
    std::string raw;
    if (!ReadInputText(o.script, "script", &raw, error)) return false;
    if (!ConvertTextFile(o.script, raw, o.codePage, &comment, error)) return false;
    in->scriptText = raw.compare(0, 3, "\xEF\xBB\xBF") == 0 ? raw.substr(3) : raw;
    if (comment.size() > kMaxCommentLength)
      return Refuse(error, o.script + ": the script is " + std::to_string(comment.size()) +
                               " bytes; a ZIP archive comment holds at most 65535");
  }
  // A standard user's run cannot write under Program Files: the system
  // neither elevates an asInvoker program nor redirects its writes.
  std::string path;
  bool relative = false;
  const int pathLine = PathUnderProgramFiles(in->scriptText, &path, &relative);
  if (pathLine && ExecutionLevel(moduleData) == "asInvoker")
    Warn(o.script + ":" + std::to_string(pathLine) + ": Path=" + path +
         (relative ? " is a relative name: the installer puts it" : " lies") +
         " under Program Files, which a standard user cannot write to while the execution level is asInvoker; give "
         "--elevation requireAdministrator (or highestAvailable), or a folder the user can write: "
         "Path=%LOCALAPPDATA%\\Programs\\..., or /dir= when the installer runs");

  std::string& block = in->block;
  if (!o.messages.empty()) {
    std::string raw;
    if (!ReadInputText(o.messages, "messages", &raw, error)) return false;
    if (!ConvertTextFile(o.messages, raw, o.codePage, &block, error)) return false;
    if (!StartsWithMarker(block))
      return Refuse(error, o.messages + ": a message file begins with the marker " + MarkerText() +
                               " (see mksfx messages --template)");
    if (block.back() != '\n' && block.back() != '\r') block += "\r\n";
    if (block.size() > kBlockLimit)
      return Refuse(error, o.messages + ": the message block is " + std::to_string(block.size()) +
                               " bytes; the module reads at most 65536");
    if (moduleData.size() > kBlockSearchLimit)
      return Refuse(error,
                    "module " + module + " is " + std::to_string(moduleData.size()) +
                        " bytes: a message block after it would start beyond offset 523264, where the module stops "
                        "looking for one");
    if (moduleData.find(MarkerText()) != std::string::npos)
      return Refuse(error, "module " + module + " already holds a message block, which the module would find first");
    for (const std::string& p : CheckMessages(raw, o.codePage)) Warn(o.messages + ": " + p);
    block.push_back('\0');  // ends the block before the archive's bytes
  }

  std::string& password = in->password;
  if (!o.passwordFile.empty()) {
    std::string raw;
    if (!ReadInputText(o.passwordFile, "password file", &raw, error)) return false;
    raw = raw.substr(0, raw.find_first_of("\r\n"));
    if (raw.empty()) return Refuse(error, o.passwordFile + ": the first line (the password) is empty");
    if (!ConvertTextFile(o.passwordFile, raw, o.codePage, &password, error)) return false;
    if (password.size() > kMaxPassword)
      return Refuse(error, o.passwordFile + ": the password is longer than the 127 bytes the module's dialog keeps");
  }
  return true;
}
