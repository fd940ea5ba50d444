/*
 * Shows one frame's list, either the nodes or the items of a folder, and turns keys, menus and
 * drags into commands. The rows live in rows_ and ShowRows brings them into the control, so a
 * change goes to the rows first. A folder is asked for with Navigate; the answer arrives in
 * OnListed, which fills the rows. Changes on the server are queued with QueueBatch, which ends
 * each batch with a refresh. Engine callbacks come on the engine's thread and reach the view's
 * state through CallAfter.
 */
#include "shell/ui/frame/SkyfoldView.h"

#include <gio/gio.h>
#include <malloc.h>
#include <wx/artprov.h>
#include <wx/clipbrd.h>
#include <wx/image.h>
#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "shell/storage/engine/CrvComnActionFileSystem.h"
#include "shell/storage/log/SessionLog.h"
#include "shell/storage/services/CrvFileSystemService.h"
#include "shell/storage/services/CrvFileTransferService.h"
#include "shell/ui/app/ShellStrings.h"
#include "shell/ui/app/SkyfoldApp.h"
#include "shell/ui/browse/ItemNames.h"
#include "shell/ui/browse/ItemShortcuts.h"
#include "shell/ui/dropwx/DragImage.h"
#include "shell/ui/frame/MainFrame.h"

namespace {
wxString Text(int id) { return wxString::FromUTF8(ShellString(id)); }
std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }

const char* StatusText(int status) { return ShellString(status == 1 ? 510 : status == 2 ? 509 : 511); }

// The program's transfer source: the view whose rows were last cut, copied
// or dragged (held weakly: a closed view names none).
TransferSources& ShellTransferSources() {
  // Built at the first call and shared by all the views of the process, which is why HandleKey
  // compares the current source with its own handle before it clears anything.
  static TransferSources sources;
  return sources;
}

// List styles: 0 icon, 1 detail, 2 small icon, 3 list.
long WxStyleOf(int style) {
  switch (style) {
    case 1:
      return wxLC_REPORT;
    case 2:
      return wxLC_SMALL_ICON;
    case 3:
      return wxLC_LIST;
    default:
      return wxLC_ICON;
  }
}
// The node record's list style code: 0 icon, 1 small icon, 2 list, 3 detail.
int StyleOfCode(int code) {
  // The inverse of the table in CodeOfStyle: the detail style is 1 here and 3 in the record, so
  // codes[1] is 3 and styles[3] is 1. A change to one table needs the same change to the other.
  // Codes out of range give the icon style.
  static const int styles[] = {0, 2, 3, 1};
  return code >= 0 && code <= 3 ? styles[code] : 0;
}
int CodeOfStyle(int style) {
  static const int codes[] = {0, 3, 1, 2};
  return style >= 0 && style <= 3 ? codes[style] : 0;
}

// "Create Shortcut": desktop, documents, a folder of the user's choice.
wxMenu* ShortcutMenu() {
  // The caller owns the menu until it appends it to another one, which then deletes it.
  auto* menu = new wxMenu;
  menu->Append(MenuId(ID_FILE_NEW_SHORTCUT_DESKTOP), Text(IDS_MENU_SHORTCUT_DESKTOP));
  menu->Append(MenuId(ID_FILE_NEW_SHORTCUT_MYDOCS), Text(IDS_MENU_SHORTCUT_MYDOCS));
  menu->Append(MenuId(ID_FILE_NEW_SHORTCUT_CUSTOM), Text(IDS_MENU_SHORTCUT_CUSTOM));
  return menu;
}

}  // namespace

// The lister gets a function that moves its tasks to the user-interface thread, and the navigator
// is built on the lister, so the lister comes first. The rest of the body makes the icon lists,
// binds the events and, last, attaches drag and drop to the row window.
CSkyfoldView::CSkyfoldView(wxWindow* parent, CMainFrame* frame)
    : SListView(parent, wxID_ANY, wxLC_REPORT | wxLC_VIRTUAL | wxLC_EDIT_LABELS | wxBORDER_NONE),
      frame_(frame),
      lister_(frame->engine(),
              [alive = std::weak_ptr<bool>(alive_), this](std::function<void()> task) {
                // Engine thread: the task runs on the user-interface thread,
                // while this view exists.
                CallAfter([alive, task = std::move(task)] {
                  if (alive.lock()) task();
                });
              }),
      navigator_(lister_) {
  lister_.SetNavigator(&navigator_);
  navigator_.SetOnDone([this](const NavigationOutcome& outcome) { OnListed(outcome); });
  SetBackgroundColour(wxColour(247, 247, 255));
  // Twelve node icons: the two entries, shared folders, node kinds 1 to 9.
  nodeImages_ = new wxImageList(16, 16, true, 12);
  nodeImages_->Add(wxArtProvider::GetBitmap(wxART_PLUS, wxART_MENU, wxSize(16, 16)));
  nodeImages_->Add(wxArtProvider::GetBitmap(wxART_NEW_DIR, wxART_MENU, wxSize(16, 16)));
  nodeImages_->Add(wxArtProvider::GetBitmap(wxART_FOLDER_OPEN, wxART_MENU, wxSize(16, 16)));
  // Node kind k lands at index k + 2: indexes 0 and 1 are the entries, 2 is the shared folder, and
  // kinds 1 to 9 fill 3 to 11. ShowNodeList computes the same indexes, so the order of these calls
  // matters.
  for (int kind = 1; kind <= 9; ++kind)
    nodeImages_->Add(wxArtProvider::GetBitmap(kind == 9 ? wxART_HARDDISK : wxART_EXECUTABLE_FILE, wxART_MENU,
                                              wxSize(16, 16)));
  // The small and the large list grow together: one index must mean the same icon in both, since a
  // row stores a single image number for all styles. AddThemeIcon and GhostImage therefore add to
  // both.
  folderImages_ = new wxImageList(16, 16, true, 64);
  folderLargeImages_ = new wxImageList(32, 32, true, 64);
  SetImageList(nodeImages_, wxIMAGE_LIST_SMALL);
  SetImageList(nodeImages_, wxIMAGE_LIST_NORMAL);
  SetColumns(ViewMode::kNodeView);
  Bind(wxEVT_LIST_ITEM_ACTIVATED, &CSkyfoldView::OnActivated, this);
  Bind(wxEVT_LIST_ITEM_SELECTED, &CSkyfoldView::OnSelectionEvent, this);
  Bind(wxEVT_LIST_ITEM_DESELECTED, &CSkyfoldView::OnSelectionEvent, this);
  // A virtual list selects a range (Shift with a click or an arrow key)
  // without an event per row: the focus moves, a key or button comes up.
  Bind(wxEVT_LIST_ITEM_FOCUSED, &CSkyfoldView::OnSelectionEvent, this);
  RowWindow()->Bind(wxEVT_KEY_UP, [this](wxKeyEvent& event) {
    event.Skip();
    ScheduleStatusBarUpdate();
  });
  RowWindow()->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& event) {
    event.Skip();
    ScheduleStatusBarUpdate();
  });
  Bind(wxEVT_CONTEXT_MENU, &CSkyfoldView::OnContextMenu, this);
  auto beginDrag = [this](wxListEvent&) {
    LogText(SL_INFO, "CSkyfoldView::_FolderView_OnLvnBegindrag() invoked...");
    // Rows can be dragged out of a folder only, not from the root of a node that is no disk, and
    // not while a batch or drop is under way. Both mouse buttons go through this one test.
    const CommandContext c = CommandState();
    if (c.mode != ViewMode::kFolderView || c.deviceRoot || c.selectedCount == 0 || IsBusy()) return;
    dragDrop_->BeginDrag();
  };
  Bind(wxEVT_LIST_BEGIN_DRAG, beginDrag);
  Bind(wxEVT_LIST_BEGIN_RDRAG, beginDrag);
  // The list reports every key of its rows (also those it acts on itself),
  // without the modifiers: Ctrl is taken from the key event the report comes
  // from (the keyboard's state now may already be past it).
  RowWindow()->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
    keyControl_ = event.ControlDown();
    event.Skip();
  });
  Bind(wxEVT_LIST_KEY_DOWN, [this](wxListEvent& event) {
    if (!HandleKey(event.GetKeyCode(), keyControl_)) event.Skip();
  });
  // This handle shares the count of alive_ but points to the frame. Holding it keeps the flag
  // alive and not the frame, and letting go of it never deletes the frame.
  frameHandle_ = std::shared_ptr<IComnFrameWindow>(alive_, static_cast<IComnFrameWindow*>(frame_));
  transferHandle_ = std::make_shared<TransferView>();
  transferHandle_->viewId = TransferSources::NextViewId();
  transferHandle_->frameId = FrameId();
  transferHandle_->frame = frameHandle_;
  dragDrop_ = AttachFolderDragDrop(RowWindow(), *this);
}

