// The agent's wx application: the message loop and the windows' side of the
// start-up (CCVAgentApp holds the order). Options, for tests and `make run`:
//   Corvane [--profile FILE] [--port N] [--bind ADDRESS]
//           [--broker HOST:PORT] [--relay-account NAME] [--relay-password-file FILE]
// The relay options replace the profile's sign-in for this run (not saved).
// SIGTERM and SIGINT end the agent as the tray menu's quit does, without the
// question: every dialog or box that is open then ends as cancelled.
#pragma once

#include <wx/app.h>
#include <wx/timer.h>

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
  static void OnStopSignal(int signal);
  bool LoadImageLibrary(const std::string& path);
  void UnloadImageLibrary();

  std::string profile_, bind_, broker_, relayAccount_, relayPasswordFile_;
  long port_ = 8080;
  ImageLibraryLoader imageLibrary_;
  std::unique_ptr<CCVAgentApp> app_;
  CCVAgentDlg* window_ = nullptr;  // user-interface thread only
  // A stop signal that came before the main window existed: the start-up's
  // own dialog that runs is cancelled and no main window is made (or, when
  // the signal came while it was being made, it ends once its loop runs).
  bool stopPending_ = false;
  // After a stop signal: ends the dialogs that open while the program ends.
  std::unique_ptr<wxTimer> stopTimer_;
};
