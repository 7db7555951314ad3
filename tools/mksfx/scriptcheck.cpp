// mksfx script --check. The module passes over what it does not understand
// without a word (an unknown keyword, a value it does not take), so a typing
// error in a script shows only on the user's machine; here it is found by
// line. Keywords, blocks and fields are taken with the module's own readers.
#include "scriptcheck.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "build.h"
#include "common.h"
#include "script/launch.h"
#include "script/scriptread.h"
#include "treewalk.h"
#include "zip/zipformat.h"

namespace {

const char* const kKeywordList =
    "Title, Text, Path, Silent, Overwrite, License, Delete, Presetup, Setup, Shortcut, "
    "SavePath, TempMode";

struct Line {
  int number;
  std::string text;
};

// Lines as the module's line reader ends them: LF, CR LF or CR.
std::vector<Line> SplitLines(const std::string& text) {
  std::vector<Line> lines;
  int number = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.push_back({++number, text.substr(at, end - at)});
    at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The keyword nearest to a word that is none (at most two edits), for a hint.
std::string Nearest(const std::string& word) {
  static const char* const kKeywords[] = {"Title",    "Text",  "Path",     "Silent",   "Overwrite", "License", "Delete",
                                          "Presetup", "Setup", "Shortcut", "SavePath", "TempMode",  "ExtSign"};
  std::string best;
  size_t bestDistance = 3;
  const std::string a = Lower(word);
  for (const char* k : kKeywords) {
    const std::string b = Lower(k);
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++) row[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
      size_t diagonal = row[0];
      row[0] = i;
      for (size_t j = 1; j <= b.size(); j++) {
        const size_t up = row[j];
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
        diagonal = up;
      }
    }
    if (row[b.size()] < bestDistance) {
      bestDistance = row[b.size()];
      best = k;
    }
  }
  return best;
}

// Whether a file the script names is among the members: relative to the
// destination, '\' or '/' between folders, in any case.
bool IsMember(const std::string& file, const std::vector<std::string>& members) {
  std::string wanted = Lower(file);
  std::replace(wanted.begin(), wanted.end(), '\\', '/');
  while (wanted.compare(0, 2, "./") == 0) wanted.erase(0, 2);
  for (const std::string& m : members)
    if (Lower(m) == wanted) return true;
  return false;
}

// A name the check cannot follow: an environment variable, or a path that
// is not below the destination.
bool OutsideArchive(const std::string& file) {
  return file.find('%') != std::string::npos || file.empty() || file[0] == '\\' || file[0] == '/' ||
         (file.size() > 1 && file[1] == ':');
}

// Whether a path relative to a folder climbs above it: a ".." part (also
// "..." or ". .", which Windows reads as ".." once it drops trailing dots
// and spaces) for which no folder was entered.
bool ClimbsOut(const std::string& path) {
  int depth = 0;
  for (size_t start = 0, end; start <= path.size(); start = end + 1) {
    end = std::min(path.find_first_of("\\/", start), path.size());
    const std::string part = path.substr(start, end - start);
    if (part.find_first_not_of(". ") != std::string::npos)
      depth++;
    else if (std::count(part.begin(), part.end(), '.') >= 2 && --depth < 0)
      return true;
  }
  return false;
}

const char kClimbs[] = ", outside the destination (\"..\" climbs above it)";

struct Checker {
  const std::vector<std::string>* members;
  std::vector<std::string> findings;
  void add(int line, const std::string& what) { findings.push_back("line " + std::to_string(line) + ": " + what); }
};

void CheckProgram(Checker* c, int line, const char* keyword, const std::string& value) {
  if (value.empty()) {
    c->add(line, std::string(keyword) + "= names no program");
    return;
  }
  std::vector<char> command(value.begin(), value.end());
  command.push_back(0);
  ProgramSplit split;
  SplitProgramCommand(command.data(), &split);
  const std::string file = split.file;
  if (OutsideArchive(file)) return;
  if (ClimbsOut(file)) {
    c->add(line, std::string(keyword) + " runs \"" + file + "\"" + kClimbs);
    return;
  }
  if (!c->members) return;
  // Presetup also runs the name with ".exe" added, but before the
  // extraction: a program of the archive is there only on a second run.
  const bool presetup = strcmp(keyword, "Presetup") == 0;
  if (presetup && (IsMember(file, *c->members) || IsMember(file + ".exe", *c->members))) {
    c->add(line,
           "Presetup runs before the extraction: \"" + file + "\" of the archive is not there yet on a first install");
    return;
  }
  if (IsMember(file, *c->members)) return;
  c->add(line, std::string(keyword) + " runs \"" + file + "\", which is not in the archive" +
                   (presetup ? " (Presetup then starts nothing unless an earlier install left it)" : ""));
}

void CheckShortcut(Checker* c, int line, const std::string& value) {
  char fields[kScriptFieldCount][kScriptBuffer];
  const char* p = value.c_str();
  for (int i = 0; i < kScriptFieldCount; i++) p = SplitScriptField(p, fields[i], kScriptBuffer);
  if (p && *p)
    c->add(line, "Shortcut takes six fields (place, target, folder, description, name, icon); \"" + std::string(p) +
                     "\" is left over and ignored");
  const char place = fields[0][0];
  if (place && !strchr("PpSsTtDd", place))
    c->add(line, std::string("Shortcut place \"") + fields[0] +
                     "\" means the desktop; the places are P (Programs menu), S (Start menu), T (Startup), "
                     "D (desktop)");
  const std::string source = fields[1];
  if (source.empty()) {
    c->add(line, "Shortcut has no target (its second field)");
    return;
  }
  if (ClimbsOut(source[0] == '"' ? source.substr(1, source.find('"', 1) - 1) : source)) {
    c->add(line, "Shortcut points at \"" + source + "\"" + kClimbs);
    return;
  }
  if (!c->members) return;
  // The target: a quoted name, else the whole field or the longest part
  // before a space or '/' that names a file (the module tries them on the
  // installed files).
  std::string target = source;
  if (source[0] == '"') {
    const size_t close = source.find('"', 2);
    target = source.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  } else if (!IsMember(source, *c->members)) {
    for (size_t i = source.size(); i-- > 0;) {
      if ((source[i] == ' ' || source[i] == '/') && IsMember(source.substr(0, i), *c->members)) {
        target = source.substr(0, i);
        break;
      }
    }
  }
  if (!OutsideArchive(target) && !IsMember(target, *c->members))
    c->add(line, "Shortcut points at \"" + target + "\", which is not in the archive");
}

}  // namespace

