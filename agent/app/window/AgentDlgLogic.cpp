#include "agent/app/window/AgentDlgLogic.h"

#include <map>
#include <utility>

namespace {

struct Texts {
  const char* en;
  const char* ja;
};

const std::map<int, Texts>& Table() {
  static const std::map<int, Texts> table = {
      {IDS_TRAY_TIP, {"Corvane@Agent", "Corvane@Agent"}},
      {IDS_CONNECTED, {"Successfully connected.\nConnection Address:", "接続完了\n接続アドレス："}},
      {IDS_UPDATE_FOUND,
       {"Updates are available. Please restart application.",
        "アップデートが検出されました。アプリを再起動して下さい。"}},
      {IDS_UPNP_ENABLED, {"\nUPnP functionality is enabled", "\nUPnP機能を使用できます。"}},
      {IDS_QUIT_QUESTION, {"Do you want to quit?", "終了してもいいですか？"}},
      {IDS_IPV6_ROUTING, {"", "\n※ IPv6でルーティング中！"}},
  };
  return table;
}

}  // namespace

std::string AgentString(int id, const std::string& language) {
  auto found = Table().find(id);
  if (found == Table().end()) return "";
  return language == "ja" ? found->second.ja : found->second.en;
}

std::string MappedHostOf(const std::string& webDavInfo) {
  const std::string prefix = "none@";
  if (webDavInfo.compare(0, prefix.size(), prefix) != 0) return "";
  std::string address = webDavInfo.substr(prefix.size());
  return address.substr(0, address.rfind(':'));
}

ShownAddress ShowAddress(const std::string& text, const std::string& mappedHost) {
  ShownAddress shown;
  size_t slash = text.find('/');
  if (slash == std::string::npos) {
    shown.text = text;
    return shown;
  }
  std::string host = text.substr(0, slash);
  shown.relay = text.substr(slash + 1);
  shown.upnp = !mappedHost.empty() && host == mappedHost;
  shown.text = shown.upnp ? host + "(UPnP)/" + shown.relay : text;
  return shown;
}

std::string ConnectionBalloon(const std::string& language, const std::string& shown, bool ipv6, bool upnp) {
  std::string text = AgentString(IDS_CONNECTED, language) + shown;
  if (ipv6)
    text += AgentString(IDS_IPV6_ROUTING, language);
  else if (upnp)
    text += AgentString(IDS_UPNP_ENABLED, language);
  return text;
}

std::string Ipv6PageAddress(const std::string& relay) { return "[" + relay + "]:8080"; }

AgentDlgLogic::Toggle AgentDlgLogic::ToggleServer(bool serverRuns) {
  if (busy_ || closing_) return Toggle::Ignore;
  busy_ = true;
  return serverRuns ? Toggle::Stop : Toggle::Start;
}

bool AgentDlgLogic::OnButtonLabel(const std::string& label, bool autoTasktray) {
  if (label != "Logout") return false;
  busy_ = false;
  return autoTasktray;
}

bool AgentDlgLogic::RequestExit(bool serverRuns) {
  if (!serverRuns) return true;
  closing_ = true;
  return false;
}

bool AgentDlgLogic::OnServerStopped() {
  busy_ = false;
  return closing_;
}
