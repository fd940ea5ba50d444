/*
 * Keeps a list of the dialogs that are inside ShowModal, so that a frame can end or count its own.
 * ShowModal enters the dialog and takes it off again; EndModalFor picks the frame's dialogs and
 * goes through the virtual OnEndModal.
 */
#include "shell/ui/dialogs/DlgModalDialog.h"

#include <algorithm>

CDlgModalDialog::CDlgModalDialog(wxWindow* parent, const wxString& title, long style)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, style),
      frame_(parent ? wxGetTopLevelParent(parent) : nullptr) {}

CDlgModalDialog::~CDlgModalDialog() { std::erase(Registry(), this); }

std::vector<CDlgModalDialog*>& CDlgModalDialog::Registry() {
  static std::vector<CDlgModalDialog*> open;
  return open;
}

int CDlgModalDialog::ShowModal() {
  // Cleared for each run, so a dialog shown a second time can be ended again.
  ended_ = false;
  Registry().push_back(this);
  int result = wxDialog::ShowModal();
  std::erase(Registry(), this);
  return result;
}

int CDlgModalDialog::OnEndModal(int result) {
  // A second end, or one that arrives outside the modal loop, does nothing.
  if (ended_ || !IsModal()) return 0;
  ended_ = true;
  EndModal(result);
  return 0;
}

int CDlgModalDialog::EndModalFor(wxWindow* frame, int result, bool post) {
  // Ending works on a copy, so a change to the registry meanwhile cannot upset the loop.
  std::vector<CDlgModalDialog*> mine;
  for (CDlgModalDialog* dialog : Registry())
    if (dialog->frame_ == frame) mine.push_back(dialog);
  for (CDlgModalDialog* dialog : mine) {
    if (post)
      dialog->CallAfter([dialog, result] { dialog->OnEndModal(result); });
    else
      dialog->OnEndModal(result);
  }
  return static_cast<int>(mine.size());
}

int CDlgModalDialog::OpenCountFor(wxWindow* frame) {
  return static_cast<int>(std::count_if(Registry().begin(), Registry().end(),
                                        [frame](CDlgModalDialog* d) { return d->frame_ == frame; }));
}