CSkyfoldView::~CSkyfoldView() {
  // The list's own destructor drops its rows and their selection after this
  // one has run: its selection events must not reach this object any more.
  Unbind(wxEVT_LIST_ITEM_SELECTED, &CSkyfoldView::OnSelectionEvent, this);
  Unbind(wxEVT_LIST_ITEM_DESELECTED, &CSkyfoldView::OnSelectionEvent, this);
  Unbind(wxEVT_LIST_ITEM_FOCUSED, &CSkyfoldView::OnSelectionEvent, this);
  // With this off, ScheduleStatusBarUpdate returns at once, so nothing done further down can post
  // another update to a view that is going away.
  statusBarUpdates_ = false;
  dragDrop_.reset();
  *alive_ = false;
  // The lister forgets the navigator before the members are destroyed, so it is not left with a
  // pointer to an object that is gone.
  lister_.SetNavigator(nullptr);
  // SetImageList leaves the ownership with the view, so the control has to let go of the lists
  // before they are deleted here.
  SetImageList(nullptr, wxIMAGE_LIST_SMALL);
  SetImageList(nullptr, wxIMAGE_LIST_NORMAL);
  delete nodeImages_;
  delete folderImages_;
  delete folderLargeImages_;
}

void CSkyfoldView::SetColumns(ViewMode mode) {
  DeleteAllColumns();
  // Noted even when no column can be made now: SetViewStyle hands it back to this method when the
  // list returns to the detail style.
  columnSet_ = mode;
  // Columns exist in the detail style only; switching to it adds them.
  if (!InReportView()) return;
  if (mode == ViewMode::kNodeView) {
    const struct { int id, width; } columns[] = {{502, 250}, {508, 100}, {503, 120}, {504, 120}, {505, 120}};
    for (int c = 0; c < 5; ++c) InsertColumn(c, Text(columns[c].id), wxLIST_FORMAT_LEFT, columns[c].width);
  } else {
    InsertColumn(0, Text(604), wxLIST_FORMAT_LEFT, 250);
    InsertColumn(1, Text(605), wxLIST_FORMAT_RIGHT, 100);
    InsertColumn(2, Text(606), wxLIST_FORMAT_LEFT, 120);
    InsertColumn(3, Text(607), wxLIST_FORMAT_LEFT, 160);
  }
}

// Adds to rows_ alone; the control learns of the row with the next ShowRows. The name is list
// column 0, so columns[0] is the text of list column 1, and texts beyond the row's capacity are
// dropped. The returned index holds until the rows are sorted or cleared.
long CSkyfoldView::AddRow(ViewItemKind kind, const std::string& text, int image,
                          const std::vector<std::string>& columns) {
  ViewRow row;
  row.item.kind = kind;
  row.item.name = text;
  row.image = image;
  for (size_t c = 0; c < columns.size() && c < row.texts.size(); ++c) row.texts[c] = columns[c];
  return rows_.Add(std::move(row));
}

// The drop row is an index and means nothing once the rows are gone. The control is emptied before
// rows_, because a virtual list reads its texts from there as it paints.
void CSkyfoldView::ClearRows() {
  dropRow_ = -1;
  DeleteAllItems();
  rows_.Clear();
}

// Brings the control in line with rows_ after rows were added, sorted or replaced. In the
// non-virtual styles all items are deleted and inserted again, which loses the selection; SortBy
// and SetViewStyle therefore take it before and restore it after.
void CSkyfoldView::ShowRows() {
  if (IsVirtual()) {
    SetItemCount(rows_.Size());
    Refresh();
    return;
  }
  // Icons and lists: the control holds names and icons itself.
  Freeze();
  DeleteAllItems();
  for (long row = 0; row < rows_.Size(); ++row) {
    const ViewRow* r = rows_.At(row);
    InsertItem(row, wxString::FromUTF8(r->item.name), r->image);
  }
  CutRowsChanged();
  Thaw();
}

// Changes what is shown and nothing on the server or in the node list. EndCellEdit uses it both to
// show a new name early and to put the old one back.
void CSkyfoldView::SetRowName(long row, const std::string& name) {
  ViewRow* r = rows_.At(row);
  if (!r) return;
  r->item.name = name;
  if (IsVirtual())
    RefreshItem(row);
  else
    SetItemText(row, wxString::FromUTF8(name));
}

wxString CSkyfoldView::OnGetItemText(long item, long column) const {
  if (IsCellHidden(item, column)) return wxString();
  return wxString::FromUTF8(rows_.Text(item, static_cast<int>(column)));
}

int CSkyfoldView::OnGetItemImage(long item) const {
  const ViewRow* row = rows_.At(item);
  if (!row) return -1;
  return IsCutRow(item) ? GhostImage(row->image) : row->image;
}

bool CSkyfoldView::IsCutRow(long row) const {
  const ViewItemData* data = RowData(row);
  // dragDrop_ is empty until the constructor's last line and again after the destructor has reset
  // it, so a row asked about at such a time counts as not cut.
  return data && dragDrop_ && dragDrop_->IsCut(*data);
}

int CSkyfoldView::GhostImage(int image) const {
  // An index outside the list is returned as it is, such as the -1 that AddThemeIcon gives when no
  // icon was found.
  if (image < 0 || image >= folderImages_->GetImageCount()) return image;
  if (auto it = ghostImages_.find(image); it != ghostImages_.end()) return it->second;
  auto fade = [](const wxBitmap& bitmap) {
    wxImage faded = bitmap.ConvertToImage();
    if (!faded.HasAlpha()) faded.InitAlpha();
    unsigned char* alpha = faded.GetAlpha();
    // Keeps two fifths of the opacity: an alpha of 255 becomes 510 / 5 = 102. The product is
    // formed as int, so it does not overflow the byte.
    for (int i = 0, n = faded.GetWidth() * faded.GetHeight(); i < n; ++i) alpha[i] = alpha[i] * 2 / 5;
    return wxBitmap(faded);
  };
  // The faded copy is appended to both lists and remembered under the index of its original, so
  // each icon is faded once however many rows are cut.
  const int ghost = folderImages_->Add(fade(folderImages_->GetBitmap(image)));
  folderLargeImages_->Add(fade(folderLargeImages_->GetBitmap(image)));
  ghostImages_[image] = ghost;
  return ghost;
}

// A virtual list needs a repaint only, since OnGetItemImage and OnGetItemAttr ask IsCutRow
// themselves. In the other styles the control stores image and colour, so every row is set,
// including those that are no longer cut and must look normal again.
void CSkyfoldView::CutRowsChanged() {
  if (IsVirtual()) {
    Refresh();
    return;
  }
  for (long row = 0; row < GetItemCount() && row < rows_.Size(); ++row) {
    const bool cut = IsCutRow(row);
    SetItemImage(row, cut ? GhostImage(rows_.At(row)->image) : rows_.At(row)->image);
    SetItemTextColour(row, cut ? wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT) : GetForegroundColour());
  }
}

wxBitmap CSkyfoldView::CreateDragImage(wxPoint* hotspot) const {
  return PaintDragImage(
      *this,
      [this](long row) {
        DragRowLook look;
        if (const ViewRow* r = rows_.At(row)) {
          look.text = wxString::FromUTF8(r->item.name);
          look.image = r->image;
          look.parent = r->item.kind == ITEM_PARENT;
        }
        return look;
      },
      ScreenToClient(wxGetMousePosition()), hotspot);
}

bool CSkyfoldView::AskDeleteTrashed() {
  return wxMessageBox(Text(214), Text(800), wxYES_NO | wxICON_QUESTION, frame_) == wxYES;
}

int CSkyfoldView::OnGetItemColumnImage(long item, long column) const {
  return column == 0 ? OnGetItemImage(item) : -1;
}

// The list keeps no copy of the attribute and does not delete it, so the answer points to a member
// that outlives the call. The drop row comes first: a cut row under the pointer shows the drop
// colour.
wxItemAttr* CSkyfoldView::OnGetItemAttr(long item) const {
  if (item == dropRow_ && dropRow_ >= 0) {
    dropAttr_.SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT).ChangeLightness(160));
    return &dropAttr_;
  }
  if (!IsCutRow(item)) return nullptr;
  cutAttr_.SetTextColour(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
  return &cutAttr_;
}

// Rows are remembered by key, that is kind and name, and not by index, so that the selection
// survives a sort, a change of style or a new listing.
CSkyfoldView::Selection CSkyfoldView::SelectionNow() const {
  Selection now;
  for (long row : SelectedRowIndexes()) now.selected.push_back(rows_.KeyOf(row));
  long focused = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
  if (rows_.At(focused)) now.focused = rows_.KeyOf(focused);
  return now;
}

