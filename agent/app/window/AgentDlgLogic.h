// What the agent's main window decides without a window: its texts, the
// address and balloon it shows for a server that became reachable, and when
// a connect click starts or stops the server, when the window hides, and
// when it ends.
#pragma once

#include <map>
#include <string>

// The window's texts by string id, in the interface language ("ja", else
// English). Ids without a text in that language give "".
std::string AgentString(int id, const std::string& language);

// The main page's own texts by the page's key ("stateServing", "btnStart",
// ...), in the interface language: "ja", "zh-cn", "zh-hk", else English.
// "errorPort" holds "{port}" for the port number.
std::map<std::string, std::string> MainPageTexts(const std::string& language);

// String ids.
inline constexpr int IDS_TRAY_TIP = 116;
inline constexpr int IDS_CONNECTED = 127;
inline constexpr int IDS_UPDATE_FOUND = 128;
inline constexpr int IDS_UPNP_ENABLED = 131;
inline constexpr int IDS_QUIT_QUESTION = 132;
inline constexpr int IDS_IPV6_ROUTING = 134;
// The window's own additions.
inline constexpr int IDS_WEBSITE_NOT_SET = 150;
inline constexpr int IDS_HELP_NOT_SET = 151;
inline constexpr int IDS_FOLDER_MISSING = 152;  // followed by the folder

// The address a page button opens: the configured one, else made from the
// service host (the "Proxy" setting); empty when neither is set, so that no
// address is ever made of an empty value.
std::string WebSiteAddress(const std::string& configured, const std::string& serviceHost);
std::string HelpAddress(const std::string& configured, const std::string& serviceHost);

// The tray menu's commands and texts.
inline constexpr int ID_MENU_SHOW_WINDOW = 32779;
inline constexpr int ID_MENU_QUIT = 32773;
inline constexpr int IDS_MENU_SHOW_WINDOW = 153;
inline constexpr int IDS_MENU_QUIT = 154;
inline constexpr int IDS_MENU_FILE_MANAGER = 155;
// wx takes menu ids below 0x7fff only: a command's id in the menu.
constexpr int MenuItemId(int command) { return command - 0x7000; }

inline constexpr const char* kAgentTitle = "Corvane@Agent";

// The host of the UPnP mapping in the controller's report "none@HOST:PORT";
// empty for any other report ("visible" after the mapping was removed).
std::string MappedHostOf(const std::string& webDavInfo);

// The address text "A/B" of a reachable server (A: the controller's address
// without its port, B: the relay address) as the page shows it. UPnP is in
// use when the controller reported a mapping for this run and A is that
// mapping's host; then the text is "A(UPnP)/B". A text without "/" is shown
// as it is.
struct ShownAddress {
  std::string text;
  bool upnp = false;
  std::string relay;  // B; empty without "/"
};
ShownAddress ShowAddress(const std::string& text, const std::string& mappedHost);

// What "Reachable at" and "WebDAV" show for a reachable server: addresses a
// person can open in a browser or give a WebDAV client. `port` is the local
// listener's, or the external port of this run's UPnP mapping; the relay
// address B is reached on its port 8080.
struct OpenableAddresses {
  std::string reachable;  // one address a line; the mapped one marked "(UPnP)"
  std::string webdav;     // the storage folder as a WebDAV address
};
OpenableAddresses MakeOpenableAddresses(const ShownAddress& shown, const std::string& rawText, uint16_t port,
                                        const std::string& nodeName);

// A start that failed, in words: the relay's sign-in error (the text the
// controller left, a relay error name or one of its own texts) said plainly;
// empty error: the local server could not listen on `port`.
std::string FailedStartText(const std::string& language, const std::string& error, uint16_t port);

// The balloon after the server became reachable.
std::string ConnectionBalloon(const std::string& language, const std::string& shown, bool ipv6, bool upnp);

// The page's address for the IPv6 location: "[B]:8080".
std::string Ipv6PageAddress(const std::string& relay);

// The window's side of the server's start and stop: "busy" from a connect
// click until the server is reachable or has stopped (quick clicks meanwhile
// are ignored; once a start has taken long, a click stops its sign-in
// attempts), "closing" once the agent is to end when the server stops, and
// the pause after the relay link dropped (the run goes on: a click then
// starts again at once).
class AgentDlgLogic {
 public:
  enum class Toggle { Ignore, Start, Stop, StartNow };
  // A connect click, or the settings page's restart.
  Toggle ToggleServer(bool serverRuns);
  // The controller's button label; true when the window hides to the tray
  // ("Logout": the server is reachable, and "AutoTasktray" is on).
  // `runGoesOn`: the run was not asked to end (a "Login" after serving is
  // then the pause before the next sign-in).
  bool OnButtonLabel(const std::string& label, bool autoTasktray, bool runGoesOn = false);
  // A start is still signing in after a while: true when the page is to
  // offer to stop it.
  bool OnStartTakesLong();
  // The tray menu's quit or another program's "exit": true when the window
  // ends at once (no server runs); otherwise it ends once the server stopped.
  bool RequestExit(bool serverRuns);
  // The server stopped for good; true when the window ends now.
  bool OnServerStopped();

  bool busy() const { return busy_; }
  bool closing() const { return closing_; }
  // Between a dropped relay link and the next sign-in.
  bool reconnecting() const { return reconnecting_; }

 private:
  bool busy_ = false;
  bool closing_ = false;
  bool starting_ = false;   // busy with a start (not a stop)
  bool stoppable_ = false;  // ... that has taken long
  bool serving_ = false;    // "Logout" came in this round
  bool reconnecting_ = false;
};
