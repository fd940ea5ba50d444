/*
 * Parses text into a libxml2 tree and answers XPath queries on it. Parse refuses a document type
 * declaration through a parser callback, then stores the tree with one XPath context in Impl.
 * Prefixes registered on that context stay for later Select calls, so they must be registered
 * before an expression uses them. The XmlNode results are bare pointers into the tree and own
 * nothing.
 */
#include "platform/xml/XmlDocument.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <mutex>

namespace platform {

namespace {

// Makes the library's global setup run once, even when several threads parse their first document
// together.
void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// Lives on Parse's stack and is reached through the parser context's _private pointer, which is
// how the callback reports back without global state.
struct ParseGuard {
  bool dtdSeen = false;
};

// Called by the parser at a document type declaration, before any of its
// declarations are read: stops the parse.
void RefuseDtd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  static_cast<ParseGuard*>(ctxt->_private)->dtdSeen = true;
  xmlStopParser(ctxt);
}

// Strips trailing breaks and spaces, then turns inner breaks into spaces: "bad tag\nhere\n"
// becomes "bad tag here". A null message gives an empty string.
std::string OneLine(const char* message) {
  std::string s = message ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

void Quiet(void*, xmlErrorPtr) {}

// Takes ownership of the text: it is copied, then released with the library's own deallocator.
// Null gives an empty string.
std::string TakeXmlString(xmlChar* text) {
  std::string s = text ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return s;
}

}  // namespace

std::string XmlNode::Text() const {
  if (!node_) return {};
  return TakeXmlString(xmlNodeGetContent(static_cast<xmlNodePtr>(node_)));
}

std::string XmlNode::LocalName() const {
  auto* n = static_cast<xmlNodePtr>(node_);
  return n && n->name ? reinterpret_cast<const char*>(n->name) : "";
}

// Gives the URI itself, not the prefix, so callers can compare it whatever prefix the document
// chose.
std::string XmlNode::NamespaceUri() const {
  auto* n = static_cast<xmlNodePtr>(node_);
  return n && n->ns && n->ns->href ? reinterpret_cast<const char*>(n->ns->href) : "";
}

struct XmlDocument::Impl {
  xmlDocPtr doc = nullptr;
  xmlXPathContextPtr xpath = nullptr;
  // The XPath context refers to the document, so it is freed first.
  ~Impl() {
    if (xpath) xmlXPathFreeContext(xpath);
    if (doc) xmlFreeDoc(doc);
  }
};

std::unique_ptr<XmlDocument> XmlDocument::Parse(std::string_view text, XmlParseError* error) {
  InitOnce();
  XmlParseError local;
  XmlParseError& err = error ? *error : local;
  err = {};
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) {
    err.code = XML_ERR_NO_MEMORY;
    err.reason = "no parser";
    return nullptr;
  }
  ParseGuard guard;
  ctxt->_private = &guard;
  // The handler table belongs to this parser context, so other parsers in the process keep their
  // usual handling.
  ctxt->sax->internalSubset = &RefuseDtd;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (guard.dtdSeen || !doc || !ctxt->wellFormed) {
    // Tested before the library's last error, since stopping the parser may leave an error of its
    // own that would hide the real reason.
    if (guard.dtdSeen) {
      err.code = XmlParseError::kDtdRefused;
      err.reason = "document type declarations are not accepted";
    } else if (const xmlError* e = xmlCtxtGetLastError(ctxt); e && e->code != 0) {
      err.code = e->code;
      err.reason = OneLine(e->message);
      err.line = e->line;
    } else {
      // Reached when the parse failed without a recorded error; the code must still be nonzero for
      // the caller.
      err.code = XML_ERR_DOCUMENT_EMPTY;
      err.reason = "not an XML document";
    }
    if (doc) xmlFreeDoc(doc);
    // The error record belongs to the parser context, so its fields had to be copied out before
    // this.
    xmlFreeParserCtxt(ctxt);
    return nullptr;
  }
  xmlFreeParserCtxt(ctxt);
  std::unique_ptr<XmlDocument> d(new XmlDocument);
  d->impl_ = std::make_unique<Impl>();
  // From here Impl owns the tree, so the early return below frees it too.
  d->impl_->doc = doc;
  d->impl_->xpath = xmlXPathNewContext(doc);
  if (!d->impl_->xpath) return nullptr;
  d->impl_->xpath->error = &Quiet;  // an invalid expression selects nothing, silently
  return d;
}

XmlDocument::~XmlDocument() = default;

bool XmlDocument::AddNamespace(const std::string& prefix, const std::string& uri) {
  return xmlXPathRegisterNs(impl_->xpath, reinterpret_cast<const xmlChar*>(prefix.c_str()),
                            reinterpret_cast<const xmlChar*>(uri.c_str())) == 0;
}

// Works in two passes: the whole text is read into a list first, so a syntax error at the end
// leaves the earlier declarations unregistered. In "xmlns:D='DAV:'" the prefix starts at 6, eq is
// 7 and close is 13, which gives "D" and four characters from 9, "DAV:"; i then moves to 14, the
// end.
bool XmlDocument::SetSelectionNamespaces(std::string_view decls) {
  std::vector<std::pair<std::string, std::string>> found;
  size_t i = 0;
  auto skipSpace = [&] {
    while (i < decls.size() && (decls[i] == ' ' || decls[i] == '\t' || decls[i] == '\n' || decls[i] == '\r')) ++i;
  };
  for (skipSpace(); i < decls.size(); skipSpace()) {
    if (decls.substr(i, 6) != "xmlns:") return false;
    i += 6;
    size_t eq = decls.find('=', i);
    if (eq == std::string_view::npos || eq == i || eq + 1 >= decls.size()) return false;
    std::string prefix(decls.substr(i, eq - i));
    char quote = decls[eq + 1];
    if (quote != '\'' && quote != '"') return false;
    size_t close = decls.find(quote, eq + 2);
    if (close == std::string_view::npos) return false;
    found.emplace_back(prefix, std::string(decls.substr(eq + 2, close - eq - 2)));
    i = close + 1;
  }
  for (const auto& [prefix, uri] : found)
    if (!AddNamespace(prefix, uri)) return false;
  return true;
}

XmlNode XmlDocument::Root() const { return XmlNode(xmlDocGetRootElement(impl_->doc)); }

std::vector<XmlNode> XmlDocument::Select(std::string_view xpath) const {
  // A libxml2 document begins with the same fields as a node, so it can serve as the context node.
  return Select(XmlNode(reinterpret_cast<xmlNodePtr>(impl_->doc)), xpath);
}

std::vector<XmlNode> XmlDocument::Select(const XmlNode& context, std::string_view xpath) const {
  std::vector<XmlNode> out;
  if (!context) return out;
  std::string expr(xpath);
  // Set on each call, so a relative path does not start from the node of an earlier query. This
  // writes to the shared context even though the method is const, so threads must not query one
  // document at the same time.
  impl_->xpath->node = static_cast<xmlNodePtr>(context.node_);
  xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expr.c_str()), impl_->xpath);
  if (!result) return out;
  // Expressions that yield a number, string or boolean, such as count(//a), give an empty list.
  if (result->type == XPATH_NODESET && result->nodesetval) {
    for (int k = 0; k < result->nodesetval->nodeNr; ++k) out.push_back(XmlNode(result->nodesetval->nodeTab[k]));
  }
  xmlXPathFreeObject(result);
  return out;
}

XmlNode XmlDocument::SelectOne(const XmlNode& context, std::string_view xpath) const {
  auto nodes = Select(context, xpath);
  return nodes.empty() ? XmlNode() : nodes.front();
}

}  // namespace platform
