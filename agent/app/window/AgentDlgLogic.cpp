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

// The page's texts: English, Japanese, Chinese (simplified, traditional).
struct PageText {
  const char* key;
  const char* en;
  const char* ja;
  const char* zhCn;
  const char* zhHk;
};

const PageText kPageTexts[] = {
    {"stateStopped", "Stopped", "停止中", "已停止", "已停止"},
    {"stateStarting", "Starting…", "起動中…", "正在启动…", "正在啟動…"},
    {"stateServing", "Serving", "稼働中", "运行中", "運行中"},
    {"stateStopping", "Stopping…", "停止処理中…", "正在停止…", "正在停止…"},
    {"stateError", "Not serving", "停止しています", "未运行", "未運行"},
    {"btnStart", "Start server", "サーバーを開始", "启动服务器", "啟動伺服器"},
    {"btnStop", "Stop server", "サーバーを停止", "停止服务器", "停止伺服器"},
    {"thisComputer", "This computer", "このコンピューター", "本机", "本機"},
    {"reachableAt", "Reachable at", "接続アドレス", "访问地址", "訪問地址"},
    {"webdav", "WebDAV", "WebDAV", "WebDAV", "WebDAV"},
    {"myStorage", "My storage", "マイストレージ", "我的存储", "我的儲存"},
    {"publicFolder", "Public folder", "公開フォルダー", "公开文件夹", "公開資料夾"},
    {"fileManager", "File manager", "ファイル管理", "文件管理器", "檔案管理員"},
    {"webSite", "Web site", "Webサイト", "网站", "網站"},
    {"settings", "Settings…", "設定…", "设置…", "設定…"},
    {"help", "Help", "ヘルプ", "帮助", "說明"},
    {"errorPort", "The server could not start (is port {port} in use?). See cvagent.log.",
     "サーバーを開始できませんでした（ポート {port} は使用中ですか？）。cvagent.log をご覧ください。",
     "服务器无法启动（端口 {port} 是否已被占用？）。请查看 cvagent.log。",
     "伺服器無法啟動（連接埠 {port} 是否已被佔用？）。請查看 cvagent.log。"},
    {"errorRelay", "The relay sign-in failed: ", "リレーへのサインインに失敗しました: ", "中继登录失败：",
     "中繼登入失敗："},
};

}  // namespace

std::map<std::string, std::string> MainPageTexts(const std::string& language) {
  std::map<std::string, std::string> texts;
  for (const PageText& t : kPageTexts)
    texts[t.key] = language == "ja"      ? t.ja
                   : language == "zh-cn" ? t.zhCn
                   : language == "zh-hk" ? t.zhHk
                                         : t.en;
  return texts;
}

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
