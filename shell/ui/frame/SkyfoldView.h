// The view of a main frame, as far as the frame needs it now: the node view
// (the "Add Node" and "Add Shared Folder" entries and one row per node, with
// status, device, node name and user name) on the list view base. The folder
// view and the item commands build on this class.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/ui/browse/ViewItem.h"
#include "shell/ui/listview/SListView.h"

class CMainFrame;

class CSkyfoldView : public SListView {
 public:
  CSkyfoldView(wxWindow* parent, CMainFrame* frame);

  void ShowNodeList();
  void UpdateNodeStatus(const std::string& title);
  // order -1 ascending, +1 descending, 0 toggle.
  bool SortBy(int column, int order);
  bool SortByColumn(int column) override { return SortBy(column, 0); }
  // Opens a node at a path: the folder view is not built yet, so it fails
  // and the frame stays on the node list.
  bool OpenNode(const std::string& title, const std::string& path);
  // Lists a folder of the frame's node; the status of the listing.
  int Navigate(const std::string& path);
  void SaveNodeStyleChanges();
  const std::string& GetCurrentPath() const { return currentPath_; }
  bool IsBusy() const;

  const ViewItemData* RowData(long row) const;
  int nodeViewSortColumn() const { return nodeViewSortColumn_; }

 private:
  void InsertRow(ViewItemKind kind, const std::string& text, int image, const std::vector<std::string>& columns);
  void MoveItemKindToTop(ViewItemKind kind);
  void OnActivated(wxListEvent& event);

  CMainFrame* frame_;
  std::vector<std::unique_ptr<ViewItemData>> rows_;
  std::string currentPath_ = "/";
  int nodeViewSortColumn_ = 0;
  int nodeViewSortOrder_ = -1;
};
