/*
 * Supplies the texts and addresses the agent's window shows, and decides what its server button
 * and its exit do. The text and address functions keep no state: they work from constant tables
 * and their arguments, and most take the language as a code such as "ja". AgentDlgLogic is a set
 * of flags fed by events: ToggleServer takes a press, OnButtonLabel the labels that mark the
 * progress of a connection, and OnServerStopped the end of a run. RequestExit sets closing_, which
 * OnServerStopped hands back so that the exit can be finished once the server is down.
 */
#include "agent/app/window/AgentDlgLogic.h"

#include <cctype>
#include <map>
#include <utility>

#include "common/Utils.h"

namespace {

struct Texts {
  const char* en;
  const char* ja;
};

// The map is a function-local static, so it is built on the first call and is ready even for a
// caller that runs during static initialisation.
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
  // The key is the name under which MainPageTexts hands the text out; two rows with one key would
  // leave only the later one. Every row needs all four texts: a missing last one would be a null
  // pointer, which must not be assigned to a std::string.
  const char* key;
  const char* en;
  const char* ja;
  const char* zhCn;
  const char* zhHk;
};

// Words in braces are placeholders and must stay unchanged in each translation. FailedStartText
// fills {port}; {time} leaves MainPageTexts as it stands. The "errorRelay" texts end with their
// separator because the reason is appended directly.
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
    // The settings page.
    {"setAccount", "Account", "アカウント", "账户", "帳戶"},
    {"setMail", "E-mail address", "メールアドレス", "电子邮件地址", "電子郵件地址"},
    {"setPassword", "Password", "パスワード", "密码", "密碼"},
    {"setNodeName", "Node name", "ノード名", "节点名称", "節點名稱"},
    {"setRegion", "Region", "地域", "地区", "地區"},
    {"regionJP", "Japan", "日本", "日本", "日本"},
    {"regionUS", "United States", "アメリカ", "美国", "美國"},
    {"regionEU", "Europe", "ヨーロッパ", "欧洲", "歐洲"},
    {"regionAS", "Asia", "アジア", "亚洲", "亞洲"},
    {"setIpv6", "Reach this computer over IPv6", "IPv6 でこのコンピューターに接続する", "通过 IPv6 访问本机",
     "透過 IPv6 存取本機"},
    {"setFolders", "Folders", "フォルダ", "文件夹", "資料夾"},
    {"setChoose", "Choose…", "選択…", "选择…", "選擇…"},
    {"chooseMyStorage", "Choose MyStorage folder", "MyStorage フォルダの選択", "选择 MyStorage 文件夹",
     "選擇 MyStorage 資料夾"},
    {"choosePublicHtml", "Choose public_html folder", "public_html フォルダの選択", "选择 public_html 文件夹",
     "選擇 public_html 資料夾"},
    {"setSharing", "Sharing", "共有", "共享", "共用"},
    {"setPublish", "Publish public_html", "public_html を公開する", "公开 public_html", "公開 public_html"},
    {"setShareDisk", "Use it as a shared disk", "共有ディスクとして使う", "用作共享磁盘", "用作共用磁碟"},
    {"setShareId", "Shared disk ID", "共有ディスクの ID", "共享磁盘 ID", "共用磁碟 ID"},
    {"setSharePassword", "Shared disk password", "共有ディスクのパスワード", "共享磁盘密码", "共用磁碟密碼"},
    {"setDisclosure", "Limited disclosure with its own login", "専用ログインで限定公開する",
     "以专用登录限定公开", "以專用登入限定公開"},
    {"setLoginId", "Login ID", "ログイン ID", "登录 ID", "登入 ID"},
    {"setLoginPassword", "Login password", "ログインパスワード", "登录密码", "登入密碼"},
    {"setSearch", "Desktop search", "デスクトップ検索", "桌面搜索", "桌面搜尋"},
    {"searchNone", "None", "使用しない", "不使用", "不使用"},
    {"setResults", "Results per page", "1 ページの件数", "每页结果数", "每頁結果數"},
    {"setStart", "Start and logging", "起動とログ", "启动与日志", "啟動與記錄"},
    {"setStartUp", "Start when I log in", "ログイン時に起動する", "登录时启动", "登入時啟動"},
    {"setAutoLogin", "Connect at start", "起動時に接続する", "启动时连接", "啟動時連線"},
    {"setAutoTray", "Hide to the tray once connected", "接続したらトレイに隠す", "连接后隐藏到托盘",
     "連線後隱藏到系統匣"},
    {"setUpnp", "Open the port through UPnP", "UPnP でポートを開く", "通过 UPnP 打开端口",
     "透過 UPnP 開啟連接埠"},
    {"setAccessLog", "Keep an access log", "アクセスログを記録する", "记录访问日志", "記錄存取日誌"},
    {"setBack", "Back", "戻る", "返回", "返回"},
    {"setSave", "Save", "保存", "保存", "儲存"},
    {"setRestart", "Restart the server with these settings", "この設定でサーバーを再起動",
     "用这些设置重新启动服务器", "以這些設定重新啟動伺服器"},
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
  // A language other than the three codes compared here gets English, so an unknown or empty code
  // still yields a full set of texts.
  for (const PageText& t : kPageTexts)
    texts[t.key] = language == "ja"      ? t.ja
                   : language == "zh-cn" ? t.zhCn
                   : language == "zh-hk" ? t.zhHk
                                         : t.en;
  return texts;
}