void CSkyfoldView::RestoreSelection(const Selection& selection) {
  if (GetItemCount() == 0) return;
  // Item -1 stands for all the rows. The old selection goes first; after that, keys whose rows no
  // longer exist are simply not found and select nothing.
  SetItemState(-1, 0, wxLIST_STATE_SELECTED);
  ForgetSelectedRow();
  for (long row : rows_.Find(selection.selected))
    SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  if (selection.focused) {
    long row = rows_.Find(*selection.focused);
    if (row >= 0) {
      SetItemState(row, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
      EnsureVisible(row);
    }
  }
}

void CSkyfoldView::ShowNodeList() {
  LogText(SL_INFO, "CSkyfoldView::ShowNodeList() invoked....");
  // Filling and sorting raise many selection events. They are ignored until the rows stand, and
  // one direct UpdateStatusBar follows at the end.
  statusBarUpdates_ = false;
  Freeze();
  // The mode is compared before SetFrameMode overwrites it: columns and icons change only when the
  // list really comes from another view.
  if (frame_->frameMode() != ViewMode::kNodeView) {
    SetColumns(ViewMode::kNodeView);
    SetImageList(nodeImages_, wxIMAGE_LIST_SMALL);
    SetImageList(nodeImages_, wxIMAGE_LIST_NORMAL);
  }
  frame_->SetFrameMode(ViewMode::kNodeView);
  currentPath_.assign(1, '/');
  ClearRows();
  AddRow(ITEM_ADD_NODE, ShellString(500), 0, {"", ShellString(501)});
  AddRow(ITEM_ADD_SHARED_FOLDER, ShellString(506), 1, {"", ShellString(507)});
  size_t count = 0;
  std::string titles;
  for (const auto& [title, node] : frame_->app().nodeList().nodes()) {
    bool account = NodeNumber(node->nodeType) == 1;
    // Follows the order of nodeImages_: an account of kind 9 gives 11, the last icon. A kind
    // outside the range, say 10, gives 12 and falls back to 2, the shared folder's icon.
    int image = account ? NodeNumber(node->nodeKind) + 2 : 2;
    if (image < 2 || image > 11) image = 2;
    std::string kindName;
    GetNodeKindName(*node, kindName);
    AddRow(account ? ITEM_NODE : ITEM_SHARED_FOLDER, title, image,
           {StatusText(node->status.load()), kindName, node->nodeName, node->userName});
    titles += (count ? ", \"" : " \"") + title + "\"";
    ++count;
  }
  // SortBy also shows the rows, and it goes by the frame's mode, so it has to come after
  // SetFrameMode. Order and style are those the node view had last, whatever a folder used in
  // between.
  SortBy(nodeViewSortColumn_, nodeViewSortOrder_);
  SetViewStyle(nodeViewStyle_);
  Thaw();
  statusBarUpdates_ = true;
  UpdateStatusBar();
  // One line for the whole list: the log flushes every line.
  LogText(SL_INFO, "CSkyfoldView::ShowNodeList(): " + std::to_string(count) + " nodes shown:" + titles);
}

void CSkyfoldView::UpdateNodeStatus(const std::string& title) {
  CNodeItem* node = frame_->app().nodeList().lookup(title);
  if (!node) return;
  // The node's own row: a node row of that title, never an entry.
  for (long row = 0; row < rows_.Size(); ++row) {
    ViewRow* r = rows_.At(row);
    if ((r->item.kind == ITEM_NODE || r->item.kind == ITEM_SHARED_FOLDER) && r->item.name == node->title) {
      GetNodeStatusName(*node, r->texts[0]);
      // The status is a column of the detail style; the other styles show the name alone and need
      // no repaint.
      if (IsVirtual()) RefreshItem(row);
    }
  }
}

bool CSkyfoldView::SortBy(int column, int order) {
  // Not under the in-place editor: its row would move away.
  if (IsEditing() || (frame_->frameMode() != ViewMode::kNodeView && (column < 0 || column > 3))) return false;
  // Showing the rows again may drop or misplace the selection, so it is taken by key before the
  // sort and put back after it.
  const Selection selection = SelectionNow();
  bool sorted = SortRows(column, order);
  ShowRows();
  RestoreSelection(selection);
  return sorted;
}

// Sorts rows_ only; the caller shows the result. An order of -1 is ascending and 1 is descending.
// The kinds in the last argument stay on top in either direction. False means that the column was
// refused or that there are no rows.
bool CSkyfoldView::SortRows(int column, int order) {
  if (frame_->frameMode() != ViewMode::kNodeView) {
    // Name, size (the files' own sizes), type, date; ".." first.
    static const RowOrder orders[] = {RowOrder::kText, RowOrder::kSize, RowOrder::kText, RowOrder::kDate};
    if (column < 0 || column > 3) return false;
    SetSortState(order, column);
    rows_.Sort(column, orders[column], ascending(), {ITEM_PARENT});
    return rows_.Size() > 0;
  }
  // "Add Node" and "Add Shared Folder" first.
  SetSortState(order, column);
  rows_.Sort(column, RowOrder::kText, ascending(), {ITEM_ADD_NODE, ITEM_ADD_SHARED_FOLDER});
  nodeViewSortColumn_ = column;
  // Read back from ascending() and not from the argument, because RunCommand passes 0 and the
  // direction is settled by SetSortState. ShowNodeList uses the stored pair.
  nodeViewSortOrder_ = ascending() ? -1 : 1;
  return rows_.Size() > 0;
}

// Checks the control's count as well as rows_, since the two can differ between AddRow and
// ShowRows. The pointer leads into rows_: it sees later changes such as SetRowName, and it must
// not be kept across a refill.
const ViewItemData* CSkyfoldView::RowData(long row) const {
  if (row < 0 || row >= GetItemCount()) return nullptr;
  const ViewRow* r = rows_.At(row);
  return r ? &r->item : nullptr;
}

int CSkyfoldView::ViewStyle() const {
  if (InReportView()) return 1;
  if (HasFlag(wxLC_SMALL_ICON)) return 2;
  if (HasFlag(wxLC_LIST)) return 3;
  return 0;
}

void CSkyfoldView::SetViewStyle(int style) {
  if (style < 0 || style > 3) style = 0;
  if (ViewStyle() != style && !IsEditing()) {
    const Selection selection = SelectionNow();
    // The detail style reads the rows as it paints (virtual); the others
    // hold names and icons. The rows are shown anew in the new style.
    DeleteAllItems();
    // The type bits and the virtual flag are cleared together, because wxWidgets allows a virtual
    // list in report style only. The flag is set again for style 1 alone.
    long flags = GetWindowStyleFlag() & ~(wxLC_MASK_TYPE | wxLC_VIRTUAL);
    SetWindowStyleFlag(flags | WxStyleOf(style) | (style == 1 ? wxLC_VIRTUAL : 0));
    // The header goes with the report style and comes back with it.
    if (style == 1) SetColumns(columnSet_);
    ShowRows();
    RestoreSelection(selection);
  }
  // Only the node view's style is remembered here. A folder's style belongs to its node and is
  // picked up by SaveNodeStyleChanges.
  if (frame_->frameMode() == ViewMode::kNodeView) nodeViewStyle_ = style;
}

void CSkyfoldView::ApplyNodeStyle(const CNodeItem& node) {
  // The order the node's listing will be shown in.
  int code = NodeNumber(node.sortCode);
  // The code holds column and direction in one number: half of it is the column, and an odd code
  // means descending. Code 5 is column 2, the type, descending; code 0 is the name, ascending,
  // which also serves for codes out of range.
  if (code >= 0 && code <= 7)
    SetSortState(code % 2 ? 1 : -1, code / 2);
  else
    SetSortState(-1, 0);
  // A node without a stored style opens in the detail style. A stored code goes through the table,
  // so 3 gives detail and 0 gives icons.
  int style = node.listStyleCode.empty() ? 1 : StyleOfCode(NodeNumber(node.listStyleCode));
  SetViewStyle(style);
}

bool CSkyfoldView::OpenNode(const std::string& title, const std::string& path) {
  CNodeItem* node = frame_->app().nodeList().lookup(title);
  if (!node) {
    LogText(SL_ERROR, "CSkyfoldView::OpenNode(): CNodeItemList::lookup() failed with arg: \"" + title + "\"");
    return false;
  }
  // Node, lister and navigator must all be set before GoTo, which starts the listing. The record
  // still belongs to the node list; the frame's state holds a pointer to it and no copy.
  CFrameNodeState& state = frame_->nodeState();
  state.currentNode = node;
  state.changed = 0;
  transferHandle_->nodeTitle = node->title;
  lister_.SetNode(*node);
  navigator_.SetNode(NodeNumber(node->nodeKind), node->nodeName);
  // A bare "/" counts as no path: with the node's folder "/docs/" it opens "/docs/". Only a node
  // without a folder of its own starts at "/".
  std::string target = path.empty() || path == "/" ? node->folder : path;
  if (target.empty()) target.assign(1, '/');
  // The list's order and style of this node; the rows come with the listing.
  ApplyNodeStyle(*node);
  return GoTo(target);
}

// The title changes before the listing has answered. When the navigator refuses the path, no
// answer will come, so the frame is told here with status -1.
bool CSkyfoldView::GoTo(const std::string& path) {
  // Opened from the rows: the keys stay with the rows of the new folder.
  focusRowsAfterListing_ = true;
  frame_->UpdateWindowTitle(path);
  if (Navigate(path)) return true;
  frame_->OnNavigated(path, -1);
  return false;
}

bool CSkyfoldView::Navigate(const std::string& path) {
  // Set by the first navigation only; ReportListing measures from this moment.
  if (!listingStarted_) listingStarted_ = std::chrono::steady_clock::now();
  FolderNavigator::Start start = navigator_.Navigate(path);
  if (start == FolderNavigator::Start::kRefused) {
    LogText(SL_WARNING, "CSkyfoldView::Navigate(): refused path \"" + path + "\"");
    return false;
  }
  LogText(SL_INFO, std::string("CSkyfoldView::Navigate(): ") +
                       (start == FolderNavigator::Start::kStarted ? "listing" : "after the running listing") +
                       " \"" + path + "\"");
  // wxWidgets counts nested busy cursors. The flag makes sure that several navigations in a row
  // begin one cursor only, which OnListed ends once.
  if (!cursorBusy_) {
    cursorBusy_ = true;
    wxBeginBusyCursor();
  }
  return true;
}

void CSkyfoldView::RefreshFolder() {
  // While a node's first listing runs, the frame may still be in node view; a refresh is allowed
  // then too, since a folder is on its way.
  if (frame_->frameMode() != ViewMode::kFolderView && !navigator_.IsListing()) return;
  if (navigator_.Refresh() != FolderNavigator::Start::kRefused && !cursorBusy_) {
    cursorBusy_ = true;
    wxBeginBusyCursor();
  }
}

void CSkyfoldView::OnEngineRefresh() {
  // The batch's own refresh has arrived, so the end of the batch need not list the folder a second
  // time.
  refreshOwed_ = false;
  RefreshFolder();
}

void CSkyfoldView::OnListed(const NavigationOutcome& outcome) {
  // The cursor stays while another path waits behind the listing that just ended; otherwise it
  // would flicker between the two.
  if (cursorBusy_ && !navigator_.IsListing() && !navigator_.DeferredPath()) {
    cursorBusy_ = false;
    wxEndBusyCursor();
  }
  // Rows that change under the in-place editor would make it write into
  // another row: the listing is shown when the edit ends.
  if (outcome.status == 200) {
    if (IsEditing())
      fillAfterEdit_ = true;
    else
      FillFolderRows();
  }
  // The frame hears of every outcome, failures included; rows are replaced for status 200 alone,
  // so after a failure the old ones stay in view.
  frame_->OnNavigated(outcome.path, outcome.status);
  if (focusRowsAfterListing_ && !navigator_.IsListing()) {
    focusRowsAfterListing_ = false;
    SetFocus();
  }
}

// Returns the index of an icon in both folder lists, or -1 when not even the fallback gives a
// bitmap. The cache goes by the first name, so files whose types lead with the same icon name
// share one entry. A failure is not cached.
int CSkyfoldView::AddThemeIcon(const std::vector<std::string>& names, const char* fallback) {
  std::string key = names.empty() ? std::string(fallback) : names.front();
  for (const auto& [name, index] : iconCache_)
    if (name == key) return index;
  wxBitmap small, large;
  for (const std::string& name : names) {
    small = wxArtProvider::GetBitmap(wxString::FromUTF8(name), wxART_LIST, wxSize(16, 16));
    if (small.IsOk()) {
      // The large picture is taken from the name that gave the small one, so both sizes show the
      // same icon. If that name has no large form, the fallback steps in for it alone.
      large = wxArtProvider::GetBitmap(wxString::FromUTF8(name), wxART_OTHER, wxSize(32, 32));
      break;
    }
  }
  if (!small.IsOk()) small = wxArtProvider::GetBitmap(fallback, wxART_LIST, wxSize(16, 16));
  if (!large.IsOk()) large = wxArtProvider::GetBitmap(fallback, wxART_OTHER, wxSize(32, 32));
  // An image list takes pictures of its own size, while a theme may answer with another one, so
  // both are scaled when needed.
  if (small.IsOk() && (small.GetWidth() != 16 || small.GetHeight() != 16))
    small = wxBitmap(small.ConvertToImage().Rescale(16, 16, wxIMAGE_QUALITY_HIGH));
  if (large.IsOk() && (large.GetWidth() != 32 || large.GetHeight() != 32))
    large = wxBitmap(large.ConvertToImage().Rescale(32, 32, wxIMAGE_QUALITY_HIGH));
  if (!small.IsOk() || !large.IsOk()) return -1;
  int index = folderImages_->Add(small);
  folderLargeImages_->Add(large);
  iconCache_.emplace_back(key, index);
  return index;
}

int CSkyfoldView::FolderIcon() {
  // -2 means not tried yet. A failed attempt leaves -1, which differs from it, so the theme is not
  // asked again for each folder row.
  if (folderIcon_ == -2) folderIcon_ = AddThemeIcon({"folder"}, wxART_FOLDER);
  return folderIcon_;
}

int CSkyfoldView::FileIcon(const std::string& leaf, std::string* typeText) {
  // One guess per name suffix: the rows of a folder share a few.
  std::string key = TypeGuessKey(leaf);
  if (auto known = typeCache_.find(key); known != typeCache_.end()) {
    *typeText = known->second.second;
    return known->second.first;
  }
  // The desktop's content type of the name (no content is read), its
  // description and its theme icons.
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(leaf.c_str(), nullptr, 0, &uncertain);
  std::vector<std::string> names;
  typeText->clear();
  if (type) {
    // An uncertain guess gives no description, and the text then comes from FallbackTypeText; its
    // icon is used all the same.
    if (!uncertain) {
      if (gchar* description = g_content_type_get_description(type)) {
        *typeText = description;
        g_free(description);
      }
    }
    if (GIcon* icon = g_content_type_get_icon(type)) {
      // The names belong to the icon object, so they are copied into strings before the reference
      // is given up.
      if (G_IS_THEMED_ICON(icon))
        for (const gchar* const* name = g_themed_icon_get_names(G_THEMED_ICON(icon)); name && *name; ++name)
          names.emplace_back(*name);
      g_object_unref(icon);
    }
    g_free(type);
  }
  if (typeText->empty()) *typeText = FallbackTypeText(leaf);
  int icon = AddThemeIcon(names, wxART_NORMAL_FILE);
  typeCache_.emplace(std::move(key), std::make_pair(icon, *typeText));
  return icon;
}

// Runs when a listing has succeeded and no name is being edited. The old path and mode are
// compared with the new ones before they are overwritten, since they decide whether the selection
// is kept and whether columns and icons must change.
void CSkyfoldView::FillFolderRows() {
  statusBarUpdates_ = false;
  // A new listing of the folder shown keeps the selection of its rows.
  Selection selection;
  if (frame_->frameMode() == ViewMode::kFolderView && navigator_.CurrentPath() == currentPath_)
    selection = SelectionNow();
  Freeze();
  if (frame_->frameMode() != ViewMode::kFolderView) {
    SetColumns(ViewMode::kFolderView);
    SetImageList(folderImages_, wxIMAGE_LIST_SMALL);
    SetImageList(folderLargeImages_, wxIMAGE_LIST_NORMAL);
  }
  frame_->SetFrameMode(ViewMode::kFolderView);
  currentPath_ = navigator_.CurrentPath();
  ClearRows();
  rows_.Reserve(navigator_.Rows().size());
  for (const ListingRow& row : navigator_.Rows()) {
    if (row.kind == ITEM_PARENT) {
      AddRow(ITEM_PARENT, ShellString(600), FolderIcon(), {});
    } else if (row.kind == ITEM_FOLDER) {
      AddRow(ITEM_FOLDER, row.leaf, FolderIcon(), {"", ShellString(601), row.modifiedTime});
    } else {
      std::string type;
      int icon = FileIcon(row.leaf, &type);
      long at = AddRow(ITEM_FILE, row.leaf, icon, {SizeColumnText(row.size), type, row.modifiedTime});
      // The column holds the size as text; the number is kept beside it so that UpdateStatusBar
      // can add up the sizes.
      rows_.At(at)->item.size = row.size;
    }
  }
  // Without a sort column yet, the name is used. The rows are sorted before they are shown, so
  // they reach the control once and in their final order.
  SortRows(sortColumn() >= 0 ? sortColumn() : 0, ascending() ? -1 : 1);
  ShowRows();
  RestoreSelection(selection);
  Thaw();
  statusBarUpdates_ = true;
  UpdateStatusBar();
  LogText(SL_INFO, "CSkyfoldView::Navigate(): " + std::to_string(GetItemCount()) + " rows shown for \"" +
                       currentPath_ + "\"");
  // The answer's document and records are gone: what the heaps keep free
  // of a large listing goes back to the system.
  if (rows_.Size() > 1000) malloc_trim(0);
  ReportListing();
}

void CSkyfoldView::ReportListing() {
  // CORVANE_SHELL_LISTING_REPORT=FILE (bench/shell-listing): once the rows
  // of the first listing have painted, the milliseconds since its navigation
  // started and the resident memory (kB) go to FILE and the program ends.
  const char* report = std::getenv("CORVANE_SHELL_LISTING_REPORT");
  if (!report || !*report || !listingStarted_ || listingReported_) return;
  listingReported_ = true;
  std::string path = report;
  auto started = *listingStarted_;
  // The paint handler stays bound and may run again before the program ends. It shares this flag
  // with its later calls, so the report is written once.
  auto done = std::make_shared<bool>(false);
  RowWindow()->Bind(wxEVT_PAINT, [this, path, started, done](wxPaintEvent& event) {
    event.Skip();
    if (*done) return;
    *done = true;
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    long rssKb = 0;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmRSS: %ld kB", &rssKb) == 1) break;
      std::fclose(status);
    }
    // Opened for appending, so repeated runs can collect their lines in one file.
    if (FILE* out = std::fopen(path.c_str(), "a")) {
      std::fprintf(out, "%.1f %ld %d\n", ms, rssKb, GetItemCount());
      std::fclose(out);
    }
    // Ending the program from inside a paint event would tear down the window being painted, so it
    // waits for the event loop.
    CallAfter([this] { frame_->app().OnAppExit(); });
  });
  RowWindow()->Refresh();
}

