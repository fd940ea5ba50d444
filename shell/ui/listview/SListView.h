// The list view base of the shell's views: a report-style list control that
// sorts by a column with one of three comparers (text, size, date), moves a
// row to the top, keeps track of the selected row, and edits a cell of the
// selected row in place (SListEdit) when the user clicks its text. A view
// that holds its rows itself (wxLC_VIRTUAL) sorts them itself; the cell
// under the editor then shows no text while IsCellHidden says so.
#pragma once

#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

class SListView;

// The in-place editor: Enter or leaving it writes its text into the cell,
// Escape puts the text it started with back first; it widens with its text.
class SListEdit : public wxTextCtrl {
 public:
  static constexpr int kId = 4626;
  static constexpr int kTextLimit = 256;
  SListEdit(SListView* list, wxWindow* parent);
  // The edit starts with `text`.
  void Start(const wxString& text);
  // The edit ends with the text it started with.
  void Cancel();

 private:
  void OnKeyDown(wxKeyEvent& event);
  void OnKillFocus(wxFocusEvent& event);
  void OnTextChanged(wxCommandEvent& event);
  void Finish();
  SListView* list_;
  wxString original_;
  bool finishing_ = false;
};

class SListView : public wxListCtrl {
 public:
  enum Comparer { kCompareText, kCompareSize, kCompareDate };

  SListView(wxWindow* parent, wxWindowID id, long style = wxLC_REPORT);
  // The control's own destruction sends events: this object's handlers go
  // first.
  ~SListView() override;

  // A header click: the same column again reverses the order, another
  // column sorts ascending; text comparer. False for an empty list.
  virtual bool SortByColumn(int column);
  // order < 0 ascending, > 0 descending, 0 toggles as SortByColumn.
  bool SortItems(int order, int column, Comparer comparer);
  // Moves a row (texts of every column, image, item data) to the top.
  void MoveRow(long row);

  // Called before another row becomes focused and selected.
  virtual void OnSelectionChanging(long /*newRow*/, long /*oldRow*/) {}
  virtual void BeginCellEdit(long row, int column);
  virtual void EndCellEdit(long row, int column);

  int sortColumn() const { return sortColumn_; }
  bool ascending() const { return ascending_; }
  long selectedRow() const { return selectedRow_; }
  bool IsEditing() const { return editRow_ >= 0; }
  // The cell whose text the editor holds (virtual lists show it empty).
  bool IsCellHidden(long row, long column) const { return row == editRow_ && column == editColumn_; }
  SListEdit* editor() const { return editor_; }
  // Where a click on the list's rows arrives (its own window).
  wxWindow* RowWindow();

  // The editor's notices (LISTEDIT_COMMIT and LISTEDIT_RESIZE).
  void OnEditorHidden();
  void OnEditorTextChanged();

 protected:
  // The sort state SortItems sets, for a view that orders its rows itself.
  void SetSortState(int order, int column);
  // After the rows changed order: no row counts as the selected one until
  // the next selection.
  void ForgetSelectedRow() { selectedRow_ = -1; }
  // Lets a mouse click open the editor when it hits the text of a cell of
  // the selected row (only with wxLC_EDIT_LABELS).
  void OnRowLeftDown(wxMouseEvent& event);
  void OnRowLeftUp(wxMouseEvent& event);
  // A click on the selected row's text opens the editor only once the time
  // of a double click has passed without a second click (or a drag, a key).
  void CancelPendingEdit();

 private:
  void OnItemSelected(wxListEvent& event);
  void OnDeleteAll(wxListEvent& event);
  void OnColumnClick(wxListEvent& event);
  void OnBeginLabelEdit(wxListEvent& event);
  int TextWidth(const wxString& text);
  wxRect CellRect(long row, int column);

  SListEdit* editor_ = nullptr;
  wxTimer editTimer_;
  long pendingEditRow_ = -1;
  int pendingEditColumn_ = -1;
  long editRow_ = -1;
  int editColumn_ = -1;
  long selectedRow_ = -1;
  int sortColumn_ = -1;
  bool ascending_ = true;
};
