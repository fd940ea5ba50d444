// A node of the result tree that every action answers with, and its two
// writers: JSON (also the inside of JSONP) and XML. The outer braces, the XML
// declaration and the JSONP call are added by ActionResult::Finish.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Output formats of the writers and of every action.
enum ActionFormat : int { kFormatXml = 0, kFormatJson = 1, kFormatJsonp = 2 };

class Element {
 public:
  explicit Element(std::string name);
  // percentU: the text is arbitrary user text written as "%uXXXX" units in JSON.
  Element(std::string name, std::string text, bool percentU = false);
  Element(std::string name, int32_t value);
  ~Element();
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  // Appends the child at the end, marks it as a child and returns it.
  Element* Append(std::unique_ptr<Element> child);
  // Shorthands for the builders: append a new node and return it.
  Element* AddChild(std::string name);
  Element* AddText(std::string name, std::string text, bool percentU = false);
  Element* AddInt(std::string name, int32_t value);

  void SetArray(bool array) { array_ = array; }
  bool IsArray() const { return array_; }
  bool IsChild() const { return child_; }
  const std::string& Name() const { return name_; }
  const std::string& Text() const { return text_; }
  const std::vector<std::unique_ptr<Element>>& Children() const { return children_; }

  // Writes the element in the format (kFormatXml, anything else is JSON);
  // inArray tells whether the parent is an array (the root is rendered with
  // false). The result is also kept as the element's rendered text.
  const std::string& Render(int format, bool inArray);
  // The same appended to `out`, without keeping it.
  void AppendRendered(std::string& out, int format, bool inArray) const;
  const std::string& Rendered() const { return rendered_; }

 private:
  void RenderXml(std::string& out) const;
  void RenderJson(std::string& out, bool inArray) const;

  std::vector<std::unique_ptr<Element>> children_;
  bool array_ = false;
  std::string rendered_;
  std::string name_;
  std::string text_;
  bool child_ = false;
  bool percentU_ = false;
};

// Removes the run of "," at the end of the text.
void TrimTrailingCommas(std::string& text);

// Text escapes of the writers. JSON: quotation mark, backslash and every
// control character are escaped (also U+2028 and U+2029, which end a line in
// older script engines); XML: the five markup characters, CR as a character
// reference, and characters XML cannot carry become U+FFFD. Invalid UTF-8
// becomes U+FFFD in both, so every document parses.
void AppendJsonEscaped(std::string& out, std::string_view text);
void AppendXmlEscaped(std::string& out, std::string_view text);
// "%uXXXX" for every UTF-16 unit of the text, ASCII included.
void AppendPercentU(std::string& out, std::string_view text);
