// The agent's wx application: the message loop and the windows' side of the
// start-up (CCVAgentApp holds the order). Options, for tests and `make run`:
//   Corvane [--profile FILE] [--port N] [--bind ADDRESS]
#pragma once

#include <wx/app.h>

#include <memory>
#include <string>

#include "imagelib/ImageLibraryLoader.h"

class CCVAgentApp;
class CCVAgentDlg;

class CCVAgentWxApp : public wxApp {
 public:
  CCVAgentWxApp();
  ~CCVAgentWxApp() override;

  bool OnInit() override;
  int OnRun() override;

 private:
  bool LoadImageLibrary(const std::string& path);
  void UnloadImageLibrary();

  std::string profile_, bind_;
  long port_ = 8080;
  ImageLibraryLoader imageLibrary_;
  std::unique_ptr<CCVAgentApp> app_;
  CCVAgentDlg* window_ = nullptr;  // user-interface thread only
};