// Only "ja" selects Japanese; the Chinese codes get English here, unlike in MainPageTexts. An
// unknown id gives an empty string.
std::string AgentString(int id, const std::string& language) {
  auto found = Table().find(id);
  if (found == Table().end()) return "";
  return language == "ja" ? found->second.ja : found->second.en;
}

// Takes the host out of "none@host:port". Any other prefix means there is no mapped host and gives
// an empty string, which ShowAddress reads as no UPnP.
std::string MappedHostOf(const std::string& webDavInfo) {
  const std::string prefix = "none@";
  if (webDavInfo.compare(0, prefix.size(), prefix) != 0) return "";
  std::string address = webDavInfo.substr(prefix.size());
  // The last colon is the one before the port, so colons inside the host survive. Without a colon
  // rfind gives npos and the whole address is kept.
  return address.substr(0, address.rfind(':'));
}

// Splits "host/relay" at the first slash. With the text "a/b" and the mapped host "a" the result
// is relay "b", upnp true and the text "a(UPnP)/b"; with another mapped host the text stays "a/b".
// Text without a slash is passed through, with no relay and no UPnP mark even if it equals the
// mapped host.
ShownAddress ShowAddress(const std::string& text, const std::string& mappedHost) {
  ShownAddress shown;
  size_t slash = text.find('/');
  if (slash == std::string::npos) {
    shown.text = text;
    return shown;
  }
  std::string host = text.substr(0, slash);
  shown.relay = text.substr(slash + 1);
  // The empty check matters: text that starts with a slash has an empty host, which would
  // otherwise equal an absent mapped host.
  shown.upnp = !mappedHost.empty() && host == mappedHost;
  shown.text = shown.upnp ? host + "(UPnP)/" + shown.relay : text;
  return shown;
}

// rawText must be the text as it was before ShowAddress, since shown.text may carry "(UPnP)"
// inside the host part. Only the relay and the UPnP flag are taken from `shown`.
OpenableAddresses MakeOpenableAddresses(const ShownAddress& shown, const std::string& rawText, uint16_t port,
                                        const std::string& nodeName) {
  std::string node;
  // The node name becomes one path segment, so a slash or a space in it must not stay as it is.
  // The characters accepted here are the ones a URL may carry unescaped. The parameter is unsigned
  // char because isalnum is undefined for negative values, which UTF-8 bytes can be in a plain
  // char.
  Utils::PercentEncodeAppend(nodeName, node, [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
  });
  const std::string host = rawText.substr(0, rawText.find('/'));
  const std::string local = "http://" + host + ":" + std::to_string(port) + "/" + node + "/";
  OpenableAddresses addresses;
  // The UPnP mark follows the address after a space and the relay's address goes on a second line,
  // so `reachable` is text to show, not always a single address. `webdav` is built from `local`
  // and stays free of both.
  addresses.reachable = local + (shown.upnp ? " (UPnP)" : "");
  if (!shown.relay.empty()) addresses.reachable += "\nhttp://" + shown.relay + ":8080/" + node + "/";
  addresses.webdav = local + "MyStorage/";
  return addresses;
}

namespace {

struct FailureWords {
  const char* error;  // what the controller left
  const char* en;
  const char* ja;
};

// The first column is compared with the whole error text, so it must match character for
// character, including the full stop that some entries have and others lack.
const FailureWords kFailureWords[] = {
    {"通信エラーが発生しました。", "a network error kept it from reaching the relay service",
     "通信エラーのためリレーサービスに接続できませんでした"},
    {"同一アカウントが使用されています。", "the relay account is in use on another computer",
     "リレーのアカウントが別のコンピューターで使用されています"},
    {"アカウント、またはパスワードが違います", "the relay service refused the account or its password",
     "リレーサービスがアカウントまたはパスワードを受け付けませんでした"},
    {"VN_ERROR_BROKER_URI", "the relay broker's address is not valid",
     "リレーブローカーのアドレスが正しくありません"},
    {"VN_ERROR_MAINTENANCE", "the relay service is under maintenance", "リレーサービスはメンテナンス中です"},
    {"VN_ERROR_SSL_HANDSHAKE", "the secure connection to the relay failed",
     "リレーとの暗号化接続に失敗しました"},
    {"VN_ERROR_SRV_CRT", "the relay's certificate could not be verified",
     "リレーの証明書を確認できませんでした"},
    {"VN_ERROR_UNKNOWN_CA", "the relay's certificate could not be verified",
     "リレーの証明書を確認できませんでした"},
    {"VN_ERROR_PROXY_SETTING", "the proxy settings do not work", "プロキシの設定が正しくありません"},
    {"VN_ERROR_PROXY_AUTH", "the proxy refused its account", "プロキシが認証を受け付けませんでした"},
    {"VN_ERROR_TIMEOUT", "the relay service did not answer in time",
     "リレーサービスが時間内に応答しませんでした"},
    {"VN_ERROR_VN_VERSION", "the relay service does not accept this version",
     "リレーサービスがこのバージョンを受け付けません"},
};

}  // namespace

