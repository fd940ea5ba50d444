// The decisions of the main window's settings page, without a window: how the
// page is filled from the settings record, checked, compared with the record
// and applied. Account changes (password, node name, region) go to the node
// registry first and are taken over only when the registry confirms them;
// changes the running server depends on ask for a restart.
//
// What CCVAgentDlg calls (its page functions and message boxes are its own):
//   LoadSettingsPage:   page_ = LoadSettingsPage(settings, page_); run
//                       WriteSettingsPageScript(ToPageValues(page_)); then call
//                       each of LoadSettingsPageCalls(page_) through CHtmlScript.
//   reading the page:   page_ = FromPageValues(decoded ReadSettingsPageScript(), page_)
//                       (the chosen folders stay those the window keeps in page_).
//   ValidateSettingsPage: int m = ValidateSettingsPage(page_, profile folder);
//                       m != 0: show LoadAgentString(m) (agent/app/texts) (OK), false.
//   ApplySettingsPage(compare only): ApplySettingsPage(settings, page_, true, services).changed
//                       (works on a copy: the record, the restart request and
//                       the logon entry stay as they are).
//   ApplySettingsPage(applying): auto r = ApplySettingsPage(settings, page_, false, services);
//                       show each of r.messages (OK); r.pageChanged: write
//                       ToPageValues(page_) again; call r.pageCalls; r.restart:
//                       set the restart request; r.changed: string 125 and
//                       settings.Save().
//   OnBtnDirSelect...:  wxDirDialog with string 123 / 124, start folder
//                       page_.myStoragePath / page_.publicHtmlPath; the chosen
//                       folder goes into page_ and to "setMyStoragePath" /
//                       "setPublicHtmlPath"; a cancelled dialog puts the setting back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "agent/app/registry/NodeRegistry.h"
#include "agent/settings/SettingsRecord.h"
#include "platform/ui/HtmlBridge.h"

// The settings page's values, by element id of the main window's page; the
// two chosen folders are kept by the window and shown through page functions.
struct SettingsPageValues {
  std::string cvAccount;        // "cv_account"
  std::string cvPassword;       // "cv_password"
  std::string cvNodename;       // "cv_nodename"
  bool checkIpv6 = false;       // "checkipv6"
  std::string locatMenu;        // "locat_Menu"
  bool publicAccess = false;    // "public_access"
  bool useShareDisk = false;    // "use_ShareDisk"
  std::string accessId;         // "access_id"
  std::string accessPassword;   // "access_password"
  bool autoLogin = false;       // "auto_login"
  bool autoTasktray = false;    // "auto_tasktray"
  int useDsktops = 0;           // "use_dsktops": 0 none, 1 Google Desktop, 2 the system's index
  bool isStartup = false;       // "is_startup"
  bool isAccesslog = false;     // "is_accesslog"
  bool isUpnp = false;          // "is_upnp"
  int gdsRespItemNum = 0;       // "gdsrespitemnum": 0 = 15, 1 = 30, 2 = 60 hits
  bool snsAccess = false;       // "sns_access"
  std::string pubulicAccount;   // "pubulic_account"
  std::string publicPassword;   // "public_password"
  std::string myStoragePath;    // the chosen storage folder
  std::string publicHtmlPath;   // the chosen public folder

  bool operator==(const SettingsPageValues&) const = default;
};

// The element ids above, and their values as the page holds them: flags
// "1" / "0", radio and menu choices as decimal indices, texts as they are.
const std::vector<std::string>& SettingsPageIds();
platform::ui::ValueMap ToPageValues(const SettingsPageValues& page);
// Missing ids keep the value of `kept`, as do the chosen folders.
SettingsPageValues FromPageValues(const platform::ui::ValueMap& values, const SettingsPageValues& kept);

// The scripts that read and write those values on the page by each
// element's kind: check boxes by their checked state, "use_dsktops" by the
// selected option's value (the stored engine value), "gdsrespitemnum" by the position of the checked radio
// button of its group, the rest (and "locat_Menu", the selected option's
// value) by value. The read script's value is a JSON object of texts
// (platform::ui::DecodeValueMap).
std::string ReadSettingsPageScript();
std::string WriteSettingsPageScript(const platform::ui::ValueMap& values);

struct PageCall {
  std::string name;
  std::vector<std::string> args;
  bool operator==(const PageCall&) const = default;
};

// The page as the record says; a hit count other than 15, 30 or 60 keeps
// the radio choice of `current`.
SettingsPageValues LoadSettingsPage(const SettingsRecord& record, const SettingsPageValues& current = {});
// The page functions to call once the values are on the page, in order.
std::vector<PageCall> LoadSettingsPageCalls(const SettingsPageValues& page);

// 0 when the page may be applied; otherwise the string to show: 130 for a
// shared-disk id or password that is empty or not printable ASCII, 140 for
// a public folder that is or contains the agent's configuration folder.
int ValidateSettingsPage(const SettingsPageValues& page, const std::filesystem::path& configFolder);
bool IsPrintableAscii(const std::string& text);

// What applying needs beyond the record: the registry and the desktop.
struct SettingsPageServices {
  NodeRegistryClient* registry = nullptr;
  std::function<bool()> googleDesktopInstalled;
  // The registration id of the agent at Google Desktop; 0 when it failed.
  std::function<int32_t()> registerGoogleDesktop;
  std::function<void()> unregisterGoogleDesktop;
  std::function<bool()> desktopSearchAvailable;
  // Makes (true) or removes (false) the agent's logon entry.
  std::function<void(bool)> setStartupEntry;

  // The agent's own: the system's index, the logon entry of common/startup.
  static SettingsPageServices Real(NodeRegistryClient& registry);
};

struct SettingsApplyOutcome {
  bool changed = false;             // at least one setting differed from the record
  bool restart = false;             // a change the running server depends on was taken over
  std::vector<int> messages;        // strings to show with an OK button, in order
  bool pageChanged = false;         // values were put back: send the page values again
  std::vector<PageCall> pageCalls;  // page functions to call afterwards
};

// Goes through every setting in the page's order. `compareOnly` works on a
// copy of the record, asks no registry, touches no file and shows nothing:
// only `changed` (and what `restart` would be) count. Applying changes the
// record (the caller saves it) and may put page values back (`page`).
SettingsApplyOutcome ApplySettingsPage(SettingsRecord& record, SettingsPageValues& page, bool compareOnly,
                                       const SettingsPageServices& services);
