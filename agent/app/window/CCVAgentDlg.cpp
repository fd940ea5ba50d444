#include "agent/app/window/CCVAgentDlg.h"

#include <malloc.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/menu.h>
#include <wx/taskbar.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <utility>

#include "agent/app/registry/NodeRegistry.h"
#include "agent/app/server/AgentServer.h"
#include "agent/app/updater/UpdateReminder.h"
#include "agent/app/window/AgentMaintenance.h"
#include "agent/app/window/CAboutDlg.h"
#include "agent/app/window/CAgentCover.h"
#include "agent/server/access/TicketMap.h"
#include "agent/server/actions/AccessLog.h"
#include "agent/server/controller/CCVMiniMain.h"
#include "agent/server/core/AgentLog.h"
#include "agent/server/core/ServerUtils.h"
#include "agent/settings/SettingsRecord.h"
#include "common/account/ExchangeAccountInfo.h"
#include "common/startup/StartupShortcut.h"
#include "platform/fs/Locations.h"
#include "platform/tray/DesktopNotification.h"
#include "platform/tray/StatusNotifierItem.h"
#include "platform/ui/HtmlBridge.h"
#include "platform/ui/MessageBox.h"

namespace {

wxString FromUtf8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

// A start still signing in after this long can be stopped from the page.
constexpr int kStartTakesLong = 2500;
// The controller's pause after the relay link dropped.
constexpr std::chrono::seconds kReconnectPause{30};

// The access log of one server run: "access.db" in the storage folder while
// the server runs, when "AccessLog" is on.
void OpenAccessLog(const SettingsRecord& settings) {
  if (!settings.accessLog || settings.mappingDirMyStorage.empty()) return;
  std::filesystem::path path = std::filesystem::path(settings.mappingDirMyStorage) / "access.db";
  if (!AccessLogOpen(path, settings.accessLogRows))
    WriteLog(LOG_EVENT, "AccessLog open failed: %s", path.c_str());
}

// The program's icon, drawn: a rounded square in the page's two blues.
wxIcon AgentIcon() {
  wxBitmap bitmap(32, 32, 32);
  bitmap.UseAlpha();
  {
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(wxColour(0, 0, 0, 0)));
    dc.Clear();
    dc.GradientFillLinear(wxRect(2, 2, 28, 28), kMarkTop, kMarkBottom, wxSOUTH);
    dc.SetPen(*wxWHITE_PEN);
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawCircle(16, 16, 8);
  }
  wxIcon icon;
  icon.CopyFromBitmap(bitmap);
  return icon;
}

}  // namespace

// The tray icon: a click starts the shell, the right button opens the menu.
class CAgentTrayIcon : public wxTaskBarIcon {
 public:
  CAgentTrayIcon(CCVAgentDlg* window, std::string language)
      : window_(window), language_(std::move(language)) {
    Bind(wxEVT_TASKBAR_LEFT_DOWN, [this](wxTaskBarIconEvent&) { window_->OpenFileManager(); });
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { window_->ShowFromTray(); }, MenuItemId(ID_MENU_SHOW_WINDOW));
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { window_->OnQuit(); }, MenuItemId(ID_MENU_QUIT));
  }

 protected:
  wxMenu* CreatePopupMenu() override {
    auto* menu = new wxMenu;
    menu->Append(MenuItemId(ID_MENU_SHOW_WINDOW), FromUtf8(AgentString(IDS_MENU_SHOW_WINDOW, language_)));
    menu->AppendSeparator();
    menu->Append(MenuItemId(ID_MENU_QUIT), FromUtf8(AgentString(IDS_MENU_QUIT, language_)));
    return menu;
  }

 private:
  CCVAgentDlg* window_;
  std::string language_;
};

