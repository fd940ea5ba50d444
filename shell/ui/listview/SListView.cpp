#include "shell/ui/listview/SListView.h"

#include <wx/settings.h>

#include <algorithm>
#include <vector>

#include "shell/ui/listview/ListCompare.h"

SListEdit::SListEdit(SListView* list, wxWindow* parent)
    : wxTextCtrl(parent, kId, "", wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER | wxBORDER_SIMPLE),
      list_(list) {
  SetMaxLength(kTextLimit);
  SetFont(list->GetFont());
  Hide();
  Bind(wxEVT_KEY_DOWN, &SListEdit::OnKeyDown, this);
  Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { Finish(); });
  Bind(wxEVT_KILL_FOCUS, &SListEdit::OnKillFocus, this);
  Bind(wxEVT_TEXT, &SListEdit::OnTextChanged, this);
}

void SListEdit::Start(const wxString& text) {
  original_ = text;
  ChangeValue(text);
}

void SListEdit::Cancel() {
  ChangeValue(original_);
  Finish();
}

void SListEdit::OnKeyDown(wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_RETURN || event.GetKeyCode() == WXK_NUMPAD_ENTER) {
    Finish();
    return;
  }
  if (event.GetKeyCode() == WXK_ESCAPE) {
    Cancel();
    return;
  }
  event.Skip();
}

void SListEdit::OnKillFocus(wxFocusEvent& event) {
  event.Skip();
  // Hiding inside the focus change itself upsets the toolkit; just after it,
  // when the focus did not come back.
  CallAfter([this] {
    if (wxWindow::FindFocus() != this) Finish();
  });
}

void SListEdit::OnTextChanged(wxCommandEvent& event) {
  event.Skip();
  if (IsShown()) list_->CallAfter([list = list_] { list->OnEditorTextChanged(); });
}

void SListEdit::Finish() {
  if (finishing_ || !IsShown()) return;
  finishing_ = true;
  Hide();
  list_->OnEditorHidden();
  finishing_ = false;
}

SListView::SListView(wxWindow* parent, wxWindowID id, long style)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize, style) {
  editor_ = new SListEdit(this, RowWindow());
  Bind(wxEVT_LIST_ITEM_SELECTED, &SListView::OnItemSelected, this);
  Bind(wxEVT_LIST_DELETE_ALL_ITEMS, &SListView::OnDeleteAll, this);
  Bind(wxEVT_LIST_COL_CLICK, &SListView::OnColumnClick, this);
  Bind(wxEVT_LIST_BEGIN_LABEL_EDIT, &SListView::OnBeginLabelEdit, this);
  RowWindow()->Bind(wxEVT_LEFT_DOWN, &SListView::OnRowLeftDown, this);
  RowWindow()->Bind(wxEVT_LEFT_UP, &SListView::OnRowLeftUp, this);
  // A double click, a drag, a key or an opened row is no slow second click.
  auto cancel = [this](auto& event) {
    CancelPendingEdit();
    event.Skip();
  };
  RowWindow()->Bind(wxEVT_LEFT_DCLICK, cancel);
  RowWindow()->Bind(wxEVT_KEY_DOWN, cancel);
  Bind(wxEVT_LIST_BEGIN_DRAG, cancel);
  Bind(wxEVT_LIST_ITEM_ACTIVATED, cancel);
  editTimer_.SetOwner(this);
  Bind(
      wxEVT_TIMER,
      [this](wxTimerEvent&) {
        const long row = pendingEditRow_;
        const int column = pendingEditColumn_;
        pendingEditRow_ = -1;
        // Still the one selected row.
        if (row < 0 || IsEditing() || GetSelectedItemCount() != 1 || row != selectedRow_ ||
            !GetItemState(row, wxLIST_STATE_SELECTED))
          return;
        BeginCellEdit(row, column);
      },
      editTimer_.GetId());
}

