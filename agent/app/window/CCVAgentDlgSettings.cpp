// The main window's settings page: filled from the settings record, checked,
// compared and applied through the decisions of agent/app/settings, the two
// folder browsers, and the server's restart after changes it depends on.
#include <wx/dirdlg.h>
#include <wx/utils.h>

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "agent/app/registry/NodeRegistry.h"
#include "agent/app/server/AgentServer.h"
#include "agent/app/texts/AgentStrings.h"
#include "agent/app/window/CCVAgentDlg.h"
#include "agent/server/core/AgentLog.h"
#include "agent/settings/SettingsRecord.h"
#include "platform/fs/Locations.h"
#include "platform/ui/MessageBox.h"

namespace {

wxString FromUtf8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

// A record that was saved but could not be written.

}  // namespace

bool CCVAgentDlg::OnSettingsClick(const std::string& id) {
  static const char* const kIds[] = {"BtnSet", "BtnBack", "BtnReStart", "BtnDirSelectMyStorage",
                                     "BtnDirSelectPublichtml"};
  if (std::find(std::begin(kIds), std::end(kIds), id) == std::end(kIds)) return false;
  // A click that arrives while a page script waits for its answer is taken
  // once that script has returned.
  if (callingPage_) {
    CallAfter([this, id] { OnSettingsClick(id); });
    return true;
  }
  if (id == "BtnSet") {
    if (ReadSettingsPage() && ValidateSettingsPage()) OnBtnSet();
  } else if (id == "BtnBack") {
    OnBtnBack();
  } else if (id == "BtnReStart") {
    OnBtnReStart();
  } else if (id == "BtnDirSelectMyStorage") {
    OnBtnDirSelect(true);
  } else {
    OnBtnDirSelect(false);
  }
  return true;
}

bool CCVAgentDlg::RunScriptInTurn(const std::string& code, std::string* value) {
  if (callingPage_) return false;
  callingPage_ = true;
  const bool ok = RunPageScript(code, value);
  callingPage_ = false;
  RunPageCalls();  // those that came meanwhile
  return ok;
}

int CCVAgentDlg::SettingsBox(int stringId, long style) {
  const std::string text = LoadAgentString(stringId, options_.language);
  if (options_.messageBox) return options_.messageBox(text, style);
  return platform::ui::MessageBox(FromUtf8(text), kAgentTitle,
                                  style | (style & wxYES_NO ? wxICON_QUESTION : wxICON_INFORMATION), this);
}

void CCVAgentDlg::LoadSettingsPage() {
  if (callingPage_) {
    CallAfter([this] { LoadSettingsPage(); });
    return;
  }
  page_ = ::LoadSettingsPage(settings_, page_);
  if (!RunScriptInTurn(WriteSettingsPageScript(ToPageValues(page_)), nullptr))
    WriteLog(LOG_EVENT, "The settings page could not be filled.");
  for (const PageCall& call : LoadSettingsPageCalls(page_)) CallPage(call.name, call.args);
}

bool CCVAgentDlg::ReadSettingsPage() {
  std::string json;
  if (!RunScriptInTurn(ReadSettingsPageScript(), &json)) return false;
  auto values = platform::ui::DecodeValueMap(json);
  if (!values) return false;
  page_ = FromPageValues(*values, page_);
  return true;
}

bool CCVAgentDlg::ValidateSettingsPage() {
  const int refused = ::ValidateSettingsPage(page_, settings_.profilePath.parent_path());
  if (refused == 0) return true;
  SettingsBox(refused, wxOK);
  return false;
}

void CCVAgentDlg::OnBtnSet() {
  if (!registry_)
    registry_ = std::make_unique<NodeRegistryClient>(
        options_.registryUrl.empty() ? CurrentServiceEndpoints().registry : options_.registryUrl);
  SettingsApplyOutcome outcome;
  {
    wxBusyCursor busy;  // the registry's answers are waited for here
    outcome = ApplySettingsPage(settings_, page_, false, SettingsPageServices::Real(*registry_));
  }
  for (int message : outcome.messages) SettingsBox(message, wxOK);
  if (outcome.pageChanged) RunScriptInTurn(WriteSettingsPageScript(ToPageValues(page_)), nullptr);
  for (const PageCall& call : outcome.pageCalls) CallPage(call.name, call.args);
  if (outcome.restart) restart_ = true;
  if (!outcome.changed) {
    // Said, so that a press is never met with silence; after a refusal the
    // refusal was said already.
    if (outcome.messages.empty()) {
      WriteLog(LOG_EVENT, "Settings not saved: nothing was changed.");
      SettingsBox(kNothingChanged, wxOK);
    }
    return;
  }
  if (!settings_.Save()) {
    WriteLog(LOG_EVENT, "Settings save failed: %s", settings_.profilePath.c_str());
    SettingsBox(kSaveFailed, wxOK);
    return;
  }
  SettingsBox(125, wxOK);
  SetPageInfo(localAddress_);
}

void CCVAgentDlg::OnBtnBack() {
  if (!ReadSettingsPage()) return;
  // The comparison works on a copy: the record needs no reloading after it.
  if (!ApplySettingsPage(settings_, page_, true, {}).changed) {
    CallPage("backPage", {});
    return;
  }
  switch (SettingsBox(126, wxYES_NO | wxCANCEL)) {
    case wxYES:
      if (!ValidateSettingsPage()) return;
      OnBtnSet();
      CallPage("backPage", {});
      return;
    case wxNO:
      LoadSettingsPage();
      CallPage("backPage", {});
      return;
    default:
      return;  // stays on the page
  }
}

void CCVAgentDlg::OnBtnReStart() {
  if (restart_ && !logic_.closing()) {
    // A server that does not run reads the new settings when it starts.
    if (ServerRuns()) {
      WriteLog(LOG_EVENT, "Restarting the server for the changed settings.");
      server_->Restart();
    }
    restart_ = false;
  }
  LoadSettingsPage();
  SetPageInfo(localAddress_);
  CallPage("changePage", {"front_page_top"});
}

void CCVAgentDlg::OnBtnDirSelect(bool storage) {
  const std::string& setting = storage ? settings_.mappingDirMyStorage : settings_.mappingDirPublicHtml;
  std::string& chosen = storage ? page_.myStoragePath : page_.publicHtmlPath;
  const std::string title = LoadAgentString(storage ? 123 : 124, options_.language);
  std::string folder;
  if (options_.chooseFolder) {
    folder = options_.chooseFolder(title, chosen);
  } else {
    // It opens at the current folder, or the nearest one of its parents that
    // exists (never at the chooser's list of recent files).
    std::filesystem::path start(chosen);
    std::error_code error;
    while (!start.empty() && start != start.root_path() && !std::filesystem::is_directory(start, error))
      start = start.parent_path();
    if (start.empty()) start = platform::Locations::Home();
    wxDirDialog dialog(this, FromUtf8(title), FromUtf8(start.string()),
                       wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (dialog.ShowModal() == wxID_OK) folder = dialog.GetPath().utf8_string();
  }
  chosen = folder.empty() ? setting : folder;
  CallPage(storage ? "setMyStoragePath" : "setPublicHtmlPath", {chosen});
}