CCVAgentDlg::CCVAgentDlg(SettingsRecord& settings, AgentDlgOptions options, std::function<void()> ended)
    : CHtmlDialog(nullptr, kAgentTitle, wxSize(320, 460)),
      settings_(settings),
      options_(std::move(options)),
      ended_(std::move(ended)) {
  SetErrorBox([this](const std::string& text) {
    platform::ui::MessageBox(FromUtf8(text), kAgentTitle, wxOK | wxICON_ERROR, this);
  });
  Centre();
  startTakesLong_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    if (!finished_ && logic_.OnStartTakesLong()) ShowButtonLabel("Retrying");
  });
  wxIcon icon = AgentIcon();
  SetIcon(icon);
  AddTrayIcon(icon);

  // This computer's address as others reach the listener.
  std::string host = options_.bindAddress;
  if (host.empty() || host == "0.0.0.0") GetLocalIpAddress(host);
  if (host.empty()) host = "127.0.0.1";
  WriteLog(LOG_EVENT, "LocalIp is %s.", host.c_str());
  localAddress_ = host + ":" + std::to_string(options_.port);

  // The download tickets: a missing or damaged store is an empty one.
  tickets_ = std::make_shared<TicketMap>(FileKey(settings_.ticketKey));
  tickets_->Load(options_.dataDir / "tickets.db");
  tickets_->RemoveExpired();

  server_ = std::make_unique<AgentServer>(
      [this] {
        ControllerOptions controller;
        controller.localBindAddress = options_.bindAddress;
        controller.localPort = options_.port;
        controller.programFolder = options_.programDir.string();
        // The gateway as given, else searched for on the local network.
        controller.upnp.gateway.descriptionUrl = options_.upnpUrl;
        controller.upnp.gateway.allowDiscovery = true;
        controller.upnp.internalPort = options_.port;
        return std::make_unique<CCVMiniMain>(this, &settings_, options_.language, localAddress_,
                                             settings_.upnp, tickets_, controller);
      },
      [this](bool failed, const std::string& error) {
        AccessLogClose();
        CallAfter([this, failed, error] { OnServerStopped(failed, error); });
      });

  // The daily update check only reminds; the balloon shows on this thread.
  AgentMaintenance::Hooks maintenance;
  maintenance.checkForUpdate = [programDir = options_.programDir](const std::function<bool()>& stopping) {
    agentupdate::UpdaterConfig config;
    config.programFolder = programDir;
    config.abortRequested = stopping;
    return agentupdate::CheckForAgentUpdate(config);
  };
  maintenance.remind = [this] {
    CallAfter([this] {
      if (!finished_) Balloon(kAgentTitle, AgentString(IDS_UPDATE_FOUND, options_.language));
    });
  };
  if (options_.maintenanceDay.count() > 0)
    maintenance.waitFor = [day = options_.maintenanceDay](std::chrono::milliseconds interval) {
      return interval * day.count() / agentupdate::UpdateReminder::kDaily.count();
    };
  maintenance_ =
      std::make_unique<AgentMaintenance>(CacheFolderOf(settings_.rootPath), std::move(maintenance));

  // Until the page has loaded the window shows the page's header and state
  // line, drawn by the program. The server starts before the browser is
  // made and loads the page (which takes longer than the start); what it
  // reports meanwhile reaches the page once loaded.
  auto texts = MainPageTexts(options_.language);
  SetCover(new CAgentCover(this, kAgentTitle, texts[settings_.autoLogin ? "stateStarting" : "stateStopped"],
                           settings_.autoLogin, settings_.nodeName + " " + settings_.account));
  if (settings_.autoLogin) ToggleServer();
  pageSource_ = platform::ui::PageSource::Folder(options_.programDir / "Design" / "html", "CVAgent.htm");
  ShowPage(pageSource_);
}

CCVAgentDlg::~CCVAgentDlg() {
  balloon_.reset();
  // Joins the server's worker while the window still exists: whatever the
  // controller posts meanwhile is dropped with the window's pending events.
  server_.reset();
  maintenance_.reset();
  RemoveTrayIcon();
}

