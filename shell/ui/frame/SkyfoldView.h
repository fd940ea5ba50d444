// The one view of a main frame, on the list view base: the node view (the
// "Add Node" and "Add Shared Folder" entries and one row per node) and the
// folder view (the listing of one folder of the frame's node). Listings run
// as actions of the frame's engine, never on the user-interface thread; the
// rows are filled when the answer is back. Item commands queue actions on the
// same engine, each batch ending with a refresh of the frame. Drag and drop
// and Cut, Copy and Paste of rows go through the view's FolderDragDrop.
// The view holds its rows itself (ViewRows); the detail style is a virtual
// list that reads them as it paints, the other styles get the names and
// icons. Sorting orders the rows here; the selection and the focused row
// follow their rows by name across a new order, a new style and a refresh
// of the same folder.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shell/storage/engine/CrvComnManager.h"
#include "shell/ui/browse/CommandTable.h"
#include "shell/ui/browse/EngineFolderLister.h"
#include "shell/ui/browse/FolderNavigator.h"
#include "shell/ui/browse/ItemBatches.h"
#include "shell/ui/browse/ViewItem.h"
#include "shell/ui/browse/ViewRows.h"
#include "shell/ui/dropwx/FolderDragDrop.h"
#include "shell/ui/listview/SListView.h"

class CCrvFileMonitor;
class CMainFrame;
class wxImageList;
class wxMenu;

