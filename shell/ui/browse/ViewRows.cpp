/*
 * Keeps the view's rows in display order and answers the list's lookups by index. Sort changes
 * what an index means, so a selection is carried across it by taking KeyOf before and calling Find
 * after. Pointers from At and references from Text lead into the row storage and should not be
 * kept across Add, Sort or Clear.
 */
#include "shell/ui/browse/ViewRows.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <optional>
#include <unordered_set>

#include "shell/ui/listview/ListCompare.h"

long ViewRows::Add(ViewRow row) {
  rows_.push_back(std::move(row));
  return Size() - 1;
}

const ViewRow* ViewRows::At(long index) const {
  return index >= 0 && index < Size() ? &rows_[static_cast<size_t>(index)] : nullptr;
}

ViewRow* ViewRows::At(long index) {
  return index >= 0 && index < Size() ? &rows_[static_cast<size_t>(index)] : nullptr;
}

const std::string& ViewRows::Text(long index, int column) const {
  static const std::string kNone;
  const ViewRow* row = At(index);
  // Column c reads texts[c - 1], so with four texts the columns 0 to 4 are valid.
  if (!row || column < 0 || column > static_cast<int>(row->texts.size())) return kNone;
  return column == 0 ? row->item.name : row->texts[static_cast<size_t>(column - 1)];
}

void ViewRows::Sort(int column, RowOrder order, bool ascending, const std::vector<ViewItemKind>& first) {
  const size_t count = rows_.size();
  // Each row's rank among the kinds that go first (past them: the rest),
  // and for dates the time read once per row, not once per comparison.
  std::vector<size_t> rank(count, first.size());
  std::vector<std::optional<int64_t>> dates;
  if (order == RowOrder::kDate) dates.resize(count);
  for (size_t i = 0; i < count; ++i) {
    auto at = std::find(first.begin(), first.end(), rows_[i].item.kind);
    if (at != first.end()) rank[i] = static_cast<size_t>(at - first.begin());
    if (order == RowOrder::kDate) dates[i] = DateKey(Text(static_cast<long>(i), column));
  }
  auto size = [this](size_t i) { return rows_[i].item.kind == ITEM_FILE ? rows_[i].item.size : uint64_t{0}; };
  auto compare = [&](size_t a, size_t b) -> int {
    switch (order) {
      case RowOrder::kSize:
        return size(a) < size(b) ? -1 : size(a) > size(b) ? 1 : 0;
      case RowOrder::kDate: {
        const auto& x = dates[a];
        const auto& y = dates[b];
        if (x && y) return *x < *y ? -1 : *x > *y ? 1 : 0;
        // Ascending order puts texts without a date first; descending puts them last.
        return x ? 1 : y ? -1 : 0;  // a date after a text that is none
      }
      default:
        return CompareTextKeys(Text(static_cast<long>(a), column), Text(static_cast<long>(b), column));
    }
  };
  std::vector<size_t> index(count);
  std::iota(index.begin(), index.end(), size_t{0});
  // Positions are sorted instead of rows, because rank and dates are indexed by the old positions;
  // the rows move once the order is settled.
  std::stable_sort(index.begin(), index.end(), [&](size_t a, size_t b) {
    if (rank[a] != rank[b]) return rank[a] < rank[b];
    // Descending swaps the operands instead of negating the result: equal rows must compare as not
    // less both ways, or the order would be invalid and ties would lose their places.
    return ascending ? compare(a, b) < 0 : compare(b, a) < 0;
  });
  std::vector<ViewRow> sorted;
  sorted.reserve(count);
  for (size_t i : index) sorted.push_back(std::move(rows_[i]));
  rows_ = std::move(sorted);
}

long ViewRows::Find(const RowKey& key) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].item.kind == key.kind && rows_[i].item.name == key.name) return static_cast<long>(i);
  return -1;
}

std::vector<long> ViewRows::Find(const std::vector<RowKey>& keys) const {
  struct Hash {
    size_t operator()(const RowKey& k) const { return std::hash<std::string>()(k.name) ^ static_cast<size_t>(k.kind); }
  };
  // The set makes this one pass over the rows, and a key given twice still yields its row once.
  std::unordered_set<RowKey, Hash> wanted(keys.begin(), keys.end());
  std::vector<long> out;
  if (wanted.empty()) return out;
  for (size_t i = 0; i < rows_.size(); ++i)
    if (wanted.count(RowKey{rows_[i].item.kind, rows_[i].item.name})) out.push_back(static_cast<long>(i));
  return out;
}

RowKey ViewRows::KeyOf(long index) const {
  const ViewRow* row = At(index);
  // Outside the rows the key is a file with an empty name.
  return row ? RowKey{row->item.kind, row->item.name} : RowKey{ITEM_FILE, std::string()};
}

std::string TypeGuessKey(const std::string& name) {
  // The search starts at 1 to pass over a leading dot: ".config.json" gives ".json". An empty name
  // finds nothing and is returned as it is.
  size_t dot = name.find('.', 1);
  return dot == std::string::npos ? name : name.substr(dot);
}