std::vector<long> CSkyfoldView::SelectedRowIndexes() const {
  std::vector<long> out;
  for (long row = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row >= 0;
       row = GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    out.push_back(row);
  return out;
}

const CNodeItem* CSkyfoldView::CurrentNode() const {
  // The frame's state may still name a node while the node list is shown, so the mode decides
  // whether there is a current node.
  return frame_->frameMode() == ViewMode::kFolderView ? frame_->nodeState().currentNode : nullptr;
}

bool CSkyfoldView::FolderMode() const { return frame_->frameMode() == ViewMode::kFolderView; }

OverwriteAnswer CSkyfoldView::AskOverwrite(const std::string& path) {
  const std::string text = ShellString(218) + NamesForQuestion({path});
  switch (wxMessageBox(wxString::FromUTF8(text), Text(800), wxYES_NO | wxCANCEL | wxICON_QUESTION, frame_)) {
    case wxYES:
      return OverwriteAnswer::kYes;
    case wxNO:
      return OverwriteAnswer::kNo;
    // Anything other than Yes or No, such as closing the box, counts as cancel.
    default:
      return OverwriteAnswer::kCancel;
  }
}

void CSkyfoldView::ShowProgress(int titleId) {
  frame_->SetProgressTitle(titleId);
  frame_->SetProgressPreparing();
}

// The frame's address serves as its number, which is unique among the frames that exist at the
// same time.
uint64_t CSkyfoldView::FrameId() const { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(frame_)); }