class CSkyfoldView : public SListView,
                     public IFolderDropView,
                     public IComnManagerComnActionCallback,
                     public IComnManagerAsyncOperationCallback {
 public:
  CSkyfoldView(wxWindow* parent, CMainFrame* frame);
  ~CSkyfoldView() override;

  void ShowNodeList();
  void UpdateNodeStatus(const std::string& title);
  // order -1 ascending, +1 descending, 0 toggle.
  bool SortBy(int column, int order);
  bool SortByColumn(int column) override { return SortBy(column, 0); }
  // Makes the node with that title the frame's node and starts the listing
  // of `path` ("/" or empty: the node's folder); false when the title names
  // no node. The listing's outcome reaches CMainFrame::OnNavigated.
  bool OpenNode(const std::string& title, const std::string& path);
  // Starts the listing of a folder of the frame's node (a navigation during
  // a listing waits for it); false when the path is refused.
  bool Navigate(const std::string& path);
  // The address bar shows `path` and its listing starts; a refused path is
  // reported as a failed navigation.
  bool GoTo(const std::string& path);
  // Lists the shown folder again without waiting (the engine's refresh).
  void RefreshFolder();
  // The engine reached the refresh at the end of a batch queued here.
  void OnEngineRefresh();
  void SaveNodeStyleChanges();
  // 0 icon, 1 detail, 2 small icon, 3 list.
  void SetViewStyle(int style);
  int ViewStyle() const;
  void UpdateStatusBar();
  const std::string& GetCurrentPath() const { return currentPath_; }
  bool IsBusy() const override;
  // The frame goes: a batch whose end can no longer reach the view stops
  // counting as a running transfer.
  void StopCountingBatches();
  // A listing is under way.
  bool IsListing() const { return navigator_.IsListing(); }

  const ViewItemData* RowData(long row) const;
  int nodeViewSortColumn() const { return nodeViewSortColumn_; }
  // What the commands' states depend on. The clipboard's offer is the one
  // known without waiting, unless `askClipboardNow` (a command the person
  // chose, or the menu opened).
  CommandContext CommandState(bool askClipboardNow = false) const;
  // Runs a command of the view (the ids of CommandTable.h); false for a
  // command the view does not know or that is disabled.
  bool RunCommand(int command);

  // The selected rows' indexes, in list order.
  std::vector<long> SelectedRowIndexes() const;
  // The frame's node (null in the node view) and the folder shown.
  const CNodeItem* CurrentNode() const;
  // Queues `actions` as one batch of the frame's engine with a refresh of
  // this folder at its end (also when an action of the batch fails). Each
  // action is named in the log as "routine(): registered name()".
  using Queued = QueuedAction;
  // `silent` false: the batch shows the frame's progress window.
  bool QueueBatch(const std::string& routine, std::vector<Queued> actions, bool silent = true);

  // Item commands of ViewItemCommands.cpp: opening a file for editing and
  // the upload question when the edit ends, shortcut files, the node
  // configurations (open, edit, rename, delete) and failed actions.
  void OpenFileRow(const ViewItemData& row);
  // An edited copy's editor ended (WM_FILE_CLOSED_UNCHANGED or _MODIFIED).
  void OnFileMonitorClosed(int message, CCrvFileMonitor* monitor);
  void NewShortcut(int command);
  void OpenNodeRow(const ViewItemData& row, bool newFrame);
  bool CheckNodeConfiguration(const std::string& title);
  bool EnsureNodeOnline(const std::string& title);
  void EditNodeConfiguration();
  void DeleteNodeConfigurations();
  // Renames the node `from` to `to`; false (nothing changed) when `to`
  // cannot be a title.
  bool RenameNode(const std::string& from, const std::string& to);
  void ShowActionFailure(int status);
  // Tells (after the edit) why the name typed for a rename was refused.
  void TellRenameRefused(int stringId, const std::string& name);

  // IDropHost, IFolderDropView: what drag and drop and the clipboard of the
  // rows (RowWindow(), the list's own window) build on.
  const CNodeItem* FrameNode() const override { return CurrentNode(); }
  std::string CurrentFolder() const override { return currentPath_; }
  bool FolderMode() const override;
  void SetBusy(bool busy) override { dropBusy_ = busy; }
  OverwriteAnswer AskOverwrite(const std::string& path) override;
  void ShowProgress(int titleId) override;
  std::weak_ptr<IComnFrameWindow> FrameWindow() const override { return frameHandle_; }
  uint64_t FrameId() const override;
  std::vector<ViewItemData> SelectedRows() const override;
  std::optional<ViewItemData> RowAt(const wxPoint& point, bool* dragged) const override;
  void HighlightDropRow(const ViewItemData* row) override;
  CCrvComnManager& Engine() override;
  IComnManagerComnActionCallback* ActionCallback() override { return this; }
  IComnManagerAsyncOperationCallback* AsyncCallback() override { return this; }
  const CNodeItemList& Nodes() const override;
  TransferSources& Sources() override;
  std::shared_ptr<TransferView> TransferHandle() override { return transferHandle_; }
  wxBitmap CreateDragImage(wxPoint* hotspot) const override;
  bool AskDeleteTrashed() override;
  void CutRowsChanged() override;
  // The row was cut to the clipboard, which still holds it: it is drawn
  // ghosted (grey name, faded icon).
  bool IsCutRow(long row) const;

  // IComnManagerComnActionCallback, IComnManagerAsyncOperationCallback
  // (engine thread: they only post).
  void OnComnActionSuccess() override {}
  void OnComnActionAborted() override;
  void OnComnActionError() override;
  void OnAsyncOperationStart() override;
  void OnAsyncOperationFinish(int result, int effect) override;

  // SListView.
  void BeginCellEdit(long row, int column) override;
  void EndCellEdit(long row, int column) override;

 protected:
  // The virtual list's reads of the rows.
  wxString OnGetItemText(long item, long column) const override;
  int OnGetItemImage(long item) const override;
  int OnGetItemColumnImage(long item, long column) const override;
  wxItemAttr* OnGetItemAttr(long item) const override;

 private:
  long AddRow(ViewItemKind kind, const std::string& text, int image, const std::vector<std::string>& columns);
  void ClearRows();
  // The list shows the rows as they are now (count, order, texts).
  void ShowRows();
  void SetRowName(long row, const std::string& name);
  // Orders the rows (no display); false for no rows or a column the view
  // does not sort by.
  bool SortRows(int column, int order);
  struct Selection {
    std::vector<RowKey> selected;
    std::optional<RowKey> focused;
  };
  Selection SelectionNow() const;
  void RestoreSelection(const Selection& selection);
  void SetColumns(ViewMode mode);
  void OnActivated(wxListEvent& event);
  // Keys of the rows; false for a key the list handles itself.
  bool HandleKey(int key, bool control);
  void OnContextMenu(wxContextMenuEvent& event);
  void OnSelectionEvent(wxListEvent& event);
  void ScheduleStatusBarUpdate();
  void OnListed(const NavigationOutcome& outcome);
  void FillFolderRows();
  int FolderIcon();
  int FileIcon(const std::string& leaf, std::string* typeText);
  int AddThemeIcon(const std::vector<std::string>& names, const char* fallback);
  void SetUpEngine();
  // newFrame: a node or folder opens in a new frame.
  void OpenRow(long row, bool newFrame = false);
  void NewFolder();
  void Rename();
  void DeleteRows();
  void CopyUrl();
  void SelectAll();
  void ApplyNodeStyle(const CNodeItem& node);
  wxMenu* BuildContextMenu() const;
  void ReportListing();

  CMainFrame* frame_;
  // Before the lister, whose posts check it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  ViewRows rows_;
  std::string currentPath_ = "/";
  int nodeViewSortColumn_ = 0;
  int nodeViewSortOrder_ = -1;
  int nodeViewStyle_ = 1;
  // Whose columns the view shows in the detail style.
  ViewMode columnSet_ = ViewMode::kNodeView;
  EngineFolderLister lister_;
  FolderNavigator navigator_;
  bool cursorBusy_ = false;
  BusyCount batches_;
  // A batch queued here still owes its refresh (it ran, or the batch ended
  // before it did).
  bool refreshOwed_ = false;
  bool newFolderEdit_ = false;
  // A listing came while the in-place editor was open.
  bool fillAfterEdit_ = false;
  bool focusRowsAfterListing_ = false;
  // Ctrl was down with the key the list reports.
  bool keyControl_ = false;
  std::optional<std::chrono::steady_clock::time_point> listingStarted_;
  bool listingReported_ = false;
  std::string labelAtEditStart_;
  bool statusBarUpdates_ = true;
  wxImageList* nodeImages_ = nullptr;
  wxImageList* folderImages_ = nullptr;
  wxImageList* folderLargeImages_ = nullptr;
  std::vector<std::pair<std::string, int>> iconCache_;
  int folderIcon_ = -2;
  // Per TypeGuessKey: the icon and the type text of the desktop's guess.
  std::unordered_map<std::string, std::pair<int, std::string>> typeCache_;
  bool statusBarPending_ = false;
  mutable wxItemAttr dropAttr_;
  mutable wxItemAttr cutAttr_;
  // The icon a cut row shows in place of each icon (added to the image
  // lists when first needed).
  int GhostImage(int image) const;
  mutable std::unordered_map<int, int> ghostImages_;
  // The frame as the engine's refresh sees it: it lives as long as the view.
  std::shared_ptr<IComnFrameWindow> frameHandle_;
  std::shared_ptr<TransferView> transferHandle_;
  // A drop or paste queued transfers; the engine's end of them clears it.
  bool dropBusy_ = false;
  long dropRow_ = -1;
  std::unique_ptr<FolderDragDrop> dragDrop_;
};
