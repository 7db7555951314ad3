#include "reader.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "checkers.h"
#include "common.h"
#include "fs/host.h"
#include "fs/unicode.h"
#include "lang/messages.h"
#include "lang/msgtable.h"
#include "listjson.h"
#include "messages.h"
#include "script/scriptread.h"
#include "zip/engine.h"

ReadReport gReadReport;
static std::vector<ListedMember> gListed;  // list --json
// The engine's parts for the run; the window alone is 64 KB.
static Engine gReadEngine;

enum { kSeparator = 12 };

// A member's name as list and test show it: the engine's UTF-8 name, with
// '/' for every '\', which the module takes as a separator too. In UTF-8
// every '\' is a real one: a trail byte of that value in the code page is
// inside its character.
static std::string ShownName(const char* name) {
  std::string shown = name;
  for (char& c : shown)
    if (c == '\\') c = '/';
  return shown;
}

bool OwnsMember(int index) {
  const ReadReport& r = gReadReport;
  return r.workers <= 1 || index % r.workers == r.worker;
}

// A frame opens with a line of the record separator and the member's index.
bool ClaimLine(int index) {
  ReadReport& r = gReadReport;
  if (!OwnsMember(index)) return false;
  if (r.workers > 1 && index != r.framedIndex) {
    printf("%c%d\n", kFrameMark, index);
    r.framedIndex = index;
  }
  return true;
}

void FinishMember() {
  ReadReport& r = gReadReport;
  if (!r.memberOpen) return;
  r.memberOpen = false;
  const bool good = r.errors == r.errorsAtStart;
  if (!ClaimLine(r.memberIndex)) return;
  if (good) r.goodMembers++;
  if (r.decode && good && !r.quiet) printf("  ok      %s\n", ShownName(r.memberName).c_str());
}

static std::string DosStamp(uint16_t date, uint16_t time) {
  char text[32];
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 1980 + (date >> 9), (date >> 5) & 15, date & 31,
           time >> 11, (time >> 5) & 63, (time & 31) * 2);
  return text;
}

static std::string AttributeLetters(int attributes) {
  std::string s;
  s += attributes & 0x01 ? 'R' : '-';
  s += attributes & 0x02 ? 'H' : '-';
  s += attributes & 0x04 ? 'S' : '-';
  s += attributes & 0x10 ? 'D' : '-';
  s += attributes & 0x20 ? 'A' : '-';
  return s;
}

// ---- the engine observer of list and test -----------------------------------

int CurrentMemberIndex() { return gReadEngine.walk.memberIndex < 0 ? 0 : gReadEngine.walk.memberIndex; }

// A member reported by the engine (its local header is read).
// How a member is encrypted, as list shows it: AES by its key length, the
// traditional encryption as "zipcrypto"; empty when it is not.
static std::string EncryptionName(const MemberInfo& m) {
  if (!(m.flags & kMemberEncrypted)) return "";
  if (m.aesStrength) return "aes-" + std::to_string(64 + 64 * m.aesStrength);
  return "zipcrypto";
}