void CCVAgentDlg::AddTrayIcon(const wxIcon& icon) {
  // A StatusNotifierItem where a panel shows them; else the XEmbed tray;
  // else none, and closing the window minimises it instead of hiding it.
  const std::string tip = AgentString(IDS_TRAY_TIP, options_.language);
  if (platform::tray::StatusNotifierHostAvailable()) {
    const std::filesystem::path folder = platform::Locations::RuntimeDir() / "Corvane" / "icons";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    wxBitmap bitmap;
    bitmap.CopyFromIcon(icon);
    if (bitmap.SaveFile(FromUtf8((folder / "corvane-agent.png").string()), wxBITMAP_TYPE_PNG)) {
      std::vector<platform::tray::TrayMenuItem> menu = {
          {AgentString(IDS_MENU_SHOW_WINDOW, options_.language), [this] { ShowFromTray(); }},
          {AgentString(IDS_MENU_FILE_MANAGER, options_.language), [this] { OpenFileManager(); }},
          {"", {}},
          {AgentString(IDS_MENU_QUIT, options_.language), [this] { OnQuit(); }},
      };
      item_ = platform::tray::StatusNotifierItem::Create("corvane-agent", folder, "corvane-agent", tip,
                                                         std::move(menu), 1);
    }
    if (item_) {
      WriteLog(LOG_EVENT, "Tray: a StatusNotifierItem.");
      return;
    }
  }
  if (wxTaskBarIcon::IsAvailable()) {
    tray_ = new CAgentTrayIcon(this, options_.language);
    tray_->SetIcon(icon, FromUtf8(tip));
    WriteLog(LOG_EVENT, "Tray: the system tray's icon.");
    return;
  }
  WriteLog(LOG_EVENT, "No system tray: closing the window minimises it.");
}

bool CCVAgentDlg::HasTrayIcon() const { return item_ || tray_; }

void CCVAgentDlg::HideToTray() {
  // Without a tray a hidden window would be out of reach.
  if (!HasTrayIcon()) {
    Iconize(true);
    return;
  }
  Hide();
  CallAfter([this] { ReleaseHiddenPage(); });
}

void CCVAgentDlg::ReleaseHiddenPage() {
  if (finished_ || IsShown() || pageReleased_ || !IsPageLoaded() || callingPage_) return;
  if (!ReleasePage()) return;
  pageReleased_ = true;
  pageCalls_.clear();
  beforeLoad_.clear();
  SetScriptObject(nullptr);
  WriteLog(LOG_EVENT, "Window hidden: its page and browser are let go.");
  // The browser's window goes at the next idle time; what it freed goes back
  // to the system once it has gone.
  wxTheApp->CallAfter([] { malloc_trim(0); });
}

void CCVAgentDlg::RemoveTrayIcon() {
  item_.reset();
  if (!tray_) return;
  tray_->RemoveIcon();
  tray_->Destroy();
  tray_ = nullptr;
}

void CCVAgentDlg::SendAgentMessage(uint32_t message, uintptr_t wParam, std::string_view text) {
  std::string copy(text);
  if (message == WM_AGENT_SERVERSTATE)
    CallAfter([this, wParam, copy] { OnServerState(wParam, copy); });
  else if (message == WM_AGENT_WEBDAVINFO)
    CallAfter([this, copy] { OnWebDavInfo(copy); });
}

bool CCVAgentDlg::ServerRuns() const { return server_->state() != AgentServer::State::Stopped; }

