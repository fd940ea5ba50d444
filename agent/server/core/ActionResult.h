// The result record that every action fills: the tree rooted at "response",
// the status of its "mestat" block, and the rendered document.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "agent/server/core/Element.h"

class ActionResult {
 public:
  ActionResult();

  Element& Root() { return *root_; }
  // Appends the leaf "action" holding the text to the root.
  void AddActionElement(std::string text);
  // Sets the JSONP callback name; a name that is not a plain script
  // identifier is refused (false) and the name stays as it was.
  bool SetCallback(std::string_view name);
  const std::string& Callback() const { return callback_; }

  void SetStatus(int status) { status_ = status; }
  int Status() const { return status_; }
  void SetMessage(std::string message) { message_ = std::move(message); }

  // Appends "mestat" (status and message) and renders the document in the
  // format; the result is also kept as the output text.
  const std::string& Finish(int format);
  const std::string& Output() const { return output_; }
  // The output, moved out (Output() is empty afterwards).
  std::string TakeOutput();

 private:
  // The room reserved for a document before it is written.
  static constexpr size_t kOutputRoom = 1024;
  std::unique_ptr<Element> root_;
  std::string message_;
  std::string output_;
  std::string callback_ = "onJSONP";
  int status_ = 0;
};

// True for a plain script identifier: a letter, "_" or "$", then letters,
// digits, "_" or "$" (ASCII only, at most 128 characters).
bool IsScriptIdentifier(std::string_view name);
