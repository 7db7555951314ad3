// The module's English texts and the message block a translator writes:
// the template (every text with its key) and the check of a translation.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

// One English text of the module, as it is looked up in a message block.
struct EnglishText {
  char kind;            // 's' string table, '$' dialog
  std::string context;  // dialog template name, "LTR", or empty
  std::string text;     // the exact default text
  std::string label;    // where it comes from: "104 MsgHeaderCorrupt", "STARTDLG caption", ...
  size_t limit;         // longest translation the module's buffer holds
  std::string key;      // eight lowercase hex digits
};

// Every text: the string table, the dialogs' captions and controls, each
// dialog's size entry and the right-to-left probe.
const std::vector<EnglishText>& EnglishTexts();
const EnglishText* FindEnglish(const std::string& key);

// The template, in UTF-8 (the English texts are ASCII).
std::string MessageTemplate(const std::string& language);

// The problems of a message file (UTF-8 text, converted to codePage as
// mksfx build would): "line N: ..." each. The block's own limits are
// checked too.
std::vector<std::string> CheckMessages(const std::string& fileText, int codePage);

// mksfx messages --template [--lang NAME] | --check FILE: exit code.
int RunMessages(bool makeTemplate, const std::string& language, const std::string& check, int codePage);