static bool ReadMemberStarted(const EngineObserver*, const MemberReport* member) {
  FinishMember();
  ReadReport& r = gReadReport;
  const bool own = OwnsMember(member->index);
  if (own) r.members++;
  r.memberOpen = true;
  r.memberIndex = member->index;
  r.errorsAtStart = r.errors;
  const char* name = member->name;
  snprintf(r.memberName, sizeof r.memberName, "%s", name);
  if (r.decode) {
    // test: a progress line where no member line shows the progress on the
    // same terminal already; with checking processes the parent shows it.
    static const bool stdoutTerminal = isatty(STDOUT_FILENO) != 0;
    const uint64_t total = gReadEngine.location.end.totalEntries;
    if (r.workers <= 1 && (r.quiet || !stdoutTerminal))
      ShowProgressLine("member " + std::to_string(r.members) + " of " + std::to_string(total) + ": " + ShownName(name));
    if (r.workers > 1 && r.worker == 0 && !r.countSent) {
      printf("%c%llu\n", kCountMark, static_cast<unsigned long long>(total));
      r.countSent = true;
    }
    // Another process decodes the member: here it is only walked past.
    gReadEngine.output.mode = own ? OutputChecked : OutputListed;
    return true;
  }
  const LocalRecord& l = *member->local;
  const MemberInfo& m = *member->info;
  if (r.json) {
    gListed.push_back({member->index, ShownName(name), l.uncompressedSize, l.compressedSize, l.method, l.date, l.time,
                       l.crc, (m.flags & kMemberEncrypted) != 0, EncryptionName(m)});
    return true;
  }
  const char* method = l.method == kMethodStored      ? "stored"
                       : l.method == kMethodDeflated  ? "deflated"
                       : l.method == kMethodDeflate64 ? "deflate64"
                       : l.method == kMethodLzma      ? "lzma"
                                                      : "other";
  const std::string encryption = EncryptionName(m);
  printf("  %10llu %10llu  %-9s %s  %s  %08x %-10s %s\n", static_cast<unsigned long long>(l.uncompressedSize),
         static_cast<unsigned long long>(l.compressedSize), method, DosStamp(l.date, l.time).c_str(),
         AttributeLetters(m.attributes).c_str(), l.crc, encryption.empty() ? "-" : encryption.c_str(),
         ShownName(name).c_str());
  return true;
}

static void ReadMemberFinished(const EngineObserver*, const MemberReport*) { FinishMember(); }

void PrintLogLine(bool isError, const char* line) {
  ReadReport& r = gReadReport;
  // A line about another process's member still counts for the member in
  // work here, whose check it spoils; it is printed and totalled there.
  if (isError) r.errors++;
  if (!ClaimLine(CurrentMemberIndex())) return;
  if (isError) {
    r.ownedErrors++;
    if (!r.memberOpen) r.outsideErrors++;
  }
  ClearProgressLine();
  if (isError && r.workers > 1) {
    // A checking process's standard output is its pipe to the parent,
    // which sends the line on to standard error in its place.
    printf("%c  error: %s\n", kErrorMark, line);
  } else if (isError) {
    fflush(stdout);  // the error after the member lines before it, where both go to one file
    fprintf(stderr, "  error: %s\n", line);
  } else {
    fprintf(r.json ? stderr : stdout, "  %s\n", line);  // stdout holds the JSON document alone
  }
}

// Every line is counted and printed: list and test report every failure
// in their exit code.
static void ReadLogLine(const EngineObserver*, bool isError, int, const char* line) { PrintLogLine(isError, line); }

// Nothing is written, so the replace question never comes; the password
// comes from the password file.
static OverwriteAnswer ReadAskOverwrite(const EngineObserver*, char*, uint64_t, uint32_t) { return OverwriteNo; }

static const char* ReadAskPassword(const EngineObserver*, const char*) {
  return gReadReport.password[0] ? gReadReport.password : nullptr;
}

// Nothing to show between pieces of data, and no Cancel.
static void ReadShowProgress(const EngineObserver*, uint64_t, uint64_t) {}
static void ReadPumpMessage(const EngineObserver*) {}
static bool ReadCancelled(const EngineObserver*) { return false; }

static const EngineObserver gReadObserver = {ReadMemberStarted, ReadMemberFinished, ReadLogLine,     ReadAskOverwrite,
                                             ReadAskPassword,   ReadShowProgress,   ReadPumpMessage, ReadCancelled};

