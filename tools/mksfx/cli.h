// mksfx's command line: each command is a row of a table with its options,
// parsed the same way for every command, so that its help, its usage errors
// (exit code 2) and the placing of an option are alike everywhere.
#pragma once

#include <map>
#include <string>
#include <vector>

struct CliOption {
  const char* name;       // "-o", "--level"
  const char* valueName;  // "OUTPUT"; null for a switch
  const char* help;       // one line
};

// What a command line gave: option values by name, each in the order given
// (a switch has ""), and the other arguments in order.
struct CliArguments {
  std::map<std::string, std::vector<std::string>> values;
  std::vector<std::string> operands;
  bool has(const char* name) const { return values.count(name) != 0; }
  // The last value given (an option given twice keeps its second value).
  std::string value(const char* name) const {
    auto found = values.find(name);
    return found == values.end() ? std::string() : found->second.back();
  }
  // Every value of a repeatable option (--exclude).
  std::vector<std::string> all(const char* name) const {
    auto found = values.find(name);
    return found == values.end() ? std::vector<std::string>() : found->second;
  }
};

// Exit code of a wrong command line: an unknown option, a missing value or
// operand, a value of the wrong form.
enum { kExitUsage = 2 };

// Prints "mksfx COMMAND: " and the message to stderr, with a pointer to the
// command's help. Returns kExitUsage.
int UsageError(const char* command, const std::string& message);