std::vector<std::string> CheckScript(const std::string& text, const std::vector<std::string>* members) {
  Checker c;
  c.members = members;
  const std::vector<Line> lines = SplitLines(text);
  int blockLine = 0;         // the Text or License line of the block being read
  std::string blockKeyword;  // its keyword
  bool blockEmpty = false;   // no text line taken yet
  bool blockBraced = false;  // opened with '{'
  int silentLine = 0, overwriteLine = 0, pathLine = 0, savePathLine = 0;
  for (const Line& l : lines) {
    const std::string& t = l.text;
    if (blockLine) {
      if (blockEmpty && !t.empty() && t[0] == '{') {
        blockBraced = true;
        continue;
      }
      if (!t.empty() && t[0] == '}') {
        blockLine = 0;
        continue;
      }
      blockEmpty = false;
      // The module reads every line again as a command line.
      const size_t equals = t.find('=');
      if (equals != std::string::npos && FindScriptKeyword(t.substr(0, equals).c_str()) >= 0)
        c.add(l.number, "this line of the " + blockKeyword + " block of line " + std::to_string(blockLine) +
                            " also acts as the command " + t.substr(0, equals));
      continue;
    }
    if (t.empty()) continue;
    const size_t equals = t.find('=');
    const std::string keyword = t.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : t.substr(equals + 1);
    const bool hasValue = equals != std::string::npos;
    const int command = FindScriptKeyword(keyword.c_str());
    if (command < 0) {
      const std::string trimmed = keyword.substr(0, keyword.find_last_not_of(" \t") + 1);
      std::string hint;
      if (trimmed != keyword && FindScriptKeyword(trimmed.c_str()) >= 0)
        hint = "; write no space before the =";
      else if (!Nearest(trimmed).empty())
        hint = "; did you mean " + Nearest(trimmed) + "?";
      else
        hint = std::string(" (the keywords: ") + kKeywordList + ")";
      c.add(l.number, "\"" + keyword + "\" is no keyword, the installer ignores the line" + hint);
      continue;
    }
    switch (command) {
      case CmdText:
      case CmdLicense:
        if (!hasValue || command == CmdLicense) {
          blockLine = l.number;
          blockKeyword = command == CmdText ? "Text" : "License";
          blockEmpty = true;
          blockBraced = false;
        }
        break;
      case CmdSilent:
        if (value.size() > 1 || (!value.empty() && (value[0] < '0' || value[0] > '9')))
          c.add(l.number,
                "Silent takes one digit: 1 (no dialog), 2 (the dialog shows and installs by itself), "
                "0 (not silent); \"" +
                    value + "\" counts as " +
                    (value[0] >= '0' && value[0] <= '9' ? value.substr(0, 1) : std::string("2")));
        if (value.empty() || value[0] != '0') silentLine = l.number;
        break;
      case CmdOverwrite:
        if (value.size() > 1 || (!value.empty() && !strchr("012", value[0])))
          c.add(l.number, "Overwrite takes 0 (ask), 1 or nothing (replace every file), 2 (keep existing files); \"" +
                              value + "\" " +
                              (strchr("012", value[0]) ? "counts as " + value.substr(0, 1) : "changes nothing"));
        overwriteLine = l.number;
        break;
      case CmdPath:
        if (value.empty()) c.add(l.number, "Path= names no folder");
        pathLine = l.number;
        break;
      case CmdTitle:
        if (!hasValue) c.add(l.number, "Title without = sets an empty caption");
        break;
      case CmdDelete: {
        const size_t last = value.find_last_of("\\/");
        if (value.empty())
          c.add(l.number, "Delete= names nothing to delete");
        else if (last != std::string::npos && value.find_first_of("*?") < last)
          c.add(l.number, "Delete takes wildcards (* ?) in the last part of the name only");
        else if (ClimbsOut(value))
          c.add(l.number, "Delete deletes \"" + value + "\"" + kClimbs);
        break;
      }
      case CmdSetup:
      case CmdPresetup:
        CheckProgram(&c, l.number, command == CmdSetup ? "Setup" : "Presetup", value);
        break;
      case CmdShortcut:
        CheckShortcut(&c, l.number, value);
        break;
      case CmdSavePath:
        if (!value.empty()) c.add(l.number, "SavePath takes no value; \"" + value + "\" is ignored");
        savePathLine = l.number;
        break;
      case CmdExtSign:
        c.add(l.number, "ExtSign does nothing");
        break;
      default:
        break;
    }
  }
  if (blockLine && blockBraced)
    c.add(blockLine, "the " + blockKeyword + " block opened with { has no closing }: it runs to the end of the script");
  if (savePathLine && !pathLine)
    c.add(savePathLine, "SavePath remembers the folder chosen for Path=; without a Path line it does nothing");
  if (silentLine && !overwriteLine)
    c.add(silentLine,
          "the script is silent but gives no Overwrite: run again over an installed copy, the installer "
          "asks about each existing file and an unattended run waits for the answer; add Overwrite=1 "
          "(replace) or Overwrite=2 (keep)");
  std::stable_sort(c.findings.begin(), c.findings.end(), [](const std::string& a, const std::string& b) {
    return atoi(a.c_str() + 5) < atoi(b.c_str() + 5);
  });
  return c.findings;
}

