// mksfx: makes, translates and checks Pellix self-extracting files on Linux.
//
// Conventions: results go to stdout, messages (errors, warnings, progress)
// to stderr; exit code 0 done, 1 refused or failed, 2 a wrong command line.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "build.h"
#include "cli.h"
#include "common.h"
#include "inputs.h"
#include "messages.h"
#include "peres.h"
#include "reader.h"
#include "scriptcheck.h"

// Printed by --version and placed in the manual page's .TH header.
static const char kVersion[] = "mksfx 1.1 (Pellix ZIP SFX)";

// ---- the commands' options ---------------------------------------------------

static const CliOption kBuildOptions[] = {
    {"-o", "OUTPUT", "the installer to write (a new file, or a regular file it replaces)"},
    {"--module", "MODULE", "the module (default: zipsfx32.exe beside mksfx, or in ../share/pellix-sfx/)"},
    {"--script", "FILE", "the setup script, UTF-8 (docs/script.md); checked as by mksfx script --check"},
    {"--messages", "FILE", "a translation (see mksfx messages --template)"},
    {"--password-file", "FILE", "encrypt every file with the password on the file's first line (AES-256)"},
    {"--encryption", "aes256|zipcrypto",
     "with --password-file: AES-256 as WinZip's AE-2 (default), or the traditional ZIP encryption, which is "
     "weak (for old unzip programs only)"},
    {"--method", "deflate|lzma", "how members are packed (default deflate); a member that does not shrink is stored"},
    {"--store", nullptr, "store every member (the same as --level 0)"},
    {"--level", "0-9", "deflate level, or LZMA preset with --method lzma (default 6; 0 stores)"},
    {"--offsets", "file|archive", "offsets count from the file's start (default) or the archive's"},
    {"--codepage", "N", "names in code page N, not UTF-8 (for Windows 9x); the code page of texts (1252)"},
    {"--zip", "ARCHIVE", "an existing archive, or an installer's archive, instead of PATHs"},
    {"--files-from", "FILE", "more PATHs, one a line (- reads standard input); so does @FILE among the PATHs"},
    {"--exclude", "PATTERN",
     "leave out the members whose name matches (repeatable): *.log matches a name's last part anywhere, "
     "docs/draft* (with a /) the whole name, tmp/ folders only"},
    {"--strict", nullptr, "any warning fails the build (exit code 1, nothing written)"},
    {"--all-warnings", nullptr, "print every warning (without it, the first 20 and the number of the others)"},
    {"--mtime", "TIME",
     "every member's time: seconds since 1970 (@N or N) or a UTC date, 2024-05-01 or 2024-05-01T12:00:00"},
    {"--allow-unsafe-names", nullptr,
     "with --zip: build although the module would skip members (device names, names leading out of the "
     "destination); a warning each"},
    {"--elevation", "LEVEL",
     "the manifest's execution level: asInvoker (default), highestAvailable or "
     "requireAdministrator"},
    {"--icon", "FILE.ico", "the installer's icon: every image of the .ico in place of the module's"},
    {"--version-info", "KEY=VALUE,...",
     "a version resource: ProductName, FileDescription, CompanyName, "
     "LegalCopyright, ProductVersion, FileVersion (\\, for a comma); the versions are 1 to 4 numbers "
     "0-65535: 1.2.3.4"},
    {nullptr, nullptr, nullptr},
};

// Like every option table here, ends in an all-null entry; PrintCommandHelp, PrintManPage and
// ParseArguments stop at that entry's null name.
static const CliOption kScriptOptions[] = {
    {"--check", "FILE", "the script to check"},
    {"--codepage", "N", "the code page the installer runs under (default 1252)"},
    {"--files-from", "FILE", "more PATHs, one a line (- reads standard input), as build takes them"},
    {"--exclude", "PATTERN", "members left out, as build leaves them out"},
    {nullptr, nullptr, nullptr},
};

