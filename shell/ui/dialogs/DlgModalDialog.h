// The base of the shell's modal dialogs. A frame ends every dialog it owns
// with a result: 3 when the frame closes, 8 to have the dialog end first and
// the frame close after it (whoever ran the dialog then posts the frame's
// close request). Every open dialog is in a registry by its frame, so each
// is ended once.
#pragma once

#include <wx/dialog.h>

#include <vector>

// WM_END_MODAL and its two results.
inline constexpr int WM_END_MODAL = 0x658;
inline constexpr int kEndModalFrameClosing = 3;
inline constexpr int kEndModalCloseFrameAfter = 8;

class CDlgModalDialog : public wxDialog {
 public:
  CDlgModalDialog(wxWindow* parent, const wxString& title, long style = wxDEFAULT_DIALOG_STYLE);
  ~CDlgModalDialog() override;

  // Ends the dialog with `result`; derived classes stop their work first.
  virtual int OnEndModal(int result);

  // WM_END_MODAL to every open dialog whose top-level parent is `frame`:
  // `post` true posts it (the dialog ends on its next turn), else it ends
  // now. Returns how many there were.
  static int EndModalFor(wxWindow* frame, int result, bool post);
  static int OpenCountFor(wxWindow* frame);

  int ShowModal() override;

 private:
  static std::vector<CDlgModalDialog*>& Registry();
  wxWindow* frame_;
  bool ended_ = false;
};
