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
#include "zip/peformat.h"
#include "zip/zipformat.h"

// Sets *error and returns false, so a check can refuse in one return statement.
static bool Refuse(std::string* error, const std::string& why) {
  *error = why;
  return false;
}

// The same device and inode mean one file, whatever path or link leads to it.
static bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

static std::string ToolFolder() {
  char self[PATH_MAX];
  // readlink writes no terminating zero, so one byte is kept free for it; "." stands in when the
  // link cannot be read.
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
  // The copy beside the tool is tried first, then ../kModuleFolder. The first that exists is
  // returned as its resolved path, or as given when realpath fails.
  for (const std::string& candidate : {folder + "/zipsfx32.exe", folder + "/../" + kModuleFolder + "/zipsfx32.exe"}) {
    char resolved[PATH_MAX];
    if (access(candidate.c_str(), F_OK) == 0) return realpath(candidate.c_str(), resolved) ? resolved : candidate;
  }
  return "";
}

// Puts the input's role in front of the read error, e.g. "script PATH: reason".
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
static const char kMarkName[] = "PELLIXSFX";
// The resource data must equal these bytes exactly and with the same length (strlen, no trailing
// zero).
static const char kMarkText[] = "Pellix ZIP SFX module";

// The target of the entry of a resource directory whose id (any id for
// 0xFFFF) or name matches; 0 when none does.
static uint32_t FindResourceEntry(const uint8_t* tree, uint64_t size, uint64_t directory, uint16_t id,
                                  const char* name) {
  // A named entry (high bit of key set) matches when a name is asked for and its UTF-16 units
  // equal the name's bytes one by one. An id entry matches only when no name is asked for. A
  // returned target with the high bit set is a subdirectory.
  uint32_t count = 0;
  if (!PeResourceEntryCount(tree, size, directory, &count)) return 0;
  for (uint32_t i = 0; i < count; i++) {
    const PeResourceEntry e = PeResourceEntryAt(tree, directory, i);
    bool match;
    if (e.key & kResourceHighBit) {
      uint32_t length = 0;
      uint64_t units = 0;
      if (!name || !PeResourceName(tree, size, e.key, &length, &units)) continue;
      match = length == strlen(name);
      for (uint32_t c = 0; match && c < length; c++) match = ReadLe16(tree + units + 2 * c) == uint8_t(name[c]);
    } else {
      match = !name && (id == 0xFFFF || e.key == id);
    }
    if (match) return e.target;
  }
  return 0;
}

