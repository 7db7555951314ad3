// mksfx: makes, translates and checks Pellix self-extracting files on Linux.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "build.h"
#include "common.h"
#include "messages.h"
#include "reader.h"

static const char kHelp[] =
    "usage: mksfx COMMAND ...\n"
    "\n"
    "  mksfx build -o OUTPUT [--module MODULE] [--script FILE] [--messages FILE]\n"
    "              [--password-file FILE] [--store | --level 0-9] [--offsets file|archive]\n"
    "              [--codepage N] [MODULE OPTIONS] PATH...\n"
    "  mksfx build -o OUTPUT [--module MODULE] [--script FILE] [--messages FILE]\n"
    "              [--offsets file|archive] [--codepage N] [MODULE OPTIONS] --zip ARCHIVE\n"
    "      Packs files and folders into a ZIP archive appended to the module\n"
    "      (default: zipsfx32.exe beside mksfx), with the script as the archive\n"
    "      comment and the message block between module and archive. A folder\n"
    "      PATH goes in under its own name; \"DIR/\" puts in its contents only.\n"
    "      --zip takes an existing archive as it is, names included (its offsets\n"
    "      moved with --offsets file, the default). Names beyond ASCII are\n"
    "      written as UTF-8 (ZIP flag bit 11); with --codepage N they are\n"
    "      converted to the Windows code page N instead, for installers that\n"
    "      must run on Windows 95, 98 and Me, and a name N cannot spell is\n"
    "      refused. Script, messages and password are UTF-8, converted to the\n"
    "      code page N (default 1252).\n"
    "      MODULE OPTIONS change the copy of the module: --elevation asInvoker|\n"
    "      highestAvailable|requireAdministrator  the manifest's execution level;\n"
    "      --icon FILE.ico  its icon (every image); --version-info KEY=VALUE,...\n"
    "      a version resource (ProductName, FileDescription, CompanyName,\n"
    "      LegalCopyright, ProductVersion, FileVersion; \\, for a comma in a\n"
    "      value). Sign the output after building it; change nothing after.\n"
    "  mksfx messages --template [--lang NAME]\n"
    "      Prints a translation template: every English text with its key.\n"
    "  mksfx messages --check FILE [--codepage N]\n"
    "      Reports unknown keys, duplicates, unclosed or overlong values.\n"
    "  mksfx list [--codepage N] SETUP.EXE\n"
    "      Shows the script, the message block and every member.\n"
    "  mksfx test [--password-file FILE] [--codepage N] SETUP.EXE\n"
    "      Decodes every member as the module does and checks its CRC-32.\n"
    "\n"
    "Exit code 0 on success, 1 on refused input or a failed check.\n";

static bool ParseLevel(const char* text, int* level) {
  if (!text[0] || text[1] || text[0] < '0' || text[0] > '9') return false;
  *level = text[0] - '0';
  return true;
}

static bool ParseCodePage(const char* text, int* codePage) {
  char* end = nullptr;
  const long v = strtol(text, &end, 10);
  if (!text[0] || *end || v <= 0 || v > 65535) return false;
  *codePage = static_cast<int>(v);
  return true;
}

static int Build(int argc, char** argv) {
  BuildOptions o;
  bool store = false;
  for (int i = 0; i < argc; i++) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--store") {
      store = true;
    } else if (!hasValue && a.size() > 1 && a[0] == '-') {
      return Fail("build: " + a + " needs a value, or is unknown (see mksfx --help)");
    } else if (a == "-o") {
      o.output = argv[++i];
    } else if (a == "--module") {
      o.module = argv[++i];
    } else if (a == "--script") {
      o.script = argv[++i];
    } else if (a == "--messages") {
      o.messages = argv[++i];
    } else if (a == "--password-file") {
      o.passwordFile = argv[++i];
    } else if (a == "--zip") {
      o.zip = argv[++i];
    } else if (a == "--level") {
      if (!ParseLevel(argv[++i], &o.level)) return Fail("build: --level takes 0 to 9");
      o.levelGiven = true;
    } else if (a == "--codepage") {
      if (!ParseCodePage(argv[++i], &o.codePage)) return Fail("build: --codepage takes a code page number");
      o.namesInCodePage = true;
    } else if (a == "--offsets") {
      const std::string v = argv[++i];
      if (v != "file" && v != "archive") return Fail("build: --offsets takes file or archive");
      o.offsetsFromFile = v == "file";
    } else if (a == "--elevation") {
      o.moduleChanges.elevation = argv[++i];
      const std::string& v = o.moduleChanges.elevation;
      if (v != "asInvoker" && v != "highestAvailable" && v != "requireAdministrator")
        return Fail("build: --elevation takes asInvoker, highestAvailable or requireAdministrator");
    } else if (a == "--icon") {
      o.moduleChanges.iconPath = argv[++i];
    } else if (a == "--version-info") {
      std::string error;
      if (!ParseVersionInfo(argv[++i], &o.moduleChanges.versionInfo, &error)) return Fail(error);
    } else if (a == "--") {
      for (i++; i < argc; i++) o.paths.push_back(argv[i]);
    } else if (a.size() > 1 && a[0] == '-') {
      return Fail("build: unknown option " + a + " (see mksfx --help)");
    } else {
      o.paths.push_back(a);
    }
  }
  if (store) {
    if (o.levelGiven && o.level != 0) return Fail("build: --store and --level differ");
    o.level = 0;
    o.levelGiven = true;
  }
  return RunBuild(o);
}

static int Read(int argc, char** argv, bool decode) {
  ReadOptions o;
  o.decode = decode;
  for (int i = 0; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--password-file" && decode && i + 1 < argc) {
      o.passwordFile = argv[++i];
    } else if (a == "--codepage" && i + 1 < argc) {
      if (!ParseCodePage(argv[++i], &o.codePage)) return Fail("--codepage takes a code page number");
    } else if (!o.path && (a.empty() || a[0] != '-')) {
      o.path = argv[i];
    } else {
      return Fail(std::string("usage: mksfx ") + (decode ? "test [--password-file FILE]" : "list") +
                  " [--codepage N] SETUP.EXE");
    }
  }
  if (!o.path) return Fail(std::string("usage: mksfx ") + (decode ? "test" : "list") + " SETUP.EXE");
  return RunRead(o);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs(kHelp, stderr);
    return 1;
  }
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    fputs(kHelp, stdout);
    return 0;
  }
  if (command == "build") return Build(argc - 2, argv + 2);
  if (command == "messages") return RunMessages(argc - 2, argv + 2);
  if (command == "list") return Read(argc - 2, argv + 2, false);
  if (command == "test") return Read(argc - 2, argv + 2, true);
  fputs(kHelp, stderr);
  return Fail("unknown command " + command);
}
