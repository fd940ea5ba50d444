// CHtmlScript: lets an HTML dialog call a function of the page it shows, by
// name, with string arguments, and get a string back. Mixed into every HTML
// dialog of both programs; the dialog hands it the page's script object once
// the page has loaded. Errors are shown once per function name (a page that
// lacks a function does not raise a box on every call) and kept as the last
// error text.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

// The page's script object: one call of a page function. Returns kScriptOk
// (platform/ui/HtmlBridge.h) or an error code; on success `*isString` tells
// whether the function returned a string, held in `*result`.
class IHtmlScriptObject {
 public:
  virtual ~IHtmlScriptObject() = default;
  virtual long CallFunction(const std::string& name, const std::vector<std::string>& args, std::string* result,
                            bool* isString) = 0;
};

class CHtmlScript {
 public:
  // Shows an error text to the user (a message box with the stop icon).
  using ErrorBox = std::function<void(const std::string& text)>;

  explicit CHtmlScript(ErrorBox box = {}) : box_(std::move(box)) {}
  virtual ~CHtmlScript() = default;

  // Replaces the script object (null: the page has none).
  void SetScriptObject(std::shared_ptr<IHtmlScriptObject> script) { script_ = std::move(script); }
  bool HasScriptObject() const { return script_ != nullptr; }
  void SetErrorBox(ErrorBox box) { box_ = std::move(box); }

  // Calls the page function; `result` (when given) receives its string, or
  // "" when it returned anything else. False after an error.
  bool CallScript(const std::string& name, const std::vector<std::string>& args, std::string* result = nullptr);
  bool CallScript(const std::string& name) { return CallScript(name, {}, nullptr); }

  // Keeps "Applicaion script error:\n" + text as the last error and shows
  // the text alone.
  void ReportScriptError(const std::string& text);
  // "NULL pointer": the page has no script object. Shown once, however many
  // calls find it missing.
  void ReportMissingScriptObject();
  // The text of a result code; "FormatMessage Netive Error" for codes
  // without one.
  static std::string FormatSystemMessage(long code);

  const std::string& LastError() const { return lastError_; }

 private:
  std::shared_ptr<IHtmlScriptObject> script_;
  ErrorBox box_;
  std::string lastError_;
  std::set<std::string> reported_;  // function names whose failure was shown
};
