/*
 * Turns a navigation status into a message and typed address text into a request, both from the
 * arguments alone, so the frame can act on the answer without parsing anything itself.
 */
#include "shell/ui/frame/FrameDecisions.h"

#include "shell/ui/frame/AddressBarModel.h"

NavigationMessage NavigationMessageOf(int status) {
  switch (status) {
    case 401: return {204, false};
    case 403:
    case 404: return {205, true};
    case 408: return {222, false};
    case 502:
    case 504: return {206, false};
    case -1:
    case -2: return {203, false};
    default: return {207, false};
  }
}

TypedAddress ClassifyTypedAddress(const CNodeItemList& list, const std::string& text) {
  TypedAddress out;
  // A node's own address, as a URL.
  TypedUrl url = ResolveTypedUrl(list, text);
  if (!url.title.empty()) {
    out.kind = TypedAddress::kOpenNode;
    out.title = url.title;
    out.path = url.path;
    return out;
  }
  // 1. "node:path".
  size_t colon = text.find(':');
  // The first colon splits, so "Work:/a:b" gives node "Work" and path "/a:b", and "Work:" gives
  // "/". Text with a colon never reaches the title lookup below.
  if (colon != std::string::npos) {
    std::string node = text.substr(0, colon);
    std::string path = text.substr(colon + 1);
    // assign(1, ...): g++ 12 warns falsely (-Wrestrict) on "= \"/\"" here.
    if (path.empty()) path.assign(1, '/');
    if (list.lookup(node)) {
      out.kind = TypedAddress::kOpenNode;
      out.title = node;
      out.path = path;
    } else {
      out.kind = TypedAddress::kUnknownNode;
    }
    return out;
  }
  // 3. A whole title opens the node at "/"; 2. else a path.
  if (!text.empty() && list.lookup(text)) {
    out.kind = TypedAddress::kOpenNode;
    out.title = text;
    out.path.assign(1, '/');
    return out;
  }
  out.kind = TypedAddress::kPath;
  out.path = text;
  return out;
}