// An empty error means the server itself did not start, and the text names the port. Any other
// error is taken as a failed relay sign-in and put into words through kFailureWords.
std::string FailedStartText(const std::string& language, const std::string& error, uint16_t port) {
  auto texts = MainPageTexts(language);
  if (error.empty()) {
    std::string text = texts["errorPort"];
    // The 6 is the length of "{port}". A translation without the placeholder would make find
    // return npos and replace throw std::out_of_range.
    text.replace(text.find("{port}"), 6, std::to_string(port));
    return text;
  }
  const bool ja = language == "ja";
  // These general words stand when no entry matches, so the raw error code is not shown to the
  // user.
  std::string words =
      ja ? "リレーサービスがサインインを受け付けませんでした" : "the relay service refused the sign-in";
  for (const FailureWords& w : kFailureWords)
    if (error == w.error) words = ja ? w.ja : w.en;
  return texts["errorRelay"] + words + (ja ? "。cvagent.log をご覧ください。" : ". See cvagent.log.");
}

// IPv6 routing takes precedence: with both flags set, UPnP is not mentioned. The English IPv6 text
// is empty, so in English that case adds nothing.
std::string ConnectionBalloon(const std::string& language, const std::string& shown, bool ipv6, bool upnp) {
  std::string text = AgentString(IDS_CONNECTED, language) + shown;
  if (ipv6)
    text += AgentString(IDS_IPV6_ROUTING, language);
  else if (upnp)
    text += AgentString(IDS_UPNP_ENABLED, language);
  return text;
}

// The brackets keep the colons of an IPv6 address apart from the one before the port.
std::string Ipv6PageAddress(const std::string& relay) { return "[" + relay + "]:8080"; }

// A configured address is returned as it is and wins over the service host. An empty result means
// that neither is set.
std::string WebSiteAddress(const std::string& configured, const std::string& serviceHost) {
  if (!configured.empty()) return configured;
  return serviceHost.empty() ? "" : "https://" + serviceHost + "/";
}

std::string HelpAddress(const std::string& configured, const std::string& serviceHost) {
  if (!configured.empty()) return configured;
  return serviceHost.empty() ? "" : "https://" + serviceHost + "/help/agent/";
}

// Turns a press into the action the caller must carry out and sets the flags for it at once, so
// that a second press before the next event is ignored.
AgentDlgLogic::Toggle AgentDlgLogic::ToggleServer(bool serverRuns) {
  if (closing_) return Toggle::Ignore;
  // During the pause before a reconnect a press means "now", whatever serverRuns says. The flags
  // become those of a start in progress.
  if (reconnecting_) {
    reconnecting_ = false;
    busy_ = starting_ = true;
    stoppable_ = false;
    return Toggle::StartNow;
  }
  // While busy, a press counts only for a start that OnStartTakesLong has made stoppable. A stop
  // under way has starting_ false and cannot be pressed again.
  if (busy_ && !(starting_ && stoppable_)) return Toggle::Ignore;
  busy_ = true;
  starting_ = !serverRuns;
  stoppable_ = false;
  return serverRuns ? Toggle::Stop : Toggle::Start;
}

// The label names what the button would do next, so it tells the state: "Logout" means connected,
// "Login" not connected, "Connect" a sign-in under way. True is returned only for "Logout" with
// autoTasktray set; unknown labels change nothing.
bool AgentDlgLogic::OnButtonLabel(const std::string& label, bool autoTasktray, bool runGoesOn) {
  if (label == "Connect") {
    // Also the controller's own next sign-in after the pause.
    reconnecting_ = serving_ = false;
    // If a press has already set busy_, its flags are kept, so a start that has become stoppable
    // stays so.
    if (!busy_) busy_ = starting_ = true;
    return false;
  }
  if (label == "Login") {
    // serving_ must be read before it is cleared below. A connection lost while the run goes on
    // leads to the reconnect pause; a sign-in that never got as far as serving does not, and keeps
    // busy_ until OnServerStopped. A second "Login" in a row ends the pause state, since serving_
    // is false by then.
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

// Lets a slow start be broken off by a press. It returns false if the start has meanwhile
// finished, is being stopped, or the agent is closing, so a late call does no harm.
bool AgentDlgLogic::OnStartTakesLong() {
  if (!busy_ || !starting_ || closing_) return false;
  stoppable_ = true;
  return true;
}

// True means the caller can exit at once. Otherwise the exit waits for OnServerStopped, and from
// here on ToggleServer ignores presses, so the server cannot be started again in between.
bool AgentDlgLogic::RequestExit(bool serverRuns) {
  if (!serverRuns) return true;
  closing_ = true;
  return false;
}

// Clears everything except closing_, whatever way the run ended. True tells the caller to finish
// the exit that RequestExit put off.
bool AgentDlgLogic::OnServerStopped() {
  busy_ = starting_ = stoppable_ = serving_ = reconnecting_ = false;
  return closing_;
}
