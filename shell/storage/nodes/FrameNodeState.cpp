/*
 * Translates the sort and list-style codes stored as text in the current node into values for the
 * view, and back. The getters parse the text at each call; the setters rewrite it and raise
 * `changed`, or do nothing without a node.
 */
#include "shell/storage/nodes/FrameNodeState.h"

#include "platform/fs/Locations.h"

namespace {

// The code when the text is exactly a small decimal number, else -1.
int Code(const std::string& text) {
  // Three digits at most keep the number within 999, so it cannot overflow.
  if (text.empty() || text.size() > 3) return -1;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

CFrameNodeState::CFrameNodeState() {
  std::string dir = platform::Locations::PrivateTempDir().string();
  if (!dir.empty()) temporaryFolder = dir.back() == '/' ? dir : dir + "/";
}

int CFrameNodeState::GetSortColumn() const {
  int code = currentNode ? Code(currentNode->sortCode) : -1;
  // Halving drops the direction: codes 4 and 5 both give column 2.
  return code >= 0 && code <= 7 ? code / 2 : -1;
}

bool CFrameNodeState::IsSortAscending() const {
  int code = currentNode ? Code(currentNode->sortCode) : -1;
  // Without a node or with an invalid code the order counts as ascending.
  return !(code == 1 || code == 3 || code == 5 || code == 7);
}

void CFrameNodeState::SetSort(int column, bool ascending) {
  if (!currentNode) return;
  // Column 2 descending gives 2 * 2 + 1 = 5.
  currentNode->sortCode = std::to_string(column >= 0 && column <= 3 ? 2 * column + (ascending ? 0 : 1) : 0);
  changed = 1;
}

int CFrameNodeState::GetListStyle() const {
  int code = currentNode ? Code(currentNode->listStyleCode) : -1;
  switch (code) {
    case 0: return LVS_ICON;
    case 1: return LVS_SMALLICON;
    case 2: return LVS_LIST;
    case 3: return LVS_REPORT;
    default: return -1;
  }
}

void CFrameNodeState::SetListStyle(int style) {
  if (!currentNode) return;
  int code = style == LVS_REPORT ? 3 : style == LVS_SMALLICON ? 1 : style == LVS_LIST ? 2 : 0;
  currentNode->listStyleCode = std::to_string(code);
  changed = 1;
}