static const CliOption kMessagesOptions[] = {
    {"--template", nullptr, "print a translation template"},
    {"--lang", "NAME", "the language named in the template's first line"},
    {"--check", "FILE", "check a translation file"},
    {"--codepage", "N", "the code page the installer runs under (default 1252)"},
    {nullptr, nullptr, nullptr},
};

// --json appears only in this table, so ParseArguments refuses it for test, and Read sees it only
// for list.
static const CliOption kListOptions[] = {
    {"--codepage", "N", "the code page of names without a UTF-8 mark (default 1252)"},
    {"--json", nullptr,
     "one JSON document: the file's parts, the script, and each member's name, sizes, method, CRC-32, times, "
     "attributes and encryption"},
    {nullptr, nullptr, nullptr},
};

// -q and --password-file appear only here, so list refuses them as unknown options.
static const CliOption kTestOptions[] = {
    {"--password-file", "FILE", "the password of encrypted members, on the file's first line"},
    {"--codepage", "N", "the code page of names without a UTF-8 mark (default 1252)"},
    {"-q", nullptr, "quiet: no line for a member that checks, only errors and the summary"},
    {nullptr, nullptr, nullptr},
};

// Declared ahead because kCommands names them before their definitions.
static int Build(const CliArguments& a);
static int Script(const CliArguments& a);
static int Messages(const CliArguments& a);
static int List(const CliArguments& a);
static int Test(const CliArguments& a);

// One entry of kCommands: main finds it by name, ParseArguments checks argv against its options,
// and run receives the parsed arguments and returns the exit code.
struct CliCommand {
  const char* name;
  const char* synopsis;  // the usage lines after "mksfx "
  const char* brief;     // one line, for the command list
  const char* summary;   // what it does, a few lines
  const CliOption* options;
  int (*run)(const CliArguments&);
};

// The order here is the order of the command list in --help and of the manual page's synopsis and
// sections.
static const CliCommand kCommands[] = {
    {"build",
     "build -o OUTPUT [OPTION...] PATH|@FILE...\n"
     "       mksfx build -o OUTPUT [OPTION...] --zip ARCHIVE",
     "makes an installer of files and folders, or of an archive",
     "Writes the module, the message block and a ZIP archive of the PATHs whose\n"
     "comment is the script. A folder PATH goes in under its own name; \"DIR/\"\n"
     "puts in its contents only; @FILE reads PATHs from FILE, one a line, and\n"
     "--exclude leaves members out. Names beyond ASCII are written as UTF-8 (ZIP\n"
     "flag bit 11), or with --codepage in that code page. Refused, every case\n"
     "listed: names that are one file on Windows (equal ignoring case), names\n"
     "ending in a space or a dot, device names (CON, aux.txt, COM\u00b9),\n"
     "characters Windows forbids, names too long for a destination of 60\n"
     "characters, names that are not UTF-8; outputs other than a regular or new\n"
     "file, or inside a folder the build packs; a module this project did not\n"
     "build; broken symbolic links and loops. --zip refuses members the module\n"
     "would skip (unless --allow-unsafe-names). A build stopped by SIGINT,\n"
     "SIGTERM or SIGHUP removes its temporary file.",
     kBuildOptions, Build},
    {"script", "script --check FILE [OPTION...] [PATH|@FILE...]", "checks a setup script",
     "Checks a setup script: unknown keywords, values a keyword does not take,\n"
     "unclosed blocks, Shortcut fields, text outside the code page, Delete,\n"
     "Setup, Presetup and Shortcut paths leaving the destination; with PATHs\n"
     "(as build takes them), Setup and Presetup programs missing from them.\n"
     "Prints \"FILE:LINE: ...\" for each finding; exit code 1 when there is one.",
     kScriptOptions, Script},
    {"messages", "messages --template [--lang NAME]\n       mksfx messages --check FILE [--codepage N]",
     "makes or checks a translation of the module's texts",
     "--template prints a translation file: every English text with its key.\n"
     "--check FILE reports unknown keys, duplicates, unclosed or overlong values.",
     kMessagesOptions, Messages},
    {"list", "list [--codepage N] [--json] SETUP.EXE", "shows an installer's script, messages and members",
     "Shows the script, the message block and every member; with --json, a\n"
     "JSON document for programs (see the README).",
     kListOptions, List},
    {"test", "test [--password-file FILE] [--codepage N] [-q] SETUP.EXE", "checks every member of an installer",
     "Decodes every member as the module does and checks its CRC-32, writing\n"
     "nothing; exit code 0 only when every member checks.",
     kTestOptions, Test},
};