int PathUnderProgramFiles(const std::string& text, std::string* value, bool* relative) {
  for (const Line& l : SplitLines(text)) {
    const size_t equals = l.text.find('=');
    if (equals == std::string::npos || FindScriptKeyword(l.text.substr(0, equals).c_str()) != CmdPath) continue;
    *value = l.text.substr(equals + 1);
    // As the installer places it: quotes dropped, ".\x" below the folder it
    // was started in, "\x" and "C:\x" as written, variables as they
    // expand, and anything else below Program Files.
    std::string v = Lower(*value);
    if (!v.empty() && v[0] == '"') v.erase(0, 1);
    if (!v.empty() && v.back() == '"') v.pop_back();
    if (v.compare(0, 2, ".\\") == 0) continue;
    *relative = !(v.compare(0, 1, "\\") == 0 || v.compare(0, 1, "%") == 0 || (v.size() > 1 && v[1] == ':'));
    if (*relative && !ClimbsOut(v)) return l.number;
    for (const char* marker : {"program files", "%programfiles", "%programw6432%", "%commonprogramfiles"})
      if (!*relative && v.find(marker) != std::string::npos) return l.number;
  }
  return 0;
}

int RunScriptCheck(const ScriptCheckOptions& o) {
  std::string raw, error, converted;
  if (!ReadWholeFile(o.script, &raw, &error)) return Fail(error);
  if (!CodePageKnown(o.codePage)) return Fail("code page " + std::to_string(o.codePage) + " is unknown");
  std::vector<std::string> findings;
  if (!ConvertTextFile(o.script, raw, o.codePage, &converted, &error)) {
    printf("%s\n", error.c_str());
    return 1;
  }
  if (converted.size() > kMaxCommentLength)
    printf("%s: the script is %zu bytes; a ZIP archive comment holds at most 65535\n", o.script.c_str(),
           converted.size());
  std::vector<std::string> members;
  if (!o.paths.empty()) {
    BuildOptions b;
    b.paths = o.paths;
    b.excludes = o.excludes;
    Walker w;
    w.options = &b;
    CollectEntries(&w);
    for (const std::string& p : w.problems) Warn(p);
    SummariseWarnings();
    for (const Entry& e : w.entries) members.push_back(e.name);
  }
  const std::string text = raw.compare(0, 3, "\xEF\xBB\xBF") == 0 ? raw.substr(3) : raw;
  findings = CheckScript(text, o.paths.empty() ? nullptr : &members);
  for (const std::string& f : findings) printf("%s:%s\n", o.script.c_str(), f.c_str() + 5);
  if (findings.empty() && converted.size() <= kMaxCommentLength) printf("%s: no problems\n", o.script.c_str());
  return findings.empty() && converted.size() <= kMaxCommentLength ? 0 : 1;
}
