/*
 * Shows the progress of a batch in a window that is created once, then shown and hidden as batches
 * come and go. CreateModeless must run before the setters, whose labels and gauges it makes. Each
 * setter copies its value into a closure that Ui runs at once or queues, so the controls and the
 * file position are touched on the user-interface thread only. The shown and created flags are
 * atomic and can be read from other threads.
 */
#include "shell/ui/dialogs/DlgProgress.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/thread.h>

#include <algorithm>

#include "shell/ui/app/ShellStrings.h"

namespace {
constexpr int kFileBarScale = 1 << 30;
wxString Text(int id) { return wxString::FromUTF8(ShellString(id)); }
}  // namespace

// Stores the arguments only; wxDialog is built empty here and gets its window in CreateModeless.
CDlgProgress::CDlgProgress(wxWindow* frame, std::function<void()> cancel)
    : parent_(frame), cancel_(std::move(cancel)) {}

CDlgProgress::~CDlgProgress() { created_ = false; }

bool CDlgProgress::CreateModeless() {
  if (!wxDialog::Create(parent_, wxID_ANY, Text(IDD), wxDefaultPosition, wxDefaultSize,
                        wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU))
    return false;
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  // Adds a line with a stretching label on the left and a fixed-width value on the right. The
  // value comes back through the reference, the label as the result for a caller that changes it
  // later, as caption_ is.
  auto row = [&](int labelId, wxWindowID labelWindowId, wxStaticText*& value, wxWindowID valueId) {
    auto* line = new wxBoxSizer(wxHORIZONTAL);
    auto* label = new wxStaticText(this, labelWindowId, Text(labelId), wxDefaultPosition, wxSize(300, -1),
                                   wxST_ELLIPSIZE_MIDDLE);
    line->Add(label, 1, wxALIGN_CENTER_VERTICAL);
    value = new wxStaticText(this, valueId, Text(1010), wxDefaultPosition, wxSize(110, -1), wxALIGN_RIGHT);
    line->Add(value, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 8);
    sizer->Add(line, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
    return label;
  };
  caption_ = row(1008, 1008, speed_, 1010);
  fileBar_ = new wxGauge(this, 1007, 100, wxDefaultPosition, wxSize(-1, 16));
  sizer->Add(fileBar_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
  // The label takes wxID_ANY because the gauge below uses 1006 as its window id.
  row(1006, wxID_ANY, count_, 1011);
  overallBar_ = new wxGauge(this, 1006, 100, wxDefaultPosition, wxSize(-1, 16));
  sizer->Add(overallBar_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
  auto* cancel = new wxButton(this, 1009, Text(1009));
  sizer->Add(cancel, 0, wxALIGN_RIGHT | wxALL, 12);
  SetSizerAndFit(sizer);
  cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCancelButton(); });
  // Escape and the close box.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
    // The event is not skipped, so the default close handling does not run: the window is hidden
    // and kept for the next batch.
    if (event.CanVeto()) event.Veto();
    OnCancelKey();
  });
  // Escape must not press a button by itself; the key hook below handles it, because it also hides
  // the window.
  SetEscapeId(wxID_NONE);
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE) OnCancelKey();
    else event.Skip();
  });
  // Set last, so IsProgressWindow is true only once the controls exist.
  created_ = true;
  return true;
}

void CDlgProgress::Ui(std::function<void()> work) {
  if (wxThread::IsMain()) work();
  else CallAfter(std::move(work));
}

void CDlgProgress::SetCaptionText(const std::string& text) {
  Ui([this, text] { caption_->SetLabel(wxString::FromUTF8(text)); });
}
void CDlgProgress::SetSpeedText(const std::string& text) {
  Ui([this, text] { speed_->SetLabel(wxString::FromUTF8(text)); });
}
void CDlgProgress::SetCountText(const std::string& text) {
  Ui([this, text] { count_->SetLabel(wxString::FromUTF8(text)); });
}
void CDlgProgress::SetOverallRange(int upper) {
  // Keeps the range at 1 or more, also for an upper bound of 0.
  Ui([this, upper] { overallBar_->SetRange(std::max(upper, 1)); });
}
void CDlgProgress::SetOverallPos(int position) {
  // Clamped to the range in force now, so the range has to be set first: position 5 with a range
  // of 3 shows 3.
  Ui([this, position] { overallBar_->SetValue(std::clamp(position, 0, overallBar_->GetRange())); });
}
void CDlgProgress::SetFileRange(int64_t upper) {
  Ui([this, upper] {
    fileRange_ = upper;
    ApplyFileBar();
  });
}
void CDlgProgress::SetFilePos(int64_t position) {
  Ui([this, position] {
    filePos_ = position;
    ApplyFileBar();
  });
}

void CDlgProgress::ApplyFileBar() {
  // Files beyond the gauge's int range are shown in proportion.
  if (fileRange_ <= 0) {
    // An empty file, or a range not set yet, shows an empty bar with the smallest usable range.
    fileBar_->SetRange(1);
    fileBar_->SetValue(0);
    return;
  }
  int range = fileRange_ > kFileBarScale ? kFileBarScale : static_cast<int>(fileRange_);
  int64_t pos = std::clamp<int64_t>(filePos_, 0, fileRange_);
  int value = fileRange_ > kFileBarScale ? static_cast<int>(pos * kFileBarScale / fileRange_) : static_cast<int>(pos);
  fileBar_->SetRange(range);
  fileBar_->SetValue(value);
}

void CDlgProgress::ShowProgress() {
  // Set on the calling thread and not in the queued work, so IsProgressShown is true right after
  // this call even if the window appears later.
  shown_ = true;
  Ui([this] {
    speed_->SetLabel(Text(1010));
    count_->SetLabel(Text(1010));
    // Clears what the last batch left; the caption and the overall range keep their values until
    // they are set again.
    fileRange_ = filePos_ = 0;
    ApplyFileBar();
    overallBar_->SetValue(0);
    CentreOnParent();
    Show();
    Raise();
  });
}

void CDlgProgress::HideProgress() {
  shown_ = false;
  Ui([this] { Hide(); });
}

void CDlgProgress::OnCancelButton() {
  if (cancel_) cancel_();
}

void CDlgProgress::OnCancelKey() {
  OnCancelButton();
  HideProgress();
}
