// mksfx build's input checks.
#include "inputs.h"

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "build.h"
#include "common.h"
#include "messages.h"
#include "peres.h"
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

static bool ReadInputText(const std::string& path, const char* what, std::string* data, std::string* error) {
  if (!ReadWholeFile(path, data, error)) {
    *error = std::string(what) + " " + *error;
    return false;
  }
  return true;
}

// A text input (script, messages, password): UTF-8 on Linux, in the
// code page on Windows.
static bool ConvertText(const std::string& path, const std::string& text, int codePage, std::string* out,
                        std::string* error) {
  std::string bad;
  std::string body = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text;
  if (Utf8ToCodePage(body, codePage, out, &bad)) return true;
  *error = path + (bad.empty() ? ": not UTF-8 text"
                               : ": \"" + bad + "\" has no place in code page " + std::to_string(codePage));
  return false;
}

bool ReadBuildInputs(const BuildOptions& o, BuildInputs* in, std::string* error) {
  if (o.output.empty()) return Refuse(error, "build: -o OUTPUT is required");
  if (o.zip.empty() == o.paths.empty()) return Refuse(error, "build: give PATH... or --zip ARCHIVE (not both)");
  if (!o.zip.empty() && (!o.passwordFile.empty() || o.levelGiven))
    return Refuse(error, "build: --zip takes the archive as it is; --password-file, --store and --level need PATHs");
  if (!CodePageKnown(o.codePage)) return Refuse(error, "code page " + std::to_string(o.codePage) + " is unknown");
  in->module = o.module.empty() ? ToolFolder() + "/zipsfx32.exe" : o.module;
  const std::string& module = in->module;

  // Inputs, all read or stat'ed before anything is written.
  struct stat& outputStat = in->outputStat;
  in->outputExists = stat(o.output.c_str(), &outputStat) == 0;
  const bool outputExists = in->outputExists;
  std::vector<std::string> inputs = {module};
  for (const std::string* s : {&o.script, &o.messages, &o.passwordFile, &o.zip, &o.moduleChanges.iconPath})
    if (!s->empty()) inputs.push_back(*s);
  inputs.insert(inputs.end(), o.paths.begin(), o.paths.end());
  for (const std::string& input : inputs) {
    struct stat st;
    if (stat(input.c_str(), &st) != 0) return Refuse(error, input + ": " + strerror(errno));
    if (outputExists && SameFile(st, outputStat)) return Refuse(error, "the output " + o.output + " is also an input");
  }

  std::string& moduleData = in->moduleData;
  if (!ReadInputText(module, "module", &moduleData, error)) return false;
  if (moduleData.empty()) return Refuse(error, "module " + module + " is empty");
  if (ChangesModule(o.moduleChanges) && !ChangeModule(o.moduleChanges, &moduleData, error)) {
    if (error->compare(0, 4, "the ") == 0) *error = "module " + module + ": " + *error;
    return false;
  }

  std::string& comment = in->comment;
  if (!o.script.empty()) {
    std::string raw;
    if (!ReadInputText(o.script, "script", &raw, error)) return false;
    if (!ConvertText(o.script, raw, o.codePage, &comment, error)) return false;
    if (comment.size() > kMaxCommentLength)
      return Refuse(error, o.script + ": the script is " + std::to_string(comment.size()) +
                               " bytes; a ZIP archive comment holds at most 65535");
  }
  // A standard user's run cannot write under Program Files: the system
  // neither elevates an asInvoker program nor redirects its writes.
  if (ExecutionLevel(moduleData) == "asInvoker" && PathUnderProgramFiles(comment))
    Warn(o.script +
         ": Path lies under Program Files, which a standard user cannot write to while the execution "
         "level is asInvoker; give --elevation requireAdministrator (or highestAvailable)");

  std::string& block = in->block;
  if (!o.messages.empty()) {
    std::string raw;
    if (!ReadInputText(o.messages, "messages", &raw, error)) return false;
    if (!ConvertText(o.messages, raw, o.codePage, &block, error)) return false;
    if (!StartsWithMarker(block))
      return Refuse(error, o.messages + ": a message file begins with the marker " + MarkerText() +
                               " (see mksfx messages --template)");
    if (block.find('\0') != std::string::npos) return Refuse(error, o.messages + ": holds a zero byte");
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
    if (!ConvertText(o.passwordFile, raw, o.codePage, &password, error)) return false;
    if (password.size() > kMaxPassword)
      return Refuse(error, o.passwordFile + ": the password is longer than the 127 bytes the module's dialog keeps");
  }
  return true;
}