SListView::~SListView() {
  editTimer_.Stop();
  Unbind(wxEVT_LIST_ITEM_SELECTED, &SListView::OnItemSelected, this);
  Unbind(wxEVT_LIST_DELETE_ALL_ITEMS, &SListView::OnDeleteAll, this);
  Unbind(wxEVT_LIST_COL_CLICK, &SListView::OnColumnClick, this);
  Unbind(wxEVT_LIST_BEGIN_LABEL_EDIT, &SListView::OnBeginLabelEdit, this);
  RowWindow()->Unbind(wxEVT_LEFT_DOWN, &SListView::OnRowLeftDown, this);
  RowWindow()->Unbind(wxEVT_LEFT_UP, &SListView::OnRowLeftUp, this);
}

wxWindow* SListView::RowWindow() {
#ifdef wxHAS_GENERIC_LISTCTRL
  return GetMainWindow();
#else
  return this;
#endif
}

void SListView::OnItemSelected(wxListEvent& event) {
  long row = event.GetIndex();
  if (row != selectedRow_) {
    OnSelectionChanging(row, selectedRow_);
    selectedRow_ = row;
  }
  event.Skip();
}

void SListView::OnDeleteAll(wxListEvent& event) {
  selectedRow_ = -1;
  event.Skip();
}

void SListView::OnColumnClick(wxListEvent& event) {
  SortByColumn(event.GetColumn());
  event.Skip();
}

void SListView::OnBeginLabelEdit(wxListEvent& event) {
  // Cells are edited by SListEdit; the control's own label editor only
  // outside the report style.
  if (InReportView())
    event.Veto();
  else
    event.Skip();
}

void SListView::SetSortState(int order, int column) {
  if (order < 0)
    ascending_ = true;
  else if (order > 0)
    ascending_ = false;
  else
    ascending_ = column == sortColumn_ ? !ascending_ : true;
  sortColumn_ = column;
}

bool SListView::SortByColumn(int column) { return SortItems(0, column, kCompareText); }

bool SListView::SortItems(int order, int column, Comparer comparer) {
  // 1. The sort state, also for an empty list.
  SetSortState(order, column);
  // 2.
  int rows = GetItemCount();
  if (rows == 0) return false;
  // 3. Item data aside; each row's data becomes its index, and its text is
  // read once.
  std::vector<wxUIntPtr> saved(static_cast<size_t>(rows));
  std::vector<std::string> texts(static_cast<size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    saved[static_cast<size_t>(i)] = GetItemData(i);
    SetItemPtrData(i, static_cast<wxUIntPtr>(i));
    texts[static_cast<size_t>(i)] = GetItemText(i, column).Left(256).utf8_string();
  }
  // 4. The comparer on the texts; rows that compare equal keep their order
  // (by their index), so the order is strict and the sort well defined.
  struct Context {
    const std::vector<std::string>* texts;
    Comparer comparer;
    bool ascending;
  } context{&texts, comparer, ascending_};
  auto callback = [](wxIntPtr a, wxIntPtr b, wxIntPtr data) -> int {
    const auto* c = reinterpret_cast<const Context*>(data);
    const std::string& x = (*c->texts)[static_cast<size_t>(a)];
    const std::string& y = (*c->texts)[static_cast<size_t>(b)];
    int r = c->comparer == kCompareSize   ? CompareSizeKeys(x, y)
            : c->comparer == kCompareDate ? CompareDateKeys(x, y)
                                          : CompareTextKeys(x, y);
    if (!c->ascending) r = -r;
    if (r == 0) r = a < b ? -1 : a > b ? 1 : 0;
    return r;
  };
  wxListCtrl::SortItems(callback, reinterpret_cast<wxIntPtr>(&context));
  // 5. The saved data back, by the index each row now carries.
  for (int i = 0; i < rows; ++i) SetItemPtrData(i, saved[static_cast<size_t>(GetItemData(i))]);
  return true;
}

void SListView::MoveRow(long row) {
  if (row <= 0 || row >= GetItemCount()) return;
  wxListItem item;
  item.SetId(row);
  item.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_IMAGE | wxLIST_MASK_DATA);
  GetItem(item);
  wxListItem copy;
  copy.SetId(0);
  copy.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_IMAGE | wxLIST_MASK_DATA);
  copy.SetText(item.GetText().Left(256));
  copy.SetImage(item.GetImage());
  copy.SetData(item.GetData());
  InsertItem(copy);
  for (int column = 1; column < GetColumnCount(); ++column) SetItem(0, column, GetItemText(row + 1, column));
  DeleteItem(row + 1);
  if (selectedRow_ == row)
    selectedRow_ = 0;
  else if (selectedRow_ >= 0 && selectedRow_ < row)
    ++selectedRow_;
}