// Whether the file is a Windows GUI program for x86 or x86-64 (an
// executable image that is no DLL, subsystem 2) carrying the mark above.
static bool CheckModule(const std::string& file, const std::string& path, std::string* error) {
  const uint8_t* d = reinterpret_cast<const uint8_t*>(file.data());
  const uint64_t size = file.size();
  const std::string refused = "module " + path + ": ";
  PeHeaders pe;
  // The headers are read within at most UINT32_MAX bytes of the file.
  if (!ReadPeHeaders(d, static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX)), &pe)) {
    *error = refused + "not a Windows program (see mksfx help build: --module takes this project's zipsfx32.exe)";
    return false;
  }
  const uint8_t* fileHeader = d + pe.fileHeader;
  const uint16_t machine = ReadLe16(fileHeader + kPeMachine);
  const uint16_t characteristics = ReadLe16(fileHeader + kPeCharacteristics);
  const uint16_t subsystem = ReadLe16(d + pe.optional + kPeSubsystem);
  if ((machine != kMachineI386 && machine != kMachineAmd64) || !(characteristics & kImageExecutable) ||
      (characteristics & kImageDll) || subsystem != kSubsystemWindowsGui) {
    *error = refused + "not an x86 or x86-64 Windows GUI program, as a module is";
    return false;
  }
  // Type, name and language levels, each a subdirectory (high bit set).
  const uint64_t resources = pe.directories + kPeDirResources * kPeDirectorySize;
  uint64_t root = 0, mark = 0;
  // The tree is looked up only when the section table and the resource directory entry lie in the
  // file, the RVA is non-zero, and it maps to a file offset; root is that offset.
  bool found = PeInside(size, pe.sections, uint64_t{kSectionHeaderSize} * pe.sectionCount) &&
               pe.directoryCount > kPeDirResources && PeInside(size, resources, kPeDirectorySize) &&
               ReadLe32(d + resources) != 0 && PeRvaToOffset(d, size, pe, ReadLe32(d + resources), &root);
  const uint8_t* tree = d + root;
  const uint64_t treeSize = size - root;
  // Three levels: the RT_RCDATA type by id, the mark's name, then any language. The first two must
  // lead to subdirectories and the last to a data entry inside the tree.
  uint32_t next = found ? FindResourceEntry(tree, treeSize, 0, kRtRcData, nullptr) : 0;
  found = next & kResourceHighBit;
  if (found) next = FindResourceEntry(tree, treeSize, next & ~kResourceHighBit, 0, kMarkName);
  found = found && (next & kResourceHighBit);
  if (found) next = FindResourceEntry(tree, treeSize, next & ~kResourceHighBit, 0xFFFF, nullptr);
  found = found && next && !(next & kResourceHighBit) && PeInside(treeSize, next, kResourceDataEntrySize);
  // The data entry's size and RVA locate the resource bytes, which must lie in the file and equal
  // kMarkText.
  const uint32_t markSize = found ? ReadLe32(tree + next + kResourceDataSize) : 0;
  found = found && PeRvaToOffset(d, size, pe, ReadLe32(tree + next + kResourceDataRva), &mark) &&
          markSize == strlen(kMarkText) && PeInside(size, mark, markSize) && memcmp(d + mark, kMarkText, markSize) == 0;
  if (!found) {
    *error = refused + "a Windows program, but no module of Pellix ZIP SFX (it lacks the module's " + kMarkName +
             " resource)";
    return false;
  }
  // The image ends with its last section's data, or with the certificate
  // table of a signed module (a file offset); bytes after that are an
  // installer's message block and archive.
  uint64_t imageEnd = 0;
  // The image ends at the largest raw offset plus raw size, e.g. a section at 0x6000 with 0x1200
  // bytes ends at 0x7200.
  for (uint32_t i = 0; i < pe.sectionCount; i++) {
    const uint8_t* section = d + pe.sections + kSectionHeaderSize * i;
    const uint64_t end = uint64_t{ReadLe32(section + kSectionRawOffset)} + ReadLe32(section + kSectionRawSize);
    if (end > imageEnd) imageEnd = end;
  }
  const uint64_t certificates = pe.directories + kPeDirCertificates * kPeDirectorySize;
  if (PeInside(size, certificates, kPeDirectorySize)) {
    // The certificate directory holds a file offset and a size, not an RVA, so it is added
    // directly.
    const uint64_t end = uint64_t{ReadLe32(d + certificates)} + ReadLe32(d + certificates + 4);
    if (end > imageEnd) imageEnd = end;
  }
  // Any byte past the image is refused, so a finished installer cannot serve as a module.
  if (size > imageEnd) {
    *error = refused + "a self-extracting file (" + std::to_string(size - imageEnd) +
             " bytes after the program); give the module itself, or the installer with --zip";
    return false;
  }
  return true;
}

// Computes the same section end from raw header fields without CheckModule's checks. The PE offset
// is at 60, the section count at +6 and the optional header size at +20, with 40-byte section
// headers that hold the raw size at 16 and the raw offset at 20. It returns 0 when head is too
// short for any of these.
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
  // readlink succeeds only when the path is itself a link; with ENOENT or ELOOP from following it,
  // the message names its target.
  const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  if (n >= 0 && (code == ENOENT || code == ELOOP)) {
    target[n] = 0;
    return ShownName(path) + ": a broken symbolic link (to " + ShownName(target) + ", which " +
           (code == ELOOP ? "leads round in a loop)" : "does not exist)");
  }
  return ShownName(path) + ": " + strerror(code);
}

