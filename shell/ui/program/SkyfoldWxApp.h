// The shell's wx application: the message loop and the windows' side of the
// application object (IShellHost). Every decision is CSkyfoldApp's.
#pragma once

#include <wx/app.h>
#include <wx/timer.h>

#include <memory>

#include "shell/ui/app/SkyfoldApp.h"

class CMainFrame;

class CSkyfoldWxApp : public wxApp, public IShellHost {
 public:
  bool OnInit() override;
  int OnRun() override;
  int OnExit() override;

  // IShellHost.
  void ShowMessage(const std::string& text, MessageIcon icon) override;
  bool CreateMainFrame() override;
  void ShowNodeListInMainFrame() override;
  bool OpenNodeInMainFrame(const std::string& title, const std::string& path) override;
  void DestroyMainFrame() override;
  void OpenNodeInNewFrame(const std::string* title, const std::string& path) override;
  void PostToUi(std::function<void()> work) override;
  bool DeliverFileMonitor(int message, CCrvFileMonitor* monitor) override;

 private:
  CMainFrame* MainFrame();
  void ReportFirstPaint();
  std::unique_ptr<CSkyfoldApp> app_;
  // The running shell took this start's request: no loop, exit status 0.
  bool handedOver_ = false;
  wxTimer fileRetry_;
};
