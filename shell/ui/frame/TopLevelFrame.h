// Every window of the shell is a top-level frame: it is in the
// application's frame list from creation to destruction and gives the
// main-window role away before it closes.
#pragma once

#include <wx/frame.h>

#include "shell/ui/app/MultiTopApp.h"

class CSkyfoldApp;

class CTopLevelFrame : public wxFrame, public ITopLevelFrame {
 public:
  CTopLevelFrame(CSkyfoldApp& app, const wxString& title);
  ~CTopLevelFrame() override;

  void PostClose() override;
  CSkyfoldApp& app() { return app_; }

 protected:
  CSkyfoldApp& app_;
};
