// Reading XML documents over libxml2, with namespace-aware XPath selection.
// Documents that carry a document type declaration are refused, and parsing
// never reaches the network, so a reply from a server cannot make the parser
// load or expand anything.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct XmlParseError {
  int code = 0;        // libxml2's error number; kDtdRefused for a refused declaration
  std::string reason;  // its message, one line
  int line = 0;
  static constexpr int kDtdRefused = 0x10000;
};

class XmlDocument;

// A node of a document; valid while its document lives.
class XmlNode {
 public:
  XmlNode() = default;
  explicit operator bool() const { return node_ != nullptr; }
  // The text of the node and all its descendants.
  std::string Text() const;
  std::string LocalName() const;
  std::string NamespaceUri() const;

 private:
  friend class XmlDocument;
  explicit XmlNode(void* node) : node_(node) {}
  void* node_ = nullptr;
};

class XmlDocument {
 public:
  // Null with `error` filled when the text is not well-formed XML.
  static std::unique_ptr<XmlDocument> Parse(std::string_view text, XmlParseError* error = nullptr);
  ~XmlDocument();
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  // Prefixes for XPath, given as declarations: "xmlns:D='DAV:' xmlns:x=\"urn:x\"".
  // False (and nothing registered) when the text holds anything else.
  bool SetSelectionNamespaces(std::string_view declarations);
  bool AddNamespace(const std::string& prefix, const std::string& uri);

  XmlNode Root() const;
  // Nodes an XPath expression selects, from the document or from a node, in
  // document order; empty for an invalid expression.
  std::vector<XmlNode> Select(std::string_view xpath) const;
  std::vector<XmlNode> Select(const XmlNode& context, std::string_view xpath) const;
  // The first selected node, or an empty node.
  XmlNode SelectOne(const XmlNode& context, std::string_view xpath) const;

 private:
  XmlDocument() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