void CCVAgentDlg::OnPageComplete() {
  SetScriptObject(PageScriptObject());
  std::vector<std::pair<std::string, std::vector<std::string>>> early;
  early.swap(beforeLoad_);
  if (pageReleased_) {
    // Shown again: what the page showed when it went.
    pageReleased_ = false;
    std::vector<std::pair<uint64_t, std::pair<std::string, std::vector<std::string>>>> last;
    for (const auto& [name, call] : pageState_) last.push_back({call.first, {name, call.second}});
    std::sort(last.begin(), last.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    early.clear();
    for (auto& entry : last) early.push_back(std::move(entry.second));
  }
  // The server's reports may arrive while these scripts wait for their
  // answers: they wait their turn, after the calls made before the page had
  // loaded, and the "stopped" label goes first so that none is undone by it.
  callingPage_ = true;
  WritePageValues({{"lang", options_.language}});
  CallScript("setTexts", {platform::ui::EncodeValueMap(MainPageTexts(options_.language))});
  if (early.empty()) CallScript("setBtnLabel", {"Login"});
  callingPage_ = false;
  // The main page's own lines first: the settings page is hidden until asked for.
  pageCalls_.insert(pageCalls_.begin(), early.begin(), early.end());
  SetPageInfo(localAddress_);
  RunPageCalls();
  LoadSettingsPage();
  // Hidden to the tray while the page was loading: it goes now.
  if (!IsShown() && HasTrayIcon()) CallAfter([this] { ReleaseHiddenPage(); });
}

void CCVAgentDlg::OnPageClick(const std::string& id) {
  if (OnSettingsClick(id)) return;
  if (id == "BtnConnect" || id == "BtnOpen") {
    ToggleServer();
  } else if (id == "BtnSD") {
    OpenFileManager();
  } else if (id == "BtnMyStorage") {
    OpenFolder(settings_.mappingDirMyStorage);
  } else if (id == "BtnPublicHtml") {
    OpenFolder(settings_.mappingDirPublicHtml);
  } else if (id == "BtnFileManager") {
    OpenAddress(WebSiteAddress(options_.webSiteUrl, settings_.proxy), IDS_WEBSITE_NOT_SET);
  } else if (id == "icon_q") {
    OpenAddress(HelpAddress(options_.helpUrl, settings_.proxy), IDS_HELP_NOT_SET);
  }
}

int CCVAgentDlg::Box(const std::string& text, long style) {
  if (options_.messageBox) return options_.messageBox(text, style);
  const long icon = style & wxYES_NO ? wxICON_QUESTION : wxICON_WARNING;
  return platform::ui::MessageBox(FromUtf8(text), kAgentTitle, style | icon, this) == wxYES ? wxYES : wxOK;
}

void CCVAgentDlg::OpenAddress(const std::string& address, int notSetText) {
  if (address.empty()) {
    WriteLog(LOG_EVENT, "%s", AgentString(notSetText, "en").c_str());
    Box(AgentString(notSetText, options_.language), wxOK);
    return;
  }
  if (options_.openAddress)
    options_.openAddress(address);
  else if (!wxLaunchDefaultBrowser(FromUtf8(address)))
    WriteLog(LOG_EVENT, "The browser did not open %s.", address.c_str());
}

void CCVAgentDlg::OpenFolder(const std::string& folder) {
  std::error_code error;
  if (folder.empty() || !std::filesystem::is_directory(folder, error)) {
    WriteLog(LOG_EVENT, "Shared folder missing: %s", folder.c_str());
    Box(AgentString(IDS_FOLDER_MISSING, options_.language) + folder, wxOK);
    return;
  }
  if (options_.openAddress)
    options_.openAddress(folder);
  else if (!RunProgram(folder))
    WriteLog(LOG_EVENT, "The folder did not open: %s", folder.c_str());
}

void CCVAgentDlg::OnCloseRequest() { HideToTray(); }

void CCVAgentDlg::OnSysCommand(int command) {
  if (finished_) return;
  if (command >= 0x10 && command <= 0x1F) {
    CAboutDlg about(this);
    about.ShowModal();
  } else if (command == kSysCommandClose) {
    OnCloseRequest();
  }
}

void CCVAgentDlg::ShowFromTray() {
  if (finished_) return;
  if (pageReleased_ && !WebView()) ShowPage(pageSource_);
  Show();
  Iconize(false);
  Raise();
}

void CCVAgentDlg::ToggleServer() {
  switch (logic_.ToggleServer(ServerRuns())) {
    case AgentDlgLogic::Toggle::Ignore:
      return;
    case AgentDlgLogic::Toggle::Stop:
      server_->Stop();
      return;
    case AgentDlgLogic::Toggle::StartNow:
      // The run waits out its pause after a dropped link: it ends, and the
      // next one signs in at once.
      WriteLog(LOG_EVENT, "Reconnecting now.");
      server_->Restart();
      return;
    case AgentDlgLogic::Toggle::Start:
      OpenAccessLog(settings_);
      server_->Start();
      return;
  }
}

void CCVAgentDlg::RequestExit() {
  if (finished_) return;
  if (logic_.RequestExit(ServerRuns())) {
    End();
    return;
  }
  server_->Stop();
  Hide();
}

void CCVAgentDlg::OnQuit() {
  if (finished_) return;
  if (!ServerRuns()) {
    End();
    return;
  }
  ShowFromTray();
  int answer = platform::ui::MessageBox(FromUtf8(AgentString(IDS_QUIT_QUESTION, options_.language)),
                                        kAgentTitle, wxYES_NO | wxICON_QUESTION, this);
  if (answer != wxYES) return;
  RemoveTrayIcon();
  // The server may have stopped while the question was shown.
  RequestExit();
}

void CCVAgentDlg::OpenFileManager() {
  ExchangeAccountRecord record{};
  SetRecordText(record.mailAddress, settings_.account);
  SetRecordText(record.password, settings_.password);
  SetRecordText(record.nodeName, settings_.nodeName);
  record.nodeKind = 6;
  // A failed hand-over or shell start is not reported to the user.
  if (!CExchangeAccountInfo::SetExchangeAccountInfo(record)) {
    WriteLog(LOG_EVENT, "Account hand-over failed.");
    return;
  }
  std::string shell =
      settings_.pathSkyfold.empty() ? std::string(kDefaultShellProgram) : settings_.pathSkyfold;
  std::filesystem::path program = options_.programDir / shell;
  if (!RunProgram(program.string(), {"/eai", CExchangeAccountInfo::GetMappingName()}))
    WriteLog(LOG_EVENT, "Shell start failed: %s", program.c_str());
}

void CCVAgentDlg::OnServerState(uintptr_t wParam, const std::string& text) {
  if (finished_) return;
  if (wParam == 0) {
    if (text == "Connect") {  // a new run maps afresh
      mappedHost_.clear();
      mappedPort_ = 0;
    }
    const bool runGoesOn = server_->state() == AgentServer::State::Running;
    if (logic_.OnButtonLabel(text, settings_.autoTasktray, runGoesOn)) HideToTray();
    if (text == "Connect" && logic_.busy()) startTakesLong_.StartOnce(kStartTakesLong);
    ShowButtonLabel(logic_.reconnecting() ? "Reconnect" : text);
    return;
  }
  ShownAddress shown = ShowAddress(text, mappedHost_);
  const OpenableAddresses addresses = MakeOpenableAddresses(
      shown, text, shown.upnp && mappedPort_ ? mappedPort_ : options_.port, settings_.nodeName);
  CallPage("setIPAddress", {addresses.reachable});
  CallPage("DsiplayWebDAVInfo", {addresses.webdav});
  const bool ipv6 = settings_.location == "V6";
  if (ipv6 && !shown.relay.empty()) SetPageInfo(Ipv6PageAddress(shown.relay));
  Balloon(kAgentTitle, ConnectionBalloon(options_.language, addresses.reachable, ipv6, shown.upnp));
}

void CCVAgentDlg::ShowButtonLabel(const std::string& label) {
  if (label != "Reconnect") {
    CallPage("setBtnLabel", {label});
    return;
  }
  // The controller signs in again once its pause is over.
  const std::time_t at =
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + kReconnectPause);
  std::tm local{};
  localtime_r(&at, &local);
  char time[16];
  std::strftime(time, sizeof time, "%H:%M:%S", &local);
  std::string state = MainPageTexts(options_.language)["stateReconnecting"];
  state.replace(state.find("{time}"), 6, time);
  WriteLog(LOG_EVENT, "Relay link lost: reconnecting at %s.", time);
  CallPage("setBtnLabel", {label, state});
}