// The message block as the module finds it: every entry line, with the
// English text it replaces. false when the file could not be read.
static bool ListMessages(const char* path, int codePage) {
  const int failed = LoadMessageTable(path);
  if (failed) {
    // As the module's start-up would end: the failure, if it has a text.
    const char* format = MessageText(failed);
    fflush(stdout);
    if (format[0]) {
      char converted[kPathBuffer];
      fprintf(stderr, "  error: ");
      fprintf(stderr, LogFormat(format, converted), path);
      fprintf(stderr, "\n");
    }
    fprintf(stderr, "  error: the file could not be read to its end\n");
    return false;
  }
  const char* text = gMessageTable.text;
  if (!text) {
    printf("message block: none\n");
    return true;
  }
  printf("message block:%s\n", gMessageTable.rightToLeft ? " (right to left)" : "");
  std::string seen;
  for (const char* line = text; *line;) {
    const char* end = line;
    while (*end && *end != kSeparator) end++;
    const std::string l(line, static_cast<size_t>(end - line));
    if (l.size() >= 10 && l.compare(8, 2, "=\"") == 0) {
      const std::string key = l.substr(0, 8);
      std::string value = l.substr(10);
      const size_t quote = value.rfind('"');
      if (quote != std::string::npos) value.resize(quote);
      const EnglishText* english = FindEnglish(key);
      const bool duplicate = seen.find(key + ",") != std::string::npos;
      seen += key + ",";
      std::string shown = CodePageToUtf8(value, codePage);
      for (size_t i = 0; (i = shown.find('\n', i)) != std::string::npos;) shown.replace(i, 1, "\\n");
      printf("  %s %-30s \"%s\"%s\n", key.c_str(), english ? english->label.c_str() : "(matches no English text)",
             shown.c_str(), duplicate ? " (ignored: an earlier line has this key)" : "");
    }
    line = end;
    while (*line == kSeparator) line++;
  }
  return true;
}

// The engine's conversion from the installer's code page, for its legacy
// names and the message texts of its log lines.
static bool ReadCodePageToWide(const char* src, char16_t* dest, int capacity) {
  return Utf8ToWide(CodePageToUtf8(src, gReadReport.codePage).c_str(), dest, static_cast<size_t>(capacity));
}

// One walk over the archive: every member in this process, or on a
// checking process the members it owns; what it found goes into totals.
static void WalkArchive(const void* context, ReadTotals* totals) {
  const ReadOptions& o = *static_cast<const ReadOptions*>(context);
  // Names and log lines come out as UTF-8, decoded as the module on the NT
  // family decodes them.
  HostSetNamesInUtf8(true);
  HostSetAnsiToWide(ReadCodePageToWide);
  const EngineContext run = {&gReadEngine, o.path, &gReadObserver, o.decode ? OutputChecked : OutputListed, 1};
  const EngineOutcome outcome = RunEngine(&run);
  FinishMember();
  ClearProgressLine();
  const ReadReport& r = gReadReport;
  totals->members = r.members;
  totals->goodMembers = r.goodMembers;
  totals->outsideErrors = r.outsideErrors;
  totals->errors = r.ownedErrors;
  totals->result = outcome.result;
  totals->wrongPasswords = outcome.wrongPasswordCount;
  totals->zip64 = outcome.location.zip64;
  totals->prefixLength = static_cast<long long>(outcome.location.prefixLength);
  totals->signatureStart = static_cast<unsigned long long>(outcome.location.signatureStart);
}

// The archive's comment, as UTF-8 text; false when it has none.
static bool ScriptText(const ReadOptions& o, std::string* text) {
  char* script = nullptr;
  int length = 0;
  ReadArchiveComment(o.path, &script, &length);
  if (!script) return false;
  *text = CodePageToUtf8(std::string(script, static_cast<size_t>(length)), o.codePage);
  MemFree(script);
  return true;
}

