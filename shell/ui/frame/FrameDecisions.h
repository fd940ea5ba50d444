// The main frame's decisions without a window: what a navigation status
// tells the user, and what a typed address asks for.
#pragma once

#include <string>

#include "shell/storage/nodes/NodeItemList.h"

// The message of a failed navigation (string id) and whether the address
// goes back to the folder shown before (403, 404).
struct NavigationMessage {
  int stringId;
  bool goBack;
};
NavigationMessage NavigationMessageOf(int status);

// What the text typed into the address bar asks for.
struct TypedAddress {
  enum Kind {
    kOpenNode,     // open `title` at `path`
    kUnknownNode,  // "node:path" naming no node: message 212
    kPath,         // a path within the current node
  } kind = kPath;
  std::string title;
  std::string path;
};
TypedAddress ClassifyTypedAddress(const CNodeItemList& list, const std::string& text);
