/*
 * Shows the worker's progress and closes when it is done. The worker starts on wxEVT_INIT_DIALOG,
 * and its callbacks come back to the user-interface thread as queued work. The ways to end the
 * dialog meet in OnEndModal, which joins the worker before the modal loop is left.
 */
#include "shell/ui/dialogs/DlgNotifier.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "shell/ui/app/ShellStrings.h"

CDlgNotifier::CDlgNotifier(const CNodeItem& node, wxWindow* parent, CNotifierWorker::Steps steps)
    : CDlgModalDialog(parent, wxString::FromUTF8(ShellString(IDD))) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new wxStaticText(this, 1016, wxString::FromUTF8(ShellString(1016))), 0, wxALL, 14);
  bar_ = new wxGauge(this, 1017, CNotifierWorker::kAttempts, wxDefaultPosition, wxSize(280, 16));
  sizer->Add(bar_, 0, wxEXPAND | wxLEFT | wxRIGHT, 14);
  auto* cancel = new wxButton(this, wxID_CANCEL, wxString::FromUTF8(ShellString(1009)));
  sizer->Add(cancel, 0, wxALIGN_RIGHT | wxALL, 12);
  SetSizerAndFit(sizer);
  CentreOnParent();
  SetEscapeId(wxID_CANCEL);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnEndModal(kResultDone); }, wxID_CANCEL);
  Bind(wxEVT_INIT_DIALOG, &CDlgNotifier::OnInit, this);

  // The callbacks run on the worker's thread, so they only queue work. The weak pointer drops work
  // whose turn comes after the destructor.
  std::weak_ptr<bool> alive = alive_;
  auto post = [this, alive](std::function<void()> work) {
    wxTheApp->CallAfter([alive, work] {
      if (!alive.expired()) work();
    });
  };
  worker_ = std::make_unique<CNotifierWorker>(
      node, std::move(steps), [this, post](int n) { post([this, n] { bar_->SetValue(n); }); },
      [this, post](CNotifierWorker::Outcome) { post([this] { OnEndModal(kResultDone); }); });
}

CDlgNotifier::~CDlgNotifier() {
  // Reset first, so work already queued finds it expired.
  alive_.reset();
  StopWorker();
}

void CDlgNotifier::OnInit(wxInitDialogEvent& event) {
  event.Skip();
  bar_->SetValue(0);
  // Without a thread no done callback will come. The end is deferred because OnEndModal ignores a
  // dialog that is not modal yet.
  if (!worker_->Start()) CallAfter([this] { OnEndModal(kResultDone); });
}

void CDlgNotifier::StopWorker() {
  if (worker_) worker_->Stop();
}

int CDlgNotifier::OnEndModal(int result) {
  // Blocks until the worker's thread has ended; its callbacks never wait for this thread, so the
  // join cannot deadlock on them.
  StopWorker();
  return CDlgModalDialog::OnEndModal(result);
}
