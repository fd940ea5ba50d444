// The agent's main window: the page "Design/html/CVAgent.htm" below the
// program folder, modeless so that it hides to the tray and comes back. It
// runs the server (AgentServer: one controller run at a time), shows its
// state and addresses on the page and in balloon tips, and ends once the
// server has stopped after the tray menu's quit or another program's "exit".
// Every decision is AgentDlgLogic's; the server's threads reach this window
// only through CallAfter.
#pragma once

#include <wx/icon.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/app/settings/SettingsPage.h"
#include "agent/app/window/AgentDlgLogic.h"
#include "agent/server/controller/AgentWindow.h"
#include "platform/ui/HtmlDialog.h"
#include "platform/ui/HtmlScript.h"

namespace platform::tray {
class DesktopNotification;
class StatusNotifierItem;
}
class AgentMaintenance;
class AgentServer;
class CAgentTrayIcon;
class NodeRegistryClient;
class SettingsRecord;
class TicketMap;

struct AgentDlgOptions {
  std::filesystem::path programDir;
  std::filesystem::path dataDir;  // "tickets.db"
  std::string bindAddress;        // the local listener's; empty: every address
  uint16_t port = 8080;
  std::string language;
  // When set, the page's visible text is written there after every change
  // the window makes to it (the ui tests read what a person sees).
  std::filesystem::path pageReport;
  // The settings page's: the node registry's address (empty: the configured
  // endpoint), and seams for the ui tests in place of the message box (gives
  // wxYES, wxNO, wxCANCEL or wxOK) and of the folder browser (gives "" when
  // cancelled).
  std::string registryUrl;
  // The UPnP gateway's description address; empty: it is searched for on
  // the local network.
  std::string upnpUrl;
  // The web site and help page that "BtnFileManager" and "icon_q" open;
  // empty: made from the service host (the "Proxy" setting).
  std::string webSiteUrl;
  std::string helpUrl;
  // In place of the desktop's browser (tests).
  std::function<void(const std::string& address)> openAddress;
  std::function<int(const std::string& text, long style)> messageBox;
  std::function<std::string(const std::string& title, const std::string& start)> chooseFolder;
  // The real length of the maintenance thread's day (its hour in proportion);
  // zero: a day. Tests shorten it.
  std::chrono::milliseconds maintenanceDay{0};
};

class CCVAgentDlg : public platform::ui::CHtmlDialog, public CHtmlScript, public AgentWindow {
 public:
  // `ended` runs on the user-interface thread once the window has ended.
  CCVAgentDlg(SettingsRecord& settings, AgentDlgOptions options, std::function<void()> ended);
  ~CCVAgentDlg() override;

  // From the server's threads.
  void SendAgentMessage(uint32_t message, uintptr_t wParam, std::string_view text) override;

  // User-interface thread.
  void ShowFromTray();
  void RequestExit();
  // The tray menu's quit: asks first while a server runs.
  void OnQuit();
  // Hands the account to the shell and starts it (the tray icon's click and
  // the page's "BtnSD").
  void OpenFileManager();
  void ToggleServer();
  bool ServerRuns() const;
  // A system command, numbered as the window system's: 0x10 to 0x1F open
  // the about box (CAboutDlg), kSysCommandClose is the close button's (the
  // window hides). The window adds no such command to any menu of its own.
  static constexpr int kSysCommandClose = 0xF060;
  void OnSysCommand(int command);

  const std::string& localAddress() const { return localAddress_; }
  // The settings page asked for a restart that has not been carried out.
  bool restartRequested() const { return restart_; }

 protected:
  void OnPageComplete() override;
  void OnPageClick(const std::string& id) override;
  void OnPageEnter() override {}
  void OnPageEscape() override {}
  void OnCloseRequest() override;

 private:
  void OnServerState(uintptr_t wParam, const std::string& text);
  void OnWebDavInfo(const std::string& text);
  void OnServerStopped(bool failed, const std::string& error);
  // The button labels' page side: the state with the reconnect time.
  void ShowButtonLabel(const std::string& label);
  void OpenAddress(const std::string& address, int notSetText);
  void OpenFolder(const std::string& folder);
  // A message box of the window (or the tests' seam).
  int Box(const std::string& text, long style);
  void SetPageInfo(const std::string& address);
  void CallPage(const std::string& name, const std::vector<std::string>& args);
  void RunPageCalls();
  // A page script in turn with the page calls: none runs inside another's
  // wait for its answer (CCVAgentDlgSettings.cpp).
  bool RunScriptInTurn(const std::string& code, std::string* value);
  void ReportPage();
  void Balloon(const std::string& title, const std::string& text);
  void End();
  void AddTrayIcon(const wxIcon& icon);
  bool HasTrayIcon() const;
  // Closing the window or "AutoTasktray": hidden to the tray, or minimised
  // where there is none.
  void HideToTray();
  void RemoveTrayIcon();

  // The settings page (CCVAgentDlgSettings.cpp).
  bool OnSettingsClick(const std::string& id);
  void LoadSettingsPage();
  bool ReadSettingsPage();
  bool ValidateSettingsPage();
  void OnBtnSet();
  void OnBtnBack();
  void OnBtnReStart();
  void OnBtnDirSelect(bool storage);
  int SettingsBox(int stringId, long style);

  SettingsRecord& settings_;
  AgentDlgOptions options_;
  std::function<void()> ended_;
  AgentDlgLogic logic_;
  std::string localAddress_;  // host and port of this computer's listener
  std::string mappedHost_;    // the UPnP mapping reported for this run
  uint16_t mappedPort_ = 0;   // ... and its external port
  std::shared_ptr<TicketMap> tickets_;
  std::unique_ptr<AgentServer> server_;
  std::unique_ptr<AgentMaintenance> maintenance_;
  CAgentTrayIcon* tray_ = nullptr;
  std::unique_ptr<platform::tray::StatusNotifierItem> item_;
  std::unique_ptr<platform::tray::DesktopNotification> balloon_;
  bool finished_ = false;
  // Offers to stop a start that is still signing in after a while.
  wxTimer startTakesLong_;
  std::deque<std::pair<std::string, std::vector<std::string>>> pageCalls_;
  bool callingPage_ = false;
  // Page calls made before the page had loaded, in order.
  std::vector<std::pair<std::string, std::vector<std::string>>> beforeLoad_;
  // The page and its browser exist only while the window shows: hidden to
  // the tray the window lets them go, and a page shown again gets the last
  // call of each function that sets what the main page shows, in order.
  void ReleaseHiddenPage();
  platform::ui::PageSource pageSource_;
  bool pageReleased_ = false;
  uint64_t pageCallCount_ = 0;
  std::map<std::string, std::pair<uint64_t, std::vector<std::string>>> pageState_;
  // The settings page's values with the two chosen folders, and the restart
  // its changes asked for.
  SettingsPageValues page_;
  bool restart_ = false;
  std::unique_ptr<NodeRegistryClient> registry_;
};
