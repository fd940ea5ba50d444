#include "shell/ui/frame/SkyfoldView.h"

#include <wx/artprov.h>
#include <wx/imaglist.h>

#include "shell/storage/log/SessionLog.h"
#include "shell/ui/app/ShellStrings.h"
#include "shell/ui/app/SkyfoldApp.h"
#include "shell/ui/frame/MainFrame.h"

namespace {
wxString Text(int id) { return wxString::FromUTF8(ShellString(id)); }

const char* StatusText(int status) { return ShellString(status == 1 ? 510 : status == 2 ? 509 : 511); }
}  // namespace

CSkyfoldView::CSkyfoldView(wxWindow* parent, CMainFrame* frame)
    : SListView(parent, wxID_ANY, wxLC_REPORT | wxBORDER_NONE), frame_(frame) {
  // Twelve node icons: the two entries, shared folders, node kinds 1 to 9.
  auto* images = new wxImageList(16, 16, true, 12);
  images->Add(wxArtProvider::GetBitmap(wxART_PLUS, wxART_MENU, wxSize(16, 16)));
  images->Add(wxArtProvider::GetBitmap(wxART_NEW_DIR, wxART_MENU, wxSize(16, 16)));
  images->Add(wxArtProvider::GetBitmap(wxART_FOLDER_OPEN, wxART_MENU, wxSize(16, 16)));
  for (int kind = 1; kind <= 9; ++kind)
    images->Add(wxArtProvider::GetBitmap(kind == 9 ? wxART_HARDDISK : wxART_EXECUTABLE_FILE, wxART_MENU,
                                         wxSize(16, 16)));
  AssignImageList(images, wxIMAGE_LIST_SMALL);
  const struct {
    int id, width;
  } columns[] = {{502, 250}, {508, 100}, {503, 120}, {504, 120}, {505, 120}};
  for (int c = 0; c < 5; ++c) InsertColumn(c, Text(columns[c].id), wxLIST_FORMAT_LEFT, columns[c].width);
  Bind(wxEVT_LIST_ITEM_ACTIVATED, &CSkyfoldView::OnActivated, this);
}

void CSkyfoldView::InsertRow(ViewItemKind kind, const std::string& text, int image,
                             const std::vector<std::string>& columns) {
  auto data = std::make_unique<ViewItemData>();
  data->kind = kind;
  data->name = text;
  long row = InsertItem(GetItemCount(), wxString::FromUTF8(text), image);
  SetItemPtrData(row, reinterpret_cast<wxUIntPtr>(data.get()));
  for (size_t c = 0; c < columns.size(); ++c) SetItem(row, static_cast<int>(c) + 1, wxString::FromUTF8(columns[c]));
  rows_.push_back(std::move(data));
}

void CSkyfoldView::ShowNodeList() {
  LogText(SL_INFO, "CSkyfoldView::ShowNodeList() invoked....");
  frame_->SetFrameMode(1);
  currentPath_.assign(1, '/');
  Freeze();
  DeleteAllItems();
  rows_.clear();
  InsertRow(ITEM_ADD_NODE, ShellString(500), 0, {"", ShellString(501)});
  InsertRow(ITEM_ADD_SHARED_FOLDER, ShellString(506), 1, {"", ShellString(507)});
  size_t count = 0;
  std::string titles;
  for (const auto& [title, node] : frame_->app().nodeList().nodes()) {
    bool account = NodeNumber(node->nodeType) == 1;
    int image = account ? NodeNumber(node->nodeKind) + 2 : 2;
    if (image < 2 || image > 11) image = 2;
    std::string kindName;
    GetNodeKindName(*node, kindName);
    InsertRow(account ? ITEM_NODE : ITEM_SHARED_FOLDER, title, image,
              {StatusText(node->status.load()), kindName, node->nodeName, node->userName});
    titles += (count ? ", \"" : " \"") + title + "\"";
    ++count;
  }
  SortBy(nodeViewSortColumn_, nodeViewSortOrder_);
  Thaw();
  // One line for the whole list: the log flushes every line.
  LogText(SL_INFO, "CSkyfoldView::ShowNodeList(): " + std::to_string(count) + " nodes shown:" + titles);
}

void CSkyfoldView::UpdateNodeStatus(const std::string& title) {
  CNodeItem* node = frame_->app().nodeList().lookup(title);
  if (!node) return;
  for (long row = 0; row < GetItemCount(); ++row) {
    const ViewItemData* data = RowData(row);
    if (data && (data->kind == ITEM_NODE || data->kind == ITEM_SHARED_FOLDER) && data->name == title) {
      std::string status;
      GetNodeStatusName(*node, status);
      SetItem(row, 1, wxString::FromUTF8(status));
    }
  }
}

bool CSkyfoldView::SortBy(int column, int order) {
  if (frame_->frameMode() != 1) return SortItems(order, column, column == 1 ? kCompareSize : kCompareText);
  bool sorted = SortItems(order, column, kCompareText);
  MoveItemKindToTop(ITEM_ADD_SHARED_FOLDER);
  MoveItemKindToTop(ITEM_ADD_NODE);
  nodeViewSortColumn_ = column;
  nodeViewSortOrder_ = ascending() ? -1 : 1;
  return sorted;
}

void CSkyfoldView::MoveItemKindToTop(ViewItemKind kind) {
  for (long row = 0; row < GetItemCount(); ++row) {
    const ViewItemData* data = RowData(row);
    if (data && data->kind == kind) {
      MoveRow(row);
      return;
    }
  }
}

const ViewItemData* CSkyfoldView::RowData(long row) const {
  if (row < 0 || row >= GetItemCount()) return nullptr;
  return reinterpret_cast<const ViewItemData*>(GetItemData(row));
}

bool CSkyfoldView::OpenNode(const std::string& title, const std::string& path) {
  LogText(SL_INFO, "CSkyfoldView::OpenNode(): \"" + title + "\" at \"" + path + "\": the folder view is not built");
  return false;
}

int CSkyfoldView::Navigate(const std::string& path) {
  LogText(SL_INFO, "CSkyfoldView::Navigate(): \"" + path + "\": the folder view is not built");
  return -1;
}

void CSkyfoldView::SaveNodeStyleChanges() {
  CFrameNodeState& state = frame_->nodeState();
  if (state.currentNode && state.changed) {
    frame_->app().SaveNodeList();
    state.changed = 0;
  }
}

bool CSkyfoldView::IsBusy() const { return frame_->engine().IsBusy(); }

void CSkyfoldView::OnActivated(wxListEvent& event) {
  const ViewItemData* data = RowData(event.GetIndex());
  if (!data) return;
  if (data->kind == ITEM_ADD_NODE) frame_->RunNodeDialog(CMainFrame::kNewNode);
  else if (data->kind == ITEM_ADD_SHARED_FOLDER) frame_->RunNodeDialog(CMainFrame::kNewSharedFolder);
  else if (!OpenNode(data->name, "/")) frame_->ShowNodeListRoot();
}