int SListView::TextWidth(const wxString& text) {
  int w = 0, h = 0;
  GetTextExtent(text, &w, &h);
  return w;
}

wxRect SListView::CellRect(long row, int column) {
  wxRect rect;
  GetSubItemRect(row, column, rect, wxLIST_RECT_BOUNDS);
  // The rectangle is the list's; the rows' own window sits below the header.
  if (RowWindow() != this) rect.Offset(-RowWindow()->GetPosition());
  return rect;
}

void SListView::OnRowLeftDown(wxMouseEvent& event) {
  CancelPendingEdit();
  // 1. Only a report list with editable labels.
  if (!InReportView() || !HasFlag(wxLC_EDIT_LABELS)) {
    event.Skip();
    return;
  }
  // 2. A row, and the selected one.
  int flags = 0;
  long row = HitTest(event.GetPosition(), flags);
  if (row < 0 || row != selectedRow_) {
    event.Skip();
    return;
  }
  // 3. The column whose text (plus 20 pixels) the click hits.
  std::vector<int> widths, texts;
  int left = CellRect(row, 0).x;
  for (int c = 0; c < GetColumnCount(); ++c) {
    widths.push_back(GetColumnWidth(c));
    texts.push_back(TextWidth(GetItemText(row, c)));
  }
  int column = HitEditableColumn(event.GetPosition().x - left, widths, texts);
  if (column < 0) {
    event.Skip();
    return;
  }
  // 4. The click goes on to the list (a drag, a double click); the editor
  // opens after the release, once no double click came.
  pendingEditRow_ = row;
  pendingEditColumn_ = column;
  event.Skip();
}

void SListView::OnRowLeftUp(wxMouseEvent& event) {
  event.Skip();
  if (pendingEditRow_ < 0) return;
  const int doubleClick = wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC, this);
  editTimer_.StartOnce(std::max(doubleClick, 400) + 100);
}

void SListView::CancelPendingEdit() {
  editTimer_.Stop();
  pendingEditRow_ = -1;
}

void SListView::BeginCellEdit(long row, int column) {
  if (!InReportView() || !HasFlag(wxLC_EDIT_LABELS)) return;
  // 1-2. The text leaves the cell for the editor.
  wxString text = GetItemText(row, column);
  editRow_ = row;
  editColumn_ = column;
  if (IsVirtual())
    RefreshItem(row);
  else
    SetItem(row, column, "");
  // 3. Over the cell: from the column's start, as wide as the text + 20.
  wxRect cell = CellRect(row, column);
  editor_->SetSize(cell.x, cell.y, TextWidth(text) + 20, cell.height);
  // 4.
  CancelPendingEdit();
  editor_->Start(text);
  editor_->Show();
  editor_->SetFocus();
  editor_->SelectAll();
}

void SListView::EndCellEdit(long row, int column) {
  // A virtual list's view writes the text into its own rows.
  if (row >= 0 && row < GetItemCount() && !IsVirtual()) SetItem(row, column, editor_->GetValue());
  editRow_ = -1;
  editColumn_ = -1;
  editor_->ChangeValue("");
  if (IsVirtual() && row >= 0 && row < GetItemCount()) RefreshItem(row);
}

void SListView::OnEditorHidden() {
  if (editRow_ >= 0) EndCellEdit(editRow_, editColumn_);
}

void SListView::OnEditorTextChanged() {
  if (!editor_->IsShown()) return;
  wxSize size = editor_->GetSize();
  editor_->SetSize(TextWidth(editor_->GetValue()) + 20, size.y);
  editor_->SetInsertionPoint(0);
  editor_->ShowPosition(0);
  editor_->SetInsertionPointEnd();
  editor_->ShowPosition(editor_->GetLastPosition());
}
