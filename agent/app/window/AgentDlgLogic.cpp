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
      {IDS_WEBSITE_NOT_SET,
       {"The address of the web site is not set.", "Web サイトのアドレスが設定されていません。"}},
      {IDS_HELP_NOT_SET,
       {"The address of the help page is not set.", "ヘルプページのアドレスが設定されていません。"}},
      {IDS_MENU_SHOW_WINDOW, {"Open the window", "管理画面"}},
      {IDS_MENU_QUIT, {"Quit", "アプリの終了"}},
      {IDS_MENU_FILE_MANAGER, {"File manager", "ファイル管理"}},
      {IDS_FOLDER_MISSING, {"This folder does not exist:\n", "このフォルダは存在しません：\n"}},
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
    {"stateReconnecting", "Connection lost: reconnecting at {time}",
     "接続が切れました：{time} に再接続します", "连接已断开：将于 {time} 重新连接",
     "連線已中斷：將於 {time} 重新連線"},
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

std::string WebSiteAddress(const std::string& configured, const std::string& serviceHost) {
  if (!configured.empty()) return configured;
  return serviceHost.empty() ? "" : "https://" + serviceHost + "/";
}

std::string HelpAddress(const std::string& configured, const std::string& serviceHost) {
  if (!configured.empty()) return configured;
  return serviceHost.empty() ? "" : "https://" + serviceHost + "/help/agent/";
}

AgentDlgLogic::Toggle AgentDlgLogic::ToggleServer(bool serverRuns) {
  if (closing_) return Toggle::Ignore;
  if (reconnecting_) {
    reconnecting_ = false;
    busy_ = starting_ = true;
    stoppable_ = false;
    return Toggle::StartNow;
  }
  if (busy_ && !(starting_ && stoppable_)) return Toggle::Ignore;
  busy_ = true;
  starting_ = !serverRuns;
  stoppable_ = false;
  return serverRuns ? Toggle::Stop : Toggle::Start;
}

bool AgentDlgLogic::OnButtonLabel(const std::string& label, bool autoTasktray, bool runGoesOn) {
  if (label == "Connect") {
    // Also the controller's own next sign-in after the pause.
    reconnecting_ = serving_ = false;
    if (!busy_) busy_ = starting_ = true;
    return false;
  }
  if (label == "Login") {
    reconnecting_ = serving_ && runGoesOn;
    if (reconnecting_) busy_ = starting_ = stoppable_ = false;
    serving_ = false;
    return false;
  }
  if (label != "Logout") return false;
  busy_ = starting_ = stoppable_ = false;
  serving_ = true;
  return autoTasktray;
}

bool AgentDlgLogic::OnStartTakesLong() {
  if (!busy_ || !starting_ || closing_) return false;
  stoppable_ = true;
  return true;
}

bool AgentDlgLogic::RequestExit(bool serverRuns) {
  if (!serverRuns) return true;
  closing_ = true;
  return false;
}

bool AgentDlgLogic::OnServerStopped() {
  busy_ = starting_ = stoppable_ = serving_ = reconnecting_ = false;
  return closing_;
}