void CCVAgentDlg::OnWebDavInfo(const std::string& text) {
  if (finished_) return;
  std::string host = MappedHostOf(text);
  if (!host.empty()) {
    mappedHost_ = host;
    mappedPort_ = static_cast<uint16_t>(std::strtoul(text.substr(text.rfind(':') + 1).c_str(), nullptr, 10));
  }
  if (text == "visible") {
    mappedHost_.clear();
    mappedPort_ = 0;
  }
  CallPage("DsiplayWebDAVInfo", {text});
}

void CCVAgentDlg::OnServerStopped(bool failed, const std::string& error) {
  if (finished_) return;
  if (logic_.OnServerStopped()) {
    End();
    return;
  }
  if (failed) {
    // In words on the page; the relay's code is in the log already.
    WriteLog(LOG_EVENT, "Server start failed: %s", error.empty() ? "the local listener" : error.c_str());
    CallPage("setError", {FailedStartText(options_.language, error, options_.port)});
  }
}

void CCVAgentDlg::SetPageInfo(const std::string& address) {
  CallPage("setInfo", {address, settings_.account, settings_.nodeName});
}

void CCVAgentDlg::CallPage(const std::string& name, const std::vector<std::string>& args) {
  static const char* const kStateFunctions[] = {"setBtnLabel", "setIPAddress", "DsiplayWebDAVInfo", "setInfo",
                                                "setError"};
  for (const char* function : kStateFunctions)
    if (name == function) pageState_[name] = {++pageCallCount_, args};
  if (pageReleased_) return;  // kept in pageState_ until the page shows again
  if (!IsPageLoaded()) {
    beforeLoad_.emplace_back(name, args);
    return;
  }
  // A page call waits for its answer in a nested event loop, where the
  // server's next report can arrive: calls made meanwhile wait their turn,
  // since a second script cannot run inside the first (nor inside any other
  // script of the window).
  pageCalls_.emplace_back(name, args);
  AfterScripts([this] { RunPageCalls(); });
}

