// The rows of the shell's view in the order the list shows them: per row
// the item record, its image and the texts of the columns after the name.
// The list reads them on demand (a virtual list), so ordering the rows and
// finding them again by name happen here, without a window.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "shell/ui/browse/ViewItem.h"

struct ViewRow {
  ViewItemData item;
  int image = -1;
  // Columns 1 on (column 0 is the item's name).
  std::array<std::string, 4> texts;
};

// How a column orders: its texts (case-insensitive), the items' sizes (a
// row that is not a file counts as 0) or the dates its texts hold.
enum class RowOrder { kText, kSize, kDate };

// A row as a selection remembers it across a new order or a new listing.
struct RowKey {
  ViewItemKind kind;
  std::string name;
  bool operator==(const RowKey&) const = default;
};

class ViewRows {
 public:
  void Clear() { rows_.clear(); }
  void Reserve(size_t count) { rows_.reserve(count); }
  // The index of the new last row.
  long Add(ViewRow row);
  long Size() const { return static_cast<long>(rows_.size()); }
  // Null outside the rows.
  const ViewRow* At(long index) const;
  ViewRow* At(long index);
  // Column 0 is the name; empty outside the rows and columns.
  const std::string& Text(long index, int column) const;

  // A stable sort by one column: rows that compare equal keep the order
  // they had. Rows of the `first` kinds come before every other row, in
  // the order of `first`, ascending or not.
  void Sort(int column, RowOrder order, bool ascending, const std::vector<ViewItemKind>& first);

  // The index of the row of that kind and name; -1 for none.
  long Find(const RowKey& key) const;
  // The indexes, ascending, of the rows that match any of the keys.
  std::vector<long> Find(const std::vector<RowKey>& keys) const;
  RowKey KeyOf(long index) const;

 private:
  std::vector<ViewRow> rows_;
};

// The part of a file name the desktop's type guess goes by, so that one
// guess serves every name with it: from the first "." that does not begin
// the name ("a.tar.gz": ".tar.gz"), or the whole name when there is none
// ("Makefile", ".profile").
std::string TypeGuessKey(const std::string& name);
