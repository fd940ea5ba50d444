/*
 * Calls page functions through the script object the dialog hands over and turns a failure into
 * text. CallScript is the way in: a missing object or an error code ends in one of the two report
 * methods, which share the last error text and the set of failures already shown.
 */
#include "platform/ui/HtmlScript.h"

#include "platform/ui/HtmlBridge.h"

bool CHtmlScript::CallScript(const std::string& name, const std::vector<std::string>& args, std::string* result) {
  long code = platform::ui::kScriptFailed;
  std::string text;
  bool isString = false;
  std::string errorText;
  if (!script_) {
    ReportMissingScriptObject();
    return false;
  } else {
    code = script_->CallFunction(name, args, &text, &isString);
    if (code == platform::ui::kScriptOk) {
      // A number or other non-string result still counts as success, but the caller gets "".
      if (result) *result = isString ? text : std::string();
      return true;
    }
    errorText = FormatSystemMessage(code);
  }
  // The insert succeeds only for a name's first failure, which opens the box; later ones just
  // renew the last error.
  if (reported_.insert(name).second)
    ReportScriptError(errorText);
  else
    lastError_ = "Applicaion script error:\n" + errorText;
  return false;
}

void CHtmlScript::ReportMissingScriptObject() {
  // An empty key: no page function has an empty name.
  if (reported_.insert(std::string()).second)
    ReportScriptError("NULL pointer");
  else
    lastError_ = "Applicaion script error:\nNULL pointer";
}

void CHtmlScript::ReportScriptError(const std::string& text) {
  lastError_ = "Applicaion script error:\n" + text;
  if (box_) box_(text);
}

std::string CHtmlScript::FormatSystemMessage(long code) {
  switch (code) {
    case platform::ui::kScriptUnknownName: return "Unknown name.";
    case platform::ui::kScriptException: return "Exception occurred.";
    case platform::ui::kScriptFailed: return "Unspecified error";
    default: return "FormatMessage Netive Error";
  }
}