bool ReadBuildInputs(const BuildOptions& o, BuildInputs* in, std::string* error) {
  // The code page is checked before any file is opened.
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
  // lstat rather than stat, so a symbolic link at the output path is seen as a link and refused,
  // not followed.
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
  // Every input given, the module first, must stat. None may be the output, compared by device and
  // inode, so another path or a hard link to it is caught too.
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
  // The module is checked before ChangeModule alters it.
  if (!CheckModule(moduleData, module, error)) return false;
  if (ChangesModule(o.moduleChanges) && !ChangeModule(o.moduleChanges, &moduleData, error)) {
    // ChangeModule errors that begin "the " get the module's path in front.
    if (error->compare(0, 4, "the ") == 0) *error = "module " + module + ": " + *error;
    return false;
  }

  std::string& comment = in->comment;
  if (!o.script.empty()) {
    std::string raw;
    if (!ReadInputText(o.script, "script", &raw, error)) return false;
    if (!ConvertTextFile(o.script, raw, o.codePage, &comment, error)) return false;
    // scriptText keeps the UTF-8 text without its byte-order mark for the Program Files check
    // below; comment holds the code-page bytes.
    in->scriptText = raw.compare(0, 3, "\xEF\xBB\xBF") == 0 ? raw.substr(3) : raw;
    if (comment.size() > kMaxCommentLength)
      return Refuse(error, o.script + ": the script is " + std::to_string(comment.size()) +
                               " bytes; a ZIP archive comment holds at most 65535");
  }
  // A standard user's run cannot write under Program Files: the system
  // neither elevates an asInvoker program nor redirects its writes.
  std::string path;
  bool relative = false;
  // A non-zero line number marks a Path= under Program Files; the warning is given only for the
  // asInvoker execution level.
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
    // The marker check above guarantees at least 13 bytes, so back() has a byte. CR LF is added so
    // that the last line is complete.
    if (block.back() != '\n' && block.back() != '\r') block += "\r\n";
    // The limit is checked after the line break is added and before the terminating zero is
    // pushed.
    if (block.size() > kBlockLimit)
      return Refuse(error, o.messages + ": the message block is " + std::to_string(block.size()) +
                               " bytes; the module reads at most 65536");
    // The block follows the module directly, so a module longer than kBlockSearchLimit would put
    // it beyond the module's search.
    if (moduleData.size() > kBlockSearchLimit)
      return Refuse(error,
                    "module " + module + " is " + std::to_string(moduleData.size()) +
                        " bytes: a message block after it would start beyond offset 523264, where the module stops "
                        "looking for one");
    if (moduleData.find(MarkerText()) != std::string::npos)
      return Refuse(error, "module " + module + " already holds a message block, which the module would find first");
    // CheckMessages reads the raw UTF-8 text, and each problem it finds is only a warning.
    for (const std::string& p : CheckMessages(raw, o.codePage)) Warn(o.messages + ": " + p);
    block.push_back('\0');  // ends the block before the archive's bytes
  }

  std::string& password = in->password;
  if (!o.passwordFile.empty()) {
    std::string raw;
    if (!ReadInputText(o.passwordFile, "password file", &raw, error)) return false;
    // Only the first line counts: "secret\r\nmore" gives "secret".
    raw = raw.substr(0, raw.find_first_of("\r\n"));
    if (raw.empty()) return Refuse(error, o.passwordFile + ": the first line (the password) is empty");
    if (!ConvertTextFile(o.passwordFile, raw, o.codePage, &password, error)) return false;
    // passwordUtf8 keeps the UTF-8 form, while password holds the code-page bytes that
    // kMaxPassword limits.
    in->passwordUtf8 = raw;
    if (password.size() > kMaxPassword)
      return Refuse(error, o.passwordFile + ": the password is longer than the 127 bytes the module's dialog keeps");
  }
  return true;
}