std::vector<ViewItemData> CSkyfoldView::SelectedRows() const {
  std::vector<ViewItemData> out;
  for (long row : SelectedRowIndexes())
    if (const ViewItemData* data = RowData(row)) out.push_back(*data);
  return out;
}

// Gives a copy, so the caller may keep it while the rows change. When a row is hit, `dragged`
// receives whether it is selected; on empty space it stays untouched. The cast is needed because
// HitTest is not const.
std::optional<ViewItemData> CSkyfoldView::RowAt(const wxPoint& point, bool* dragged) const {
  int flags = 0;
  // The point is in the row window's coordinates, as the list's hit test.
  long row = const_cast<CSkyfoldView*>(this)->HitTest(point, flags);
  const ViewItemData* data = (flags & wxLIST_HITTEST_ONITEM) ? RowData(row) : nullptr;
  if (!data) return std::nullopt;
  if (dragged) *dragged = GetItemState(row, wxLIST_STATE_SELECTED) != 0;
  return *data;
}

void CSkyfoldView::HighlightDropRow(const ViewItemData* row) {
  long before = dropRow_;
  // Looked up by kind and name, since the caller holds a copy of the row and not its index. A null
  // row, or one no longer listed, gives -1 and so removes the highlight.
  dropRow_ = row ? rows_.Find(RowKey{row->kind, row->name}) : -1;
  if (before == dropRow_) return;
  // Both the row that loses the highlight and the one that gains it have to be drawn again; either
  // may be -1.
  for (long r : {before, dropRow_}) {
    if (r < 0 || r >= GetItemCount()) continue;
    // A virtual list asks OnGetItemAttr as it paints the row.
    if (IsVirtual())
      RefreshItem(r);
    else
      SetItemBackgroundColour(
          r, r == dropRow_ ? wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT).ChangeLightness(160)
                           : GetBackgroundColour());
  }
}

CCrvComnManager& CSkyfoldView::Engine() { return frame_->engine(); }

const CNodeItemList& CSkyfoldView::Nodes() const { return frame_->app().nodeList(); }

TransferSources& CSkyfoldView::Sources() { return ShellTransferSources(); }

// Pane 0 describes the selection, or the whole list when nothing is selected; pane 1 shows sizes,
// in folder view only. Both start empty and are always written, so text from the other view does
// not linger.
void CSkyfoldView::UpdateStatusBar() {
  wxStatusBar* bar = frame_->statusBar();
  if (!bar) return;
  std::string pane0, pane1;
  std::vector<long> selected = SelectedRowIndexes();
  const long count = GetItemCount();
  if (frame_->frameMode() == ViewMode::kNodeView) {
    if (selected.empty()) {
      // The count is that of all rows, the two entries included: with three nodes the text gets 5.
      pane0 = count == 1 ? ShellString(400) : FormatShellString(401, static_cast<int>(count));
    } else if (selected.size() > 1) {
      pane0 = FormatShellString(403, static_cast<int>(selected.size()));
    } else if (const ViewItemData* data = RowData(selected[0])) {
      if (data->kind == ITEM_ADD_NODE || data->kind == ITEM_ADD_SHARED_FOLDER) {
        pane0 = ShellString(data->kind == ITEM_ADD_NODE ? 501 : 507);
      } else if (CNodeItem* node = frame_->app().nodeList().lookup(data->name)) {
        std::string status, kind;
        GetNodeStatusName(*node, status);
        GetNodeKindName(*node, kind);
        pane0 = FillTextFields(
            ShellString(402),
            {status, kind, IsDiskNode(*node) ? std::string("(null)") : node->nodeName, node->userName});
      }
    }
  } else if (frame_->frameMode() == ViewMode::kFolderView) {
    uint64_t total = 0;
    if (selected.empty()) {
      if (count > 0) pane0 = count == 1 ? ShellString(400) : FormatShellString(401, static_cast<int>(count));
      // Folders have no size of their own here, so the total covers the files directly in this
      // folder. It is shown even when it is 0.
      for (long row = 0; row < rows_.Size(); ++row)
        if (const ViewRow* r = rows_.At(row); r->item.kind == ITEM_FILE) total += r->item.size;
      pane1 = FormatSizeText(total);
    } else if (selected.size() == 1) {
      const ViewItemData* data = RowData(selected[0]);
      if (data && data->kind == ITEM_FILE) {
        pane1 = FormatSizeText(data->size);
        // Columns 2 and 3 of a folder row are the type and the date, in the order FillFolderRows
        // gives them.
        pane0 = FormatShellString(405, rows_.Text(selected[0], 2), rows_.Text(selected[0], 3), pane1);
      } else {
        pane0 = ShellString(404);
      }
    } else {
      pane0 = FormatShellString(403, static_cast<int>(selected.size()));
      for (long row : selected)
        if (const ViewItemData* data = RowData(row); data && data->kind == ITEM_FILE) total += data->size;
      // Unlike the total of a whole folder, a sum of 0 is left out, as when only folders are
      // selected.
      if (total) pane1 = FormatSizeText(total);
    }
  }
  frame_->SetStatusText(wxString::FromUTF8(pane0), 0);
  frame_->SetStatusText(wxString::FromUTF8(pane1), 1);
}