// list --json: the walk, then the document; errors on stderr and in the
// exit code, as list has them.
static int ListJson(const ReadOptions& o) {
  std::string script;
  const bool hasScript = ScriptText(o, &script);
  ReadTotals totals;
  WalkArchive(&o, &totals);
  const bool found = totals.result != EngineCannotOpen;
  PrintListJson(o.path, gListed, hasScript ? &script : nullptr, found ? &gReadEngine.location : nullptr);
  if (totals.errors == 0 && totals.result == EngineOk) return 0;
  fflush(stdout);
  if (totals.result == EngineNoMember) fprintf(stderr, "  error: the archive holds no member\n");
  return 1;
}

int RunRead(const ReadOptions& o) {
  FILE* f = fopen(o.path, "rb");
  if (!f) return Fail(std::string(o.path) + ": " + strerror(errno));
  fclose(f);
  if (!CodePageKnown(o.codePage)) return Fail("code page " + std::to_string(o.codePage) + " is unknown");

  memset(&gReadReport, 0, sizeof gReadReport);
  gReadReport.framedIndex = -1;
  gReadReport.decode = o.decode;
  gReadReport.quiet = o.quiet;
  gReadReport.codePage = o.codePage;
  gReadReport.json = o.json;
  if (o.passwordFile) {
    std::string raw, error, password, bad;
    if (!ReadWholeFile(o.passwordFile, &raw, &error)) return Fail("password file " + error);
    raw = raw.substr(0, raw.find_first_of("\r\n"));
    if (!Utf8ToCodePage(raw, o.codePage, &password, &bad) || password.size() >= sizeof gReadReport.password)
      return Fail(std::string(o.passwordFile) + ": the password does not fit code page " + std::to_string(o.codePage) +
                  " in 127 bytes");
    memcpy(gReadReport.password, password.c_str(), password.size() + 1);
  }

  if (o.json) return ListJson(o);
  printf("%s\n", o.path);
  if (!o.decode) {
    char* script = nullptr;
    int length = 0;
    ReadArchiveComment(o.path, &script, &length);
    if (script) {
      printf("script (%d bytes):\n", length);
      std::string text = CodePageToUtf8(std::string(script, static_cast<size_t>(length)), o.codePage);
      size_t at = 0;
      while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        printf("  | %s\n", text.substr(at, end - at).c_str());
        at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
      }
      MemFree(script);
    } else {
      printf("script: none\n");
    }
    if (!ListMessages(o.path, o.codePage)) return 1;
    printf("members:\n  %10s %10s  %-9s %-19s  %-5s  %-8s %-10s %s\n", "size", "packed", "method", "modified", "attr",
           "crc-32", "encryption", "name");
  }

  ReadTotals totals;
  if (!RunChecks(o.decode ? CheckingWorkers() : 1, WalkArchive, &o, &totals))
    return Fail("a checking process ended abnormally");

  if (totals.zip64) printf("count, size and offset of the directory from the ZIP64 end record\n");
  if (totals.signatureStart)
    printf("signed: the archive ends where the signature begins, at offset %llu\n", totals.signatureStart);
  else if (o.decode)
    printf("not signed\n");
  if (totals.result == EngineCannotOpen)
    ;  // no archive found: no offsets to tell of
  else if (totals.prefixLength == 0)
    printf("archive offsets count from the start of the file\n");
  else
    printf("archive offsets count from the start of the archive, %lld bytes into the file\n", totals.prefixLength);
  const int failed = totals.members - totals.goodMembers;
  if (o.decode) {
    printf("%d members checked, %d with errors", totals.members, failed);
  } else {
    printf("%d members", totals.members);
  }
  if (totals.outsideErrors)
    printf("; %d error%s outside the members", totals.outsideErrors, totals.outsideErrors > 1 ? "s" : "");
  printf("\n");
  if (totals.errors == 0 && totals.result == EngineOk) return 0;
  fflush(stdout);
  if (totals.result == EngineNoMember) fprintf(stderr, "  error: the archive holds no member\n");
  if (totals.wrongPasswords && !gReadReport.password[0])
    fprintf(stderr, "  error: encrypted members: give the password with --password-file\n");
  return 1;
}
