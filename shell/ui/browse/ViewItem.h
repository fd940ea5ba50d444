// The kinds of the view's rows and the record behind every row.
#pragma once

#include <cstdint>
#include <string>

enum ViewItemKind {
  ITEM_FILE = 0,
  ITEM_FOLDER = 1,
  ITEM_PARENT = 2,
  ITEM_ADD_NODE = 3,
  ITEM_NODE = 4,
  ITEM_ADD_SHARED_FOLDER = 5,
  ITEM_SHARED_FOLDER = 6,
};

struct ViewItemData {
  ViewItemKind kind;
  uint64_t size = 0;
  std::string name;
};