void CSkyfoldView::OnSelectionEvent(wxListEvent& event) {
  event.Skip();
  ScheduleStatusBarUpdate();
}

void CSkyfoldView::ScheduleStatusBarUpdate() {
  // One update for a burst of selection changes (Select All, a range).
  if (!statusBarUpdates_ || statusBarPending_) return;
  statusBarPending_ = true;
  CallAfter([this] {
    statusBarPending_ = false;
    UpdateStatusBar();
  });
}

// Carries the sort and style the user sees into the node's record, then saves the list if anything
// is marked as changed. In node view the list's order is not the node's, so nothing is copied
// then, though a change marked earlier is still saved.
void CSkyfoldView::SaveNodeStyleChanges() {
  CFrameNodeState& state = frame_->nodeState();
  if (!state.currentNode) return;
  if (frame_->frameMode() == ViewMode::kFolderView) {
    if (sortColumn() >= 0 &&
        (state.GetSortColumn() != sortColumn() || state.IsSortAscending() != ascending()))
      state.SetSort(sortColumn(), ascending());
    if (state.GetListStyle() != CodeOfStyle(ViewStyle())) state.SetListStyle(CodeOfStyle(ViewStyle()));
  }
  if (state.changed) {
    if (frame_->app().SaveNodeList() != 0)
      LogText(SL_ERROR, "CSkyfoldView::SaveNodeStyleChanges(): CNodeItemList::save() failed!");
    state.changed = 0;
  }
}

// The batch count follows the engine with a delay, because its callbacks are posted to this
// thread. Engine, count and drop flag are asked together so that no gap between them looks idle.
bool CSkyfoldView::IsBusy() const { return frame_->engine().IsBusy() || batches_.IsBusy() || dropBusy_; }

// Collects all that IsCommandEnabled needs, so that menus, keys and in-place editing judge by the
// same facts. firstSelected is the kind of the topmost selected row, whatever the others are, and
// it keeps its default when nothing is selected.
CommandContext CSkyfoldView::CommandState(bool askClipboardNow) const {
  CommandContext c;
  c.mode = frame_->frameMode();
  const CNodeItem* node = frame_->nodeState().currentNode;
  c.deviceRoot = c.mode == ViewMode::kFolderView && currentPath_ == "/" && node && !IsDiskNode(*node);
  // Without a current node the type counts as 1.
  c.nodeType = node ? NodeNumber(node->nodeType) : 1;
  std::vector<long> selected = SelectedRowIndexes();
  c.selectedCount = static_cast<int>(selected.size());
  if (!selected.empty())
    if (const ViewItemData* data = RowData(selected[0])) c.firstSelected = data->kind;
  c.framesOpen = static_cast<int>(frame_->app().frames().size());
  c.transfersRunning = frame_->app().IsAsyncTransferRunning();
  c.labelEditing = IsEditing();
  c.editorCanUndo = IsEditing() && editor()->CanUndo();
  const ClipboardOffer offer = askClipboardNow ? ClipboardOfferNow() : KnownClipboardOffer();
  // The two clipboard flags exclude each other: text matters only to the in-place editor, items
  // only to a folder while no name is edited.
  c.clipboardHasText = c.labelEditing && offer.text;
  c.clipboardHasItems = c.mode == ViewMode::kFolderView && !c.labelEditing && offer.items;
  return c;
}

bool CSkyfoldView::RunCommand(int command) {
  // Tested again here with a fresh look at the clipboard, because a key reaches this point without
  // a menu having been built. An unknown command has no value and is refused like a disabled one.
  std::optional<bool> enabled = IsCommandEnabled(command, CommandState(true));
  if (!enabled || !*enabled) {
    LogText(SL_DEBUG, "CSkyfoldView::RunCommand(): " + std::to_string(command) + " is disabled");
    return false;
  }
  const ViewMode mode = frame_->frameMode();
  // While a label edit runs, the edit commands go to its editor.
  if (IsEditing()) {
    switch (command) {
      case ID_EDIT_CUT:
        editor()->Cut();
        return true;
      case ID_EDIT_COPY:
        editor()->Copy();
        return true;
      case ID_EDIT_PASTE:
        editor()->Paste();
        return true;
      case ID_EDIT_SELECT_ALL:
        editor()->SelectAll();
        return true;
      case ID_EDIT_UNDO:
        editor()->Undo();
        return true;
      default:
        break;
    }
  }
  switch (command) {
    case ID_FILE_OPEN: {
      // The command opens nodes and folders in new frames.
      std::vector<long> selected = SelectedRowIndexes();
      for (long row : selected) {
        const ViewItemData* data = RowData(row);
        if (!data) continue;
        const bool entryOrParent =
            data->kind == ITEM_ADD_NODE || data->kind == ITEM_ADD_SHARED_FOLDER || data->kind == ITEM_PARENT;
        // With several rows selected, the entries and the parent row are left out and only real
        // items open. Selected alone, such a row does open.
        if (selected.size() > 1 && entryOrParent) continue;
        OpenRow(row, true);
      }
      return true;
    }
    case ID_FILE_NEW_SHORTCUT_DESKTOP:
    case ID_FILE_NEW_SHORTCUT_MYDOCS:
    case ID_FILE_NEW_SHORTCUT_CUSTOM:
      NewShortcut(command);
      return true;
    case ID_FILE_EDIT:
      EditNodeConfiguration();
      return true;
    case ID_FILE_NEW_FOLDER:
      NewFolder();
      return true;
    case ID_FILE_RENAME:
      Rename();
      return true;
    case ID_FILE_DELETE:
      if (mode == ViewMode::kNodeView)
        DeleteNodeConfigurations();
      else
        DeleteRows();
      return true;
    case ID_FILE_COPY_URL:
      CopyUrl();
      return true;
    case ID_EDIT_SELECT_ALL:
      SelectAll();
      return true;
    case ID_EDIT_CUT:
      return dragDrop_->Cut();
    case ID_EDIT_COPY:
      return dragDrop_->Copy();
    case ID_EDIT_PASTE:
      return dragDrop_->Paste() != 0;
    case ID_VIEW_REFRESH: {
      if (mode == ViewMode::kNodeView) {
        frame_->ShowNodeListRoot();
        return true;
      }
      // An empty batch still ends with the refresh action, so the folder is listed by way of the
      // engine and not directly.
      return QueueBatch("CSkyfoldView::OnViewRefresh", {});
    }
    case ID_VIEW_ICON:
      SetViewStyle(0);
      return true;
    case ID_VIEW_DETAIL:
      SetViewStyle(1);
      return true;
    case ID_VIEW_SMALL_ICON:
      SetViewStyle(2);
      return true;
    case ID_VIEW_LIST:
      SetViewStyle(3);
      return true;
    case ID_VIEW_ARRANGE_BY_NAME:
    case ID_VIEW_ARRANGE_BY_SIZE:
    case ID_VIEW_ARRANGE_BY_TYPE:
    case ID_VIEW_ARRANGE_BY_DATE:
      // The column is the distance from the first of the four commands: name 0, size 1, type 2,
      // date 3. Their ids must stay consecutive and in the order of the columns.
      SortBy(command - ID_VIEW_ARRANGE_BY_NAME, 0);
      return true;
    default:
      return false;
  }
}

void CSkyfoldView::SetUpEngine() {
  CCrvComnManager& engine = frame_->engine();
  engine.SetSilent(true);
  engine.SetKeepProgressDialog(false);
  engine.SetComnActionCallback(this);
  engine.SetAsyncOperationCallback(this);
}

bool CSkyfoldView::QueueBatch(const std::string& routine, std::vector<Queued> actions, bool silent) {
  // Comes before SetSilent below, because SetUpEngine switches silent mode on and would undo the
  // caller's choice.
  SetUpEngine();
  CCrvComnManager& engine = frame_->engine();
  engine.SetSilent(silent);
  for (Queued& queued : actions) {
    LogText(SL_INFO, routine + "(): registered " + queued.className + "()");
    // The engine takes the action over with release(). When it refuses one, the actions not yet
    // handed over are freed with the vector, and this method registers no refresh.
    if (!engine.RegisterAction(queued.action.release())) return false;
  }
  LogText(SL_INFO, routine + "(): registered CCrvComnActionRefresh()");
  // Stays set until OnEngineRefresh or the end of the batch clears it, so a batch that never gets
  // to its refresh still has the folder listed.
  refreshOwed_ = true;
  return engine.RegisterAction(new CCrvComnActionRefresh(frame_));
}