// Exact, case-sensitive match; null for an unknown name, which main reports with exit code 2.
static const CliCommand* FindCommand(const std::string& name) {
  for (const CliCommand& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

static void PrintCommandHelp(const CliCommand& c, FILE* to) {
  // The continuation lines of a synopsis start with seven spaces, the length of "usage: ", so they
  // line up under the first line.
  fprintf(to, "usage: mksfx %s\n\n%s\n\noptions:\n", c.synopsis, c.summary);
  for (const CliOption* o = c.options; o->name; o++) {
    // An option that takes a value is shown with its value name, such as "--level 0-9", padded to
    // 22 columns.
    const std::string left = std::string(o->name) + (o->valueName ? std::string(" ") + o->valueName : "");
    fprintf(to, "  %-22s %s\n", left.c_str(), o->help);
  }
  // No table lists -h or --help, since ParseArguments handles them itself; this line is appended
  // for every command.
  fprintf(to, "  %-22s %s\n", "-h, --help", "this help");
}

// What --help and the manual page say beside the commands.
static const char kWhat[] = "makes, translates and checks Pellix ZIP SFX self-extracting installers";
// Shared by --help and the manual page's description.
static const char kStreams[] = "Results go to stdout, errors, warnings and progress to stderr.";
static const struct {
  const char* code;
  const char* meaning;
} kExitCodes[] = {
    {"0", "done: the installer written, every member checked, no finding"},
    {"1",
     "refused or failed: an input the installer could not take (every case listed), a warning under "
     "--strict, a member that does not check, a finding of script --check or messages --check"},
    {"2",
     "a wrong command line: an unknown command or option, a missing value or operand, a value of the "
     "wrong form"},
};
// Printed by --help and the manual page's ENVIRONMENT section; Build reads the variable itself.
static const struct {
  const char* name;
  const char* meaning;
} kEnvironment[] = {
    {"SOURCE_DATE_EPOCH",
     "build: no member's time is later than these seconds since 1970-01-01 00:00 UTC (reproducible-builds.org); "
     "a value that is not such a number stops the build"},
};

// Goes to stderr when mksfx is run without arguments (exit code 2), to stdout when help is asked
// for.
static void PrintHelp(FILE* to) {
  fprintf(to, "usage: mksfx COMMAND [OPTION...] [ARGUMENT...]\n\nmksfx %s.\n\ncommands:\n", kWhat);
  for (const CliCommand& c : kCommands) fprintf(to, "  %-9s %s\n", c.name, c.brief);
  fprintf(to,
          "\n"
          "mksfx help COMMAND and mksfx COMMAND --help describe a command;\n"
          "mksfx --version prints the version, mksfx --man the manual page (roff).\n"
          "\n%s\n\nexit codes:\n",
          kStreams);
  for (const auto& e : kExitCodes) fprintf(to, "  %s  %s\n", e.code, e.meaning);
  fprintf(to, "\nenvironment:\n");
  for (const auto& e : kEnvironment) fprintf(to, "  %s  %s\n", e.name, e.meaning);
}

// Text for roff: '\\' and '-' escaped, a line that would start with a
// control character ('.' or '\'') guarded.
static std::string Roff(const std::string& text) {
  // ".hidden" becomes "\&.hidden" and "a-b\c" becomes "a\-b\ec".
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    // Only at a line's start: lineStart is true for the first character and after each newline.
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    out += c == '\\' ? "\\e" : c == '-' ? "\\-" : std::string(1, c);
    lineStart = c == '\n';
  }
  return out;
}

// The synopsis lines of a command, each starting "mksfx".
static std::string SynopsisLines(const CliCommand& c) {
  // Each pass removes one space after a newline until none is left, so "       mksfx build ..."
  // becomes "mksfx build ..." and every line starts flush.
  std::string lines = std::string("mksfx ") + c.synopsis;
  for (size_t at; (at = lines.find("\n ")) != std::string::npos;) lines.erase(at + 1, 1);
  return lines;
}

// The manual page mksfx(1), made from the same command table as --help.
static void PrintManPage(FILE* to) {
  // Roff comment lines: the coding line and where the page comes from.
  fprintf(to, ".\\\" -*- coding: UTF-8 -*-\n.\\\" Made by mksfx --man from its command table.\n");
  // The .TH date field is left empty.
  fprintf(to, ".TH MKSFX 1 \"\" \"%s\" \"Pellix ZIP SFX\"\n.SH NAME\nmksfx \\- %s\n.SH SYNOPSIS\n.nf\n",
          Roff(kVersion).c_str(), Roff(kWhat).c_str());
  for (const CliCommand& c : kCommands) fprintf(to, "%s\n", Roff(SynopsisLines(c)).c_str());
  // help, --version and --man are not in kCommands, so their synopsis lines are written out here.
  fprintf(to, "mksfx help [COMMAND]\nmksfx \\-\\-version\nmksfx \\-\\-man\n.fi\n.SH DESCRIPTION\n");
  fprintf(to, "%s\n.PP\n%s\n",
          Roff(std::string("mksfx ") + kWhat +
               ": the module, a small Windows program, with a "
               "ZIP archive behind it whose comment is the setup script.")
              .c_str(),
          Roff(kStreams).c_str());
  fprintf(to, ".SH COMMANDS\n");
  for (const CliCommand& c : kCommands) {
    // Each command is a subsection: its synopsis in no-fill mode, then its summary as a paragraph,
    // then one .TP entry per option.
    fprintf(to, ".SS %s\n.nf\n%s\n.fi\n.PP\n%s\n", c.name, Roff(SynopsisLines(c)).c_str(), Roff(c.summary).c_str());
    for (const CliOption* o = c.options; o->name; o++) {
      fprintf(to, ".TP\n\\fB%s\\fR", Roff(o->name).c_str());
      if (o->valueName) fprintf(to, " \\fI%s\\fR", Roff(o->valueName).c_str());
      fprintf(to, "\n%s\n", Roff(o->help).c_str());
    }
    fprintf(to, ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nthis help\n");
  }
  fprintf(to, ".SH \"EXIT STATUS\"\n");
  for (const auto& e : kExitCodes) fprintf(to, ".TP\n.B %s\n%s\n", e.code, Roff(e.meaning).c_str());
  fprintf(to, ".SH ENVIRONMENT\n");
  for (const auto& e : kEnvironment) fprintf(to, ".TP\n.B %s\n%s\n", e.name, Roff(e.meaning).c_str());
  // The module path is taken relative to mksfx's folder, matching what the --module help says.
  fprintf(to, ".SH FILES\n.TP\n.I zipsfx32.exe\n%s\n.TP\n.I ../%s/demo/\n%s\n.SH \"SEE ALSO\"\n%s\n",
          Roff(std::string("the module build takes without --module: beside mksfx, or in ../") + kModuleFolder +
               "/ from mksfx's folder (where ./run install puts it, with zipsfx64.exe, the x86-64 module)")
              .c_str(),
          kModuleFolder,
          Roff("a small demo: its setup script, script.txt, and its files; mksfx build -o demo.exe --script "
               "script.txt files/")
              .c_str(),
          Roff(std::string("README.md, docs/script.md (the setup script) and docs/deployment.md (unattended runs "
                           "and exit codes of the installer) in ../share/doc/pellix-sfx/ from mksfx's folder.")
                   .c_str())
              .c_str());
}

// Returns kExitUsage so a caller can report and return in one statement.
int UsageError(const char* command, const std::string& message) {
  fprintf(stderr, "mksfx %s: %s (see mksfx help %s)\n", command, message.c_str(), command);
  return kExitUsage;
}

// Parses argv by the command's options; "--" ends them. False after a usage
// error was reported; *help when -h or --help was given.
static bool ParseArguments(const CliCommand& c, int argc, char** argv, CliArguments* out, bool* help) {
  *help = false;
  // argv here starts after the command name; main passes argv + 2.
  for (int i = 0; i < argc; i++) {
    const std::string a = argv[i];
    // Everything after "--" is an operand, even text that starts with '-'.
    if (a == "--") {
      for (i++; i < argc; i++) out->operands.push_back(argv[i]);
      break;
    }
    // Help returns at once, so later arguments, even unknown options, are not checked.
    if (a == "-h" || a == "--help") {
      *help = true;
      return true;
    }
    // A lone "-" and anything not starting with '-' (such as "@FILE") are operands.
    if (a.size() < 2 || a[0] != '-') {
      out->operands.push_back(a);
      continue;
    }
    const CliOption* o = c.options;
    while (o->name && a != o->name) o++;
    if (!o->name) {
      UsageError(c.name, "unknown option " + a);
      return false;
    }
    if (!o->valueName) {
      // A flag is stored as an empty value so its presence is recorded; every use of an option
      // appends, so repeated options like --exclude accumulate.
      out->values[a].push_back("");
    } else if (i + 1 < argc) {
      // The next argument is taken as the value even if it starts with '-': "-o --strict" makes
      // the output "--strict".
      out->values[a].push_back(argv[++i]);
    } else {
      UsageError(c.name, a + " needs a value: " + o->valueName);
      return false;
    }
  }
  return true;
}

// ---- the commands ------------------------------------------------------------

static bool ParseCodePage(const std::string& text, int* codePage) {
  // "1252" is accepted; "", "0", "-5", "12a" and "70000" are refused. strtol skips leading white
  // space, so " 1252" passes.
  char* end = nullptr;
  const long v = strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || v <= 0 || v > 65535) return false;
  *codePage = static_cast<int>(v);
  return true;
}

// --codepage, when given, into *codePage; false after a usage error.
static bool CodePageOption(const char* command, const CliArguments& a, int* codePage, bool* given = nullptr) {
  // *given reports the option's presence even when its value is then refused.
  if (given) *given = a.has("--codepage");
  if (!a.has("--codepage")) return true;
  if (ParseCodePage(a.value("--codepage"), codePage)) return true;
  UsageError(command, "--codepage takes a code page number, such as 1252 or 932");
  return false;
}

// Seconds since 1970-01-01 00:00 UTC: "1714564800" or "@1714564800".
static bool ParseSeconds(const std::string& text, int64_t* out) {
  // An "@" prefix is dropped; at most 15 digits keeps std::stoll far inside int64_t's range.
  const std::string digits = text.compare(0, 1, "@") == 0 ? text.substr(1) : text;
  if (digits.empty() || digits.size() > 15 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::stoll(digits);
  return true;
}

// --mtime: seconds as above, or a date in UTC, "2024-05-01" or
// "2024-05-01T12:00:00" (a space for the T, a Z after it allowed).
static bool ParseTime(const std::string& text, int64_t* out) {
  // Digits alone are tried first as seconds, so "20240501" is a count of seconds, not a date.
  if (ParseSeconds(text, out)) return true;
  struct tm t = {};
  char separator = 'T', zone[2] = {0, 0};
  int n = 0;
  // %n records how far the scan got: 10 after the date, 19 after the time. Assigned fields are 3
  // for a date alone, 7 with a time, 8 with the Z; %n is not counted.
  const int fields = sscanf(text.c_str(), "%4d-%2d-%2d%n%c%2d:%2d:%2d%n%1[Z]", &t.tm_year, &t.tm_mon, &t.tm_mday, &n,
                            &separator, &t.tm_hour, &t.tm_min, &t.tm_sec, &n, zone);
  // The text must be consumed entirely: "2024-05-01T12:00:00Z" gives 19 + 1 = 20. "2024-05-01x"
  // assigns 4 fields and is refused.
  const size_t used = static_cast<size_t>(n) + (zone[0] ? 1 : 0);
  if ((fields != 3 && fields < 7) || used != text.size() || (separator != 'T' && separator != ' ')) return false;
  const struct tm given = t;
  // struct tm counts years from 1900 and months from 0; `given` keeps the values as typed for the
  // check after timegm.
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  *out = static_cast<int64_t>(timegm(&t));
  // timegm carries an hour 25 or a 31st of February into the next: refused.
  return t.tm_mday == given.tm_mday && t.tm_mon == given.tm_mon - 1 && t.tm_hour == given.tm_hour &&
         t.tm_min == given.tm_min && t.tm_sec == given.tm_sec;
}

// One path a line of a list file ("-": standard input); a line's CR and
// empty lines are dropped. False, and why in *error, when it cannot be read.
static bool ReadPathList(const std::string& list, std::vector<std::string>* paths, std::string* error) {
  // Lines are otherwise kept as they are: spaces are not trimmed.
  std::string text;
  if (list == "-") {
    char buffer[65536];
    // Standard input is read to its end, so a second "-" list yields no paths.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, stdin)) > 0;) text.append(buffer, n);
  } else if (!ReadWholeFile(list, &text, error)) {
    return false;
  }
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // Handles CRLF files: only one trailing CR per line is dropped.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) paths->push_back(line);
    // Skips past the newline; a last line without one ends at the text's end.
    at = end + 1;
  }
  return true;
}

// The PATHs of build and script --check: the operands, each "@FILE" read
// as a list in its place, then the lists of --files-from. False after an
// unreadable list was reported.
static bool CollectPaths(const CliArguments& a, std::vector<std::string>* paths) {
  std::string error;
  for (const std::string& operand : a.operands) {
    // A lone "@" is an ordinary path, as size() > 1 is required.
    if (operand.size() > 1 && operand[0] == '@') {
      if (!ReadPathList(operand.substr(1), paths, &error)) {
        // The error text from ReadPathList is reported after "@", or after "--files-from" below.
        Fail("@" + error);
        return false;
      }
    } else {
      paths->push_back(operand);
    }
  }
  // The --files-from lists come after every operand, wherever they stand on the command line.
  for (const std::string& list : a.all("--files-from"))
    if (!ReadPathList(list, paths, &error)) {
      Fail("--files-from " + error);
      return false;
    }
  return true;
}

static int Build(const CliArguments& a) {
  // The command line is turned into BuildOptions: each malformed value returns exit code 2 through
  // UsageError before anything is read, and RunBuild receives only combinations checked here.
  BuildOptions o;
  o.output = a.value("-o");
  o.module = a.value("--module");
  o.script = a.value("--script");
  o.messages = a.value("--messages");
  o.passwordFile = a.value("--password-file");
  o.zip = a.value("--zip");
  o.allowUnsafeNames = a.has("--allow-unsafe-names");
  if (a.has("--mtime")) {
    if (!ParseTime(a.value("--mtime"), &o.mtime))
      return UsageError("build",
                        "--mtime takes seconds since 1970 (1714564800 or @1714564800) or a UTC date "
                        "(2024-05-01 or 2024-05-01T12:00:00)");
    o.mtimeGiven = true;
  }
  // reproducible-builds.org: no time later than SOURCE_DATE_EPOCH, a
  // malformed value an error.
  const char* epoch = getenv("SOURCE_DATE_EPOCH");
  if (epoch && *epoch) {
    // The "@N" form --mtime takes is refused here, and an empty variable is ignored; a bad value
    // goes through Fail rather than UsageError.
    if (epoch[0] == '@' || !ParseSeconds(epoch, &o.sourceDateEpoch))
      return Fail(std::string("SOURCE_DATE_EPOCH=") + epoch +
                  ": not a number of seconds since 1970-01-01 00:00 UTC (reproducible-builds.org)");
    o.sourceDateEpochGiven = true;
  }
  // Unreadable path lists stop the build with 1 before the other options are checked.
  if (!CollectPaths(a, &o.paths)) return 1;
  o.excludes = a.all("--exclude");
  o.strict = a.has("--strict");
  if (a.has("--all-warnings")) ShowAllWarnings();
  if (a.has("--level")) {
    const std::string v = a.value("--level");
    // A single digit only: "10" and "06" are refused.
    if (v.size() != 1 || v[0] < '0' || v[0] > '9') return UsageError("build", "--level takes 0 to 9");
    o.level = v[0] - '0';
    o.levelGiven = true;
  }
  if (a.has("--method")) {
    const std::string v = a.value("--method");
    if (v != "deflate" && v != "lzma") return UsageError("build", "--method takes deflate or lzma");
    // The ZIP method numbers: 14 for LZMA, 8 for deflate.
    o.method = v == "lzma" ? 14 : 8;
    o.methodGiven = true;
  }
  if (a.has("--encryption")) {
    const std::string v = a.value("--encryption");
    if (v != "aes256" && v != "zipcrypto") return UsageError("build", "--encryption takes aes256 or zipcrypto");
    o.zipCrypto = v == "zipcrypto";
    o.encryptionGiven = true;
  }
  // namesInCodePage becomes true when --codepage is given, even with the default 1252.
  if (!CodePageOption("build", a, &o.codePage, &o.namesInCodePage)) return kExitUsage;
  if (a.has("--offsets")) {
    const std::string v = a.value("--offsets");
    if (v != "file" && v != "archive") return UsageError("build", "--offsets takes file or archive");
    // Without --offsets, BuildOptions keeps its default.
    o.offsetsFromFile = v == "file";
  }
  // Checked after --level, so "--level 6 --store" is refused in either order, while "--level 0
  // --store" passes.
  if (a.has("--store")) {
    if (o.levelGiven && o.level != 0) return UsageError("build", "--store and --level differ");
    o.level = 0;
    o.levelGiven = true;
  }
  // Checked after the values, so a malformed option is reported before a missing -o.
  if (o.output.empty()) return UsageError("build", "-o OUTPUT is required");
  if (a.has("--elevation")) {
    const std::string v = a.value("--elevation");
    if (v != "asInvoker" && v != "highestAvailable" && v != "requireAdministrator")
      return UsageError("build", "--elevation takes asInvoker, highestAvailable or requireAdministrator");
    o.moduleChanges.elevation = v;
  }
  // Empty when --icon is absent.
  o.moduleChanges.iconPath = a.value("--icon");
  if (a.has("--version-info")) {
    std::string error;
    if (!ParseVersionInfo(a.value("--version-info"), &o.moduleChanges.versionInfo, &error))
      return UsageError("build", error);
  }
  // Exactly one source: neither PATHs nor --zip, or both, is refused.
  if (o.zip.empty() == o.paths.empty()) return UsageError("build", "give PATH... or --zip ARCHIVE (not both)");
  // --store counts here through levelGiven, which it sets.
  if (!o.zip.empty() &&
      (!o.passwordFile.empty() || o.levelGiven || o.methodGiven || o.mtimeGiven || !o.excludes.empty()))
    return UsageError("build",
                      "--zip takes the archive as it is; --password-file, --store, --level, --method, --mtime and "
                      "--exclude need PATHs");
  if (o.encryptionGiven && o.passwordFile.empty()) return UsageError("build", "--encryption goes with --password-file");
  if (o.zip.empty() && o.allowUnsafeNames)
    return UsageError("build", "--allow-unsafe-names goes with --zip (a build from PATHs refuses such names)");
  return RunBuild(o);
}

static int Script(const CliArguments& a) {
  ScriptCheckOptions o;
  o.script = a.value("--check");
  if (!CollectPaths(a, &o.paths)) return 1;
  o.excludes = a.all("--exclude");
  if (o.script.empty()) return UsageError("script", "--check FILE is required");
  if (!CodePageOption("script", a, &o.codePage)) return kExitUsage;
  return RunScriptCheck(o);
}

static int Messages(const CliArguments& a) {
  // Used when --codepage is absent.
  int codePage = 1252;
  if (!CodePageOption("messages", a, &codePage)) return kExitUsage;
  // Exactly one of --template and --check; --lang is passed along with --check as well, unchecked.
  if (a.has("--template") == a.has("--check") || !a.operands.empty())
    return UsageError("messages", "give --template or --check FILE");
  return RunMessages(a.has("--template"), a.value("--lang"), a.value("--check"), codePage);
}

// Shared by list (decode false) and test (decode true); an option missing from a command's table
// never reaches here, so -q is false for list and --json false for test.
static int Read(const char* command, const CliArguments& a, bool decode) {
  ReadOptions o;
  o.decode = decode;
  o.quiet = a.has("-q");
  o.json = a.has("--json");
  const std::string password = a.value("--password-file");
  // The pointer refers to the local password string, which outlives the RunRead call below.
  if (!password.empty()) o.passwordFile = password.c_str();
  if (!CodePageOption(command, a, &o.codePage)) return kExitUsage;
  if (a.operands.size() != 1) return UsageError(command, "give one SETUP.EXE");
  // The operand lives in the CliArguments that main owns, so the pointer stays valid throughout
  // RunRead.
  o.path = a.operands[0].c_str();
  return RunRead(o);
}

static int List(const CliArguments& a) { return Read("list", a, false); }
static int Test(const CliArguments& a) { return Read("test", a, true); }

int main(int argc, char** argv) {
  // No command at all: help to stderr and exit code 2.
  if (argc < 2) {
    PrintHelp(stderr);
    return kExitUsage;
  }
  // --help, --man and --version are recognized only as the first argument; after a command, -h and
  // --help go through ParseArguments.
  const std::string first = argv[1];
  if (first == "--help" || first == "-h") {
    PrintHelp(stdout);
    return 0;
  }
  if (first == "--man") {
    PrintManPage(stdout);
    return 0;
  }
  if (first == "--version" || first == "-V") {
    printf("%s\n", kVersion);
    return 0;
  }
  // Arguments after "help COMMAND" are ignored.
  if (first == "help") {
    if (argc == 2) {
      PrintHelp(stdout);
      return 0;
    }
    const CliCommand* c = FindCommand(argv[2]);
    if (!c) {
      fprintf(stderr, "mksfx: no command %s (see mksfx --help)\n", argv[2]);
      return kExitUsage;
    }
    PrintCommandHelp(*c, stdout);
    return 0;
  }
  const CliCommand* c = FindCommand(first);
  if (!c) {
    fprintf(stderr, "mksfx: no command %s (see mksfx --help)\n", first.c_str());
    return kExitUsage;
  }
  CliArguments arguments;
  bool help = false;
  // Skips the program and command names; a usage error has already been reported when this returns
  // false.
  if (!ParseArguments(*c, argc - 2, argv + 2, &arguments, &help)) return kExitUsage;
  if (help) {
    PrintCommandHelp(*c, stdout);
    return 0;
  }
  // The command's own exit code becomes mksfx's.
  return c->run(arguments);
}
