// The address bar of a frame: an editable combo box with icons, labelled
// "Location:", listing the node-list root, the nodes and the folders on the
// way to the current folder, indented. It only shows and reports: picking an
// entry and Enter go to the owner frame.
#pragma once

#include <wx/bmpcbox.h>

#include <functional>

#include "shell/ui/frame/AddressBarModel.h"

class CMainFrame;

class CAddressBar : public wxBitmapComboBox {
 public:
  static constexpr int kId = 11000;
  CAddressBar(wxWindow* parent, CMainFrame* owner);

  // Rebuilds the entries for the owner frame's current node and the path.
  // Until the frame has first painted, the list holds only the selected
  // entry (the drop-down of a long node list costs more than the node view
  // itself); ShowAllEntries() then fills it.
  void SetPath(const std::string& path);
  void ShowAllEntries();
  void ResetContent();
  void LoadIcons();

  // The selected entry's record, or null.
  const AddressItemData* SelectedData() const;
  const AddressEntries& shown() const { return shown_; }
  std::string Text() const { return GetValue().utf8_string(); }

 private:
  void OnEnter(wxCommandEvent& event);
  void OnPick(wxCommandEvent& event);
  void AppendEntry(const AddressEntry& entry);

  CMainFrame* owner_;
  AddressEntries shown_;
  std::vector<wxBitmap> icons_;
  bool filling_ = false;
  int selected_ = -1;          // the selected entry of shown_, or -1
  bool live_ = false;          // the frame has painted: every entry is listed
  bool onlySelected_ = false;  // the list holds the selected entry alone
};