void CSkyfoldView::OnComnActionError() {
  std::weak_ptr<bool> alive = alive_;
  // Engine thread: the failed action's status is read before the engine
  // goes on.
  const int status = frame_->engine().GetLastFailureStatus();
  CallAfter([this, alive, status] {
    if (!alive.lock()) return;
    LogText(SL_WARNING, "CSkyfoldView::OnComnActionError(): an action of the batch failed with status " +
                            std::to_string(status));
    ShowActionFailure(status);
  });
}

// The application heard of this frame once, with the first batch, so it is told of the end once,
// however many batches are still counted. After that the count is brought down to zero.
void CSkyfoldView::StopCountingBatches() {
  if (!batches_.IsBusy()) return;
  frame_->app().FrameFinishedAsyncTransfer(frame_);
  while (batches_.IsBusy()) batches_.Leave();
}

void CSkyfoldView::OnComnActionAborted() {
  // A cancel drops the rest of the batch with its refresh: the folder is
  // listed again when the batch has ended.
  CallAfter([this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) refreshOwed_ = true;
  });
}

void CSkyfoldView::OnAsyncOperationStart() {
  std::weak_ptr<bool> alive = alive_;
  CallAfter([this, alive] {
    if (!alive.lock()) return;
    LogText(SL_INFO, "CSkyfoldView::OnAsyncTransferStart() invoked...");
    // The application refuses to end, and the node list to change, while
    // a frame's batch runs.
    if (!batches_.IsBusy()) frame_->app().AsyncTransferStarted(frame_);
    batches_.Enter();
  });
}

void CSkyfoldView::OnAsyncOperationFinish(int, int) {
  std::weak_ptr<bool> alive = alive_;
  CallAfter([this, alive] {
    if (!alive.lock()) return;
    LogText(SL_INFO, "CSkyfoldView::OnAsyncTransferFinish() invoked...");
    // Leaves first and tests afterwards: with two batches counted, the first end reports nothing
    // and the second one tells the application that the frame is finished.
    batches_.Leave();
    if (!batches_.IsBusy()) frame_->app().FrameFinishedAsyncTransfer(frame_);
    dropBusy_ = false;
    // A batch that ended before its refresh (an action failed) still
    // shows what the server now holds.
    if (refreshOwed_ && !batches_.IsBusy()) {
      refreshOwed_ = false;
      RefreshFolder();
    }
  });
}

// Node view leads to a dialog or a node, folder view to a file or another folder. A folder opens
// in this frame through GoTo unless a new frame is wanted; files take no notice of `newFrame`.
void CSkyfoldView::OpenRow(long row, bool newFrame) {
  const ViewItemData* data = RowData(row);
  if (!data) return;
  if (frame_->frameMode() == ViewMode::kNodeView) {
    if (data->kind == ITEM_ADD_NODE)
      frame_->RunNodeDialog(CMainFrame::kNewNode);
    else if (data->kind == ITEM_ADD_SHARED_FOLDER)
      frame_->RunNodeDialog(CMainFrame::kNewSharedFolder);
    else
      OpenNodeRow(*data, newFrame);
    return;
  }
  if (frame_->frameMode() != ViewMode::kFolderView) return;
  if (data->kind == ITEM_FILE) {
    OpenFileRow(*data);
    return;
  }
  const CNodeItem* node = frame_->nodeState().currentNode;
  std::string target;
  if (data->kind == ITEM_PARENT) {
    // Above the node's own folder: the node list.
    if (node && currentPath_ == node->folder) {
      frame_->ShowNodeListRoot();
      return;
    }
    target = ParentFolderPath(currentPath_);
  } else if (data->kind == ITEM_FOLDER) {
    target = ChildFolderPath(currentPath_, data->name);
  } else {
    return;
  }
  if (newFrame && node) {
    // The title is copied, so the pointer passed on leads to a local string and not into the
    // node's record.
    const std::string title = node->title;
    frame_->app().OpenNodeInNewFrame(&title, target);
    return;
  }
  GoTo(target);
}

void CSkyfoldView::OnActivated(wxListEvent& event) {
  // Shift or Ctrl with the double click or Enter: a new frame.
  OpenRow(event.GetIndex(), wxGetKeyState(WXK_SHIFT) || wxGetKeyState(WXK_CONTROL));
}