void CCVAgentDlg::RunPageCalls() {
  if (callingPage_) return;
  callingPage_ = true;
  while (!pageCalls_.empty()) {
    auto [function, arguments] = std::move(pageCalls_.front());
    pageCalls_.pop_front();
    CallScript(function, arguments);
    ReportPage();
  }
  callingPage_ = false;
}

void CCVAgentDlg::ReportPage() {
  if (options_.pageReport.empty()) return;
  std::string text;
  if (!RunPageScript("document.getElementById('mainPage').innerText", &text)) return;
  std::filesystem::path temporary = options_.pageReport.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << text;
  }
  std::error_code ignored;
  std::filesystem::rename(temporary, options_.pageReport, ignored);
}

void CCVAgentDlg::Balloon(const std::string& title, const std::string& text) {
  // One notification, changed for each balloon: a new one replaces the one
  // still shown instead of piling up.
  if (!balloon_) balloon_ = std::make_unique<platform::tray::DesktopNotification>(kAgentTitle);
  const std::string shownTitle = FromUtf8(title).Left(63).utf8_string();
  const std::string shownText = FromUtf8(text).Left(255).utf8_string();
  if (!balloon_->Show(shownTitle, shownText))
    WriteLog(LOG_EVENT, "No notification service: %s", shownText.c_str());
}

void CCVAgentDlg::End() {
  if (finished_) return;
  finished_ = true;
  RemoveTrayIcon();
  // The logon entry follows "StartUp"; a missing master copy is made from
  // the entry the package installs (<prefix>/share/corvane).
  startup::RefreshStartupShortcut(settings_.startUp, options_.programDir.parent_path().parent_path() /
                                                         "share" / "corvane" /
                                                         std::string(startup::kStartupShortcutName));
  WriteLog(LOG_EVENT, "Main window closed.");
  EndDialog(wxID_OK);
  if (ended_) ended_();
}
