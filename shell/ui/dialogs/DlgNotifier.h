// The wake-up dialog for a node that sleeps: a text and a progress bar of 30
// steps while CNotifierWorker wakes the node. It ends with 2 whether the node
// woke or not (also after Cancel), or with the frame's WM_END_MODAL result.
#pragma once

#include <wx/gauge.h>

#include <memory>

#include "shell/ui/dialogs/DlgModalDialog.h"
#include "shell/ui/dialogs/NotifierWorker.h"

class CDlgNotifier : public CDlgModalDialog {
 public:
  static constexpr int IDD = 144;
  static constexpr int kResultDone = 2;
  CDlgNotifier(const CNodeItem& node, wxWindow* parent,
               CNotifierWorker::Steps steps = CNotifierWorker::DefaultSteps());
  ~CDlgNotifier() override;

  int OnEndModal(int result) override;
  int progress() const { return bar_->GetValue(); }

 private:
  void OnInit(wxInitDialogEvent& event);
  void StopWorker();

  wxGauge* bar_ = nullptr;
  std::unique_ptr<CNotifierWorker> worker_;
  // Posted results check it: the dialog may be gone when they arrive.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