// True means that the key is used up, even when its command turned out to be disabled; false lets
// the list handle it. During an edit every key is left alone. Ctrl with a key that is not in the
// first table goes on to the switch, so Ctrl+F5 refreshes as F5 does.
bool CSkyfoldView::HandleKey(int key, bool control) {
  if (IsEditing()) return false;
  if (control) {
    const int command = key == 'A'   ? ID_EDIT_SELECT_ALL
                        : key == 'C' ? ID_EDIT_COPY
                        : key == 'V' ? ID_EDIT_PASTE
                        : key == 'X' ? ID_EDIT_CUT
                                     : 0;
    if (command) {
      RunCommand(command);
      return true;
    }
  }
  switch (key) {
    case WXK_DELETE:
      RunCommand(ID_FILE_DELETE);
      return true;
    case WXK_F2:
      RunCommand(ID_FILE_RENAME);
      return true;
    case WXK_F5:
      RunCommand(ID_VIEW_REFRESH);
      return true;
    case WXK_BACK:
      if (frame_->frameMode() == ViewMode::kFolderView && currentPath_ != "/")
        GoTo(ParentFolderPath(currentPath_));
      return true;
    case WXK_ESCAPE:
      for (long row : SelectedRowIndexes())
        SetItemState(row, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
      // Escape also takes back rows this view cut or copied.
      if (Sources().Current() == transferHandle_) {
        Sources().Clear();
        if (wxTheClipboard->Open()) {
          wxTheClipboard->Clear();
          wxTheClipboard->Close();
        }
      }
      return true;
    default:
      return false;
  }
}

// Shows a provisional row under a free default name and opens the editor on it. Nothing exists on
// the server until EndCellEdit queues the creation, and newFolderEdit_ tells that method which of
// its two jobs it has.
void CSkyfoldView::NewFolder() {
  std::vector<std::string> names;
  for (long row = 0; row < rows_.Size(); ++row) names.push_back(rows_.At(row)->item.name);
  std::string name = UniqueNewFolderName(names);
  SetViewStyle(1);
  long row = AddRow(ITEM_FOLDER, name, FolderIcon(), {"", ShellString(601)});
  // The row must be in the control before it can be selected, scrolled to or edited. It stays at
  // the end, because sorting now would make `row` point to another item.
  ShowRows();
  SetItemState(-1, 0, wxLIST_STATE_SELECTED);
  SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
               wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  EnsureVisible(row);
  newFolderEdit_ = true;
  // Calls the base class directly: the override is for renames, and its test on ID_FILE_RENAME
  // does not concern a row that has no item yet.
  SListView::BeginCellEdit(row, 0);
}

void CSkyfoldView::Rename() {
  std::vector<long> selected = SelectedRowIndexes();
  if (selected.size() != 1) return;
  newFolderEdit_ = false;
  // The change of style shows the rows again without sorting them, so the index taken above still
  // names the same row.
  if (frame_->frameMode() == ViewMode::kFolderView) SetViewStyle(1);
  BeginCellEdit(selected[0], 0);
}

void CSkyfoldView::BeginCellEdit(long row, int column) {
  const ViewItemData* data = RowData(row);
  CommandContext c = CommandState();
  // The question is whether this one row may be renamed, so the state is altered to hold it alone,
  // whatever else is selected.
  c.selectedCount = 1;
  if (data) c.firstSelected = data->kind;
  // Only names, and only where a rename is allowed.
  if (column != 0 || !data || !IsCommandEnabled(ID_FILE_RENAME, c).value_or(false) ||
      (frame_->frameMode() != ViewMode::kFolderView && frame_->frameMode() != ViewMode::kNodeView)) {
    LogText(SL_INFO, "CSkyfoldView::OnLvnBeginlabeledit(): refused");
    newFolderEdit_ = false;
    return;
  }
  LogText(SL_INFO, "CSkyfoldView::OnLvnBeginlabeledit(): \"" + data->name + "\"");
  // Kept as the name to compare with and to fall back on; RenameBatch also needs it as the item's
  // present name on the server.
  labelAtEditStart_ = data->name;
  SListView::BeginCellEdit(row, column);
}

// Ends a rename in either view, or the naming of a new folder. The text is read and the flag taken
// before the base class closes the editor. After that the name is checked, shown at once and, for
// a folder item, queued as a batch.
void CSkyfoldView::EndCellEdit(long row, int column) {
  std::string text = Utf8(editor()->GetValue());
  LogText(SL_INFO, "CSkyfoldView::OnLvnEndlabeledit(): \"" + text + "\"");
  const bool creating = newFolderEdit_;
  newFolderEdit_ = false;
  SListView::EndCellEdit(row, column);
  // The keys go to the rows again, not to the next control.
  CallAfter([alive = std::weak_ptr<bool>(alive_), this] {
    if (!alive.lock()) return;
    // A listing that arrived during the edit was held back by OnListed. It is shown only now,
    // after the code below has finished with the row index.
    if (fillAfterEdit_ && !IsEditing()) {
      fillAfterEdit_ = false;
      FillFolderRows();
    }
    SetFocus();
  });
  const ViewItemData* data = RowData(row);
  if (data && frame_->frameMode() == ViewMode::kNodeView && !creating) {
    SetRowName(row, RenameNode(labelAtEditStart_, text) ? text : labelAtEditStart_);
    return;
  }
  const CNodeItem* node = frame_->nodeState().currentNode;
  if (!data || !node || frame_->frameMode() != ViewMode::kFolderView) return;
  // A copy, because `data` points into the row itself and SetRowName changes the name there.
  const ViewItemData record = *data;
  if (creating) {
    // An unusable name keeps the default name of the new row.
    if (!IsUsableItemName(text)) text = record.name;
    SetRowName(row, text);
    QueueBatch("CSkyfoldView::CreateItem", NewFolderBatch(*node, currentPath_, text));
    return;
  }
  // Names are compared exactly: on the nodes' file systems "a.txt" and
  // "A.txt" are two names, and a change of case is a rename.
  if (text == labelAtEditStart_) {
    SetRowName(row, labelAtEditStart_);
    return;
  }
  if (!IsUsableItemName(text)) {
    SetRowName(row, labelAtEditStart_);
    TellRenameRefused(225, text);
    return;
  }
  bool taken = false;
  // The row's own index is skipped, since it would match itself. The search through the rows comes
  // first and spares the question to the server when the name is already in view.
  for (long other = 0; other < rows_.Size() && !taken; ++other)
    taken = other != row && rows_.At(other)->item.name == text;
  if (!taken) {
    // The server may hold the name although the rows do not show it yet: a
    // move would replace that item.
    const std::string target = currentPath_ + text;
    CCrvFileTransferService transfer;
    taken = transfer._EXIST(*node, target) == 200;
    if (taken)
      LogText(SL_WARNING,
              "CSkyfoldView::RenameItem(): CCrvFileTransferService::_EXIST() failed with arg: \"" + target +
                  "\"");
  }
  if (taken) {
    // The listing shows the old name again.
    SetRowName(row, labelAtEditStart_);
    QueueBatch("CSkyfoldView::RenameItem", {});
    TellRenameRefused(226, text);
    return;
  }
  ViewItemData before = record;
  before.name = labelAtEditStart_;
  SetRowName(row, text);
  QueueBatch("CSkyfoldView::RenameItem", RenameBatch(*node, currentPath_, before, text));
}

void CSkyfoldView::DeleteRows() {
  if (frame_->frameMode() != ViewMode::kFolderView) return;
  const CNodeItem* node = frame_->nodeState().currentNode;
  if (!node) return;
  std::vector<std::string> names;
  // The question names only files and folders; when just the parent row is selected, nothing is
  // left and no question is asked.
  for (const ViewItemData& row : SelectedRows())
    if (row.kind == ITEM_FILE || row.kind == ITEM_FOLDER) names.push_back(row.name);
  if (names.empty()) return;
  const std::string question = ShellString(214) + NamesForQuestion(names);
  if (wxMessageBox(wxString::FromUTF8(question), Text(800), wxYES_NO | wxICON_QUESTION, frame_) != wxYES)
    return;
  // Never the folder itself: not the parent row, not an empty name.
  QueueBatch("CSkyfoldView::_FolderView_OnFileDelete", DeleteBatch(*node, currentPath_, SelectedRows()));
}

void CSkyfoldView::CopyUrl() {
  std::string url;
  std::vector<long> selected = SelectedRowIndexes();
  if (frame_->frameMode() == ViewMode::kNodeView) {
    if (selected.size() != 1) return;
    CNodeItem* node = frame_->app().nodeList().lookup(RowData(selected[0])->name);
    if (!node) return;
    url = NodeWebDavUrl(*node, node->folder);
  } else {
    const CNodeItem* node = frame_->nodeState().currentNode;
    if (!node) return;
    std::string path = currentPath_;
    // One selected row gives that item's address; none or several give the address of the folder
    // shown.
    if (selected.size() == 1) path += RowData(selected[0])->name;
    // The whole path percent-encoded, as the node's own URLs.
    url = NodeWebDavUrl(*node, path);
  }
  if (wxTheClipboard->Open()) {
    // The clipboard takes over the data object and deletes it, so it is not freed here.
    wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(url)));
    wxTheClipboard->Close();
  } else {
    LogText(SL_ERROR, "CSkyfoldView::CopyUrlToClipboard(): Utils::CopyTextToClipboard() failed!");
  }
}

void CSkyfoldView::SelectAll() {
  // Every row but the entries (node view) or the parent-folder row.
  SetItemState(-1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  for (long row = 0; row < GetItemCount(); ++row) {
    const ViewItemData* data = RowData(row);
    if (!data || data->kind == ITEM_ADD_NODE || data->kind == ITEM_ADD_SHARED_FOLDER ||
        data->kind == ITEM_PARENT)
      SetItemState(row, 0, wxLIST_STATE_SELECTED);
  }
  UpdateStatusBar();
}

// The caller owns the returned menu, and with it the shortcut submenu. Commands on items are
// offered for selected rows and in node view, commands on the folder itself when nothing is
// selected there.
wxMenu* CSkyfoldView::BuildContextMenu() const {
  auto* menu = new wxMenu;
  const bool rows = !SelectedRowIndexes().empty();
  auto add = [&](int command, int text) { menu->Append(MenuId(command), Text(text)); };
  if (rows || frame_->frameMode() == ViewMode::kNodeView) {
    add(ID_FILE_OPEN, IDS_MENU_OPEN);
    menu->AppendSeparator();
    add(ID_EDIT_CUT, IDS_MENU_CUT);
    add(ID_EDIT_COPY, IDS_MENU_COPY);
    menu->AppendSeparator();
    menu->Append(wxID_ANY, Text(IDS_MENU_CREATE_SHORTCUT), ShortcutMenu());
    add(ID_FILE_COPY_URL, IDS_MENU_COPY_URL);
    add(ID_FILE_RENAME, IDS_MENU_RENAME);
    if (frame_->frameMode() == ViewMode::kNodeView) add(ID_FILE_EDIT, IDS_MENU_EDIT_NODE);
    add(ID_FILE_DELETE, IDS_MENU_DELETE);
  } else {
    add(ID_EDIT_PASTE, IDS_MENU_PASTE);
    add(ID_FILE_NEW_FOLDER, IDS_MENU_NEW_FOLDER);
    menu->Append(wxID_ANY, Text(IDS_MENU_CREATE_SHORTCUT), ShortcutMenu());
    add(ID_FILE_COPY_URL, IDS_MENU_COPY_URL);
    menu->AppendSeparator();
    add(ID_EDIT_SELECT_ALL, IDS_MENU_SELECT_ALL);
    add(ID_VIEW_REFRESH, IDS_MENU_REFRESH);
  }
  // Asks the clipboard afresh, so that Paste is enabled for what it holds as the menu opens.
  CommandContext c = CommandState(true);
  for (wxMenuItem* item : menu->GetMenuItems()) {
    if (item->IsSeparator()) continue;
    // The shortcut submenu follows its commands (one rule for the three).
    const int command = item->IsSubMenu() ? ID_FILE_NEW_SHORTCUT_DESKTOP : CommandOfMenuId(item->GetId());
    item->Enable(IsCommandEnabled(command, c).value_or(false));
  }
  return menu;
}

void CSkyfoldView::OnContextMenu(wxContextMenuEvent& event) {
  if (frame_->frameMode() == ViewMode::kNodeView && SelectedRowIndexes().empty()) return;
  std::unique_ptr<wxMenu> menu(BuildContextMenu());
  // Waits until the menu has closed and returns the choice, so the menu can be freed at the end of
  // this method and the command runs with no menu open.
  const int chosen = GetPopupMenuSelectionFromUser(*menu, ScreenToClient(event.GetPosition()));
  if (chosen != wxID_NONE) RunCommand(CommandOfMenuId(chosen));
}
