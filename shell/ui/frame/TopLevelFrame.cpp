/*
 * Ties the window's place in the application's list to its constructor and destructor, and leaves
 * a posted close to the event loop.
 */
#include "shell/ui/frame/TopLevelFrame.h"

#include "shell/ui/app/SkyfoldApp.h"

CTopLevelFrame::CTopLevelFrame(CSkyfoldApp& app, const wxString& title)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(740, 480)), app_(app) {
  app_.AddFrame(this);
}

CTopLevelFrame::~CTopLevelFrame() { app_.RemoveFrame(this); }

void CTopLevelFrame::PostClose() {
  CallAfter([this] { Close(); });
}
