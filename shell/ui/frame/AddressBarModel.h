// What the address bar shows and offers, without a window: the indented
// entries for the frame's node and path, completion of typed text, and what
// a typed address means.
#pragma once

#include <string>
#include <vector>

#include "shell/storage/nodes/NodeItemList.h"

// The record behind every entry.
struct AddressItemData {
  // 0 node-list root; 1 account node; 2 shared folder; 3 folder of a shared
  // folder or of a kind-9 node; 4 folder of an account node of kinds 1 to 8
  int kind = 0;
  std::string text;  // title (1, 2), full path with "/" on both ends (3, 4); at most 255 characters
};

struct AddressEntry {
  AddressItemData data;
  int image = 0;   // 0 program, 1 folder, 2 shared folder, kind + 2 for account nodes
  int indent = 0;  // root 0, nodes 1, folders 2
};

struct AddressEntries {
  std::vector<AddressEntry> entries;
  int selected = 0;
};

// The entries for `current` (none: the node list) at `path`.
AddressEntries BuildAddressEntries(const CNodeItemList& list, const CNodeItem* current, const std::string& path);

// Completions of typed text, at most `limit`: node titles that begin with it
// (case-insensitive), "title:path" forms from the entries, and node addresses
// for text that begins with "http://" or "https://" (the scheme is taken
// once and given back once).
std::vector<std::string> CompleteAddress(const CNodeItemList& list, const AddressEntries& shown,
                                         const std::string& typed, size_t limit = 20);

// A typed "http(s)://host[:port]/..." that names a node's address: the node's
// title and the path after its address and node name ("/" when none). Empty
// title when no node has that address.
struct TypedUrl {
  std::string title;
  std::string path;
};
TypedUrl ResolveTypedUrl(const CNodeItemList& list, const std::string& typed);

// "http://" or "https://" at the start (case-insensitive), else "".
std::string SchemeOf(const std::string& text);
