// The agent's wx application: the message loop and the windows' side of the
// start-up (CCVAgentApp holds the order). Its options (AgentCommandLine.h)
// are read by main before the toolkit starts; the relay options replace the
// profile's sign-in for this run (not saved).
// SIGTERM, SIGINT and the control channel's "exit" end the agent as the tray
// menu's quit does, without the question: every dialog or box that is open
// then ends as cancelled.
#pragma once

#include <wx/app.h>
#include <wx/timer.h>

#include <memory>
#include <string>

#include "agent/app/program/AgentCommandLine.h"
#include "imagelib/ImageLibraryLoader.h"

class CCVAgentApp;
class CCVAgentDlg;

class CCVAgentWxApp : public wxApp {
 public:
  CCVAgentWxApp();
  ~CCVAgentWxApp() override;

  // The options main read, before the application object is made.
  static void SetCommandLine(const AgentCommandLine& line);

  bool OnInit() override;
  int OnRun() override;

 private:
  static void OnStopSignal(int signal);
  // A stop signal or another program's "exit": every open dialog ends as
  // cancelled, and the main window ends once the server has stopped (or is
  // not made).
  void EndProgram();
  bool LoadImageLibrary(const std::string& path);
  void UnloadImageLibrary();

  AgentCommandLine line_;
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
