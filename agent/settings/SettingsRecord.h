// The agent's settings, kept in "profile.ini" in the agent's configuration
// folder. Passwords and the relay account are stored scrambled; everything else
// as plain text. The record is not locked: it is changed and saved on the user
// interface thread and read by the server controller during a run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The relay service account (section "VNInfo", all four stored scrambled).
struct RelayAccount {
  std::string broker;
  std::string account;
  std::string password;
  std::string antioverlap;
};

// Default of "Proxy" (the service host).
inline constexpr std::string_view kDefaultServiceHost = "service.corvane.example";
// Default of "PathSkyfold" (the shell program, relative to the program folder).
inline constexpr std::string_view kDefaultShellProgram = "CorvaneShell";

// Texts are UTF-8; numbers and flags carry their defaults until Load.
class SettingsRecord {
 public:
  // "CorvaneInfo"
  std::string account;   // "Account"
  std::string password;  // "Password" (scrambled)
  std::string nodeName;  // "NodeName"
  std::string location;  // "Location", default "JP"; "V6" means reached over IPv6
  std::string proxy;     // "Proxy", default kDefaultServiceHost
  // "GeneralInfo"
  bool publicAccess = false;         // "PublicAccess"
  bool sharePublic = false;          // "SharePublic"
  std::string shareId;               // "ShareID"
  std::string sharePass;             // "SharePass" (scrambled, clear text accepted)
  std::string uploadPass;            // "UploadPass" (scrambled, clear text accepted)
  bool autoLogin = true;             // "AutoLogin"
  bool autoTasktray = false;         // "AutoTasktray"
  bool upnp = true;                  // "UPnP"
  int32_t uploadPerm = 1;            // "UploadPerm"
  int32_t desktopSearch = 0;         // "DesktopSearch": 0 none, 1 Google Desktop, 2 Windows Desktop Search
  std::string mappingDirMyStorage;   // "MappingDirMyStorage"
  std::string mappingDirPublicHtml;  // "MappingDirPublicHtml"
  std::string mappingDirUpload;      // "MappingDirUpload"
  // "LimitInfo"
  bool isDisclosure = false;  // "IsDisclosure"
  std::string authId;         // "AuthID"
  std::string authPass;       // "AuthPass" (scrambled, clear text accepted)
  // "VNInfo"
  RelayAccount relay;
  // An SSH relay's host key as the first sign-in to it saw it ("HOST:PORT
  // SHA256:..."), and a private key file that signs in in place of the relay
  // password; both plain text.
  std::string relayHostKey;  // "HostKey"
  std::string relayKeyFile;  // "KeyFile"
  // "ProxyInfo"
  std::string proxyHost;      // "Proxy_Host"
  uint16_t proxyPort = 1;     // "Proxy_Port"
  bool proxyAuth = true;      // "Proxy_Auth"
  std::string proxyAccount;   // "Proxy_Account"
  std::string proxyPassword;  // "Proxy_Password" (scrambled)
  // "AppInfo"
  int32_t gdsId = 0;            // "GDS_ID"
  int32_t dsResItemCount = 15;  // "DSResItemCount"
  std::string rootPath;         // "RootPath"
  std::string authPath;         // "AuthPath"
  uint32_t logMask = 1;         // "LogMask", stored "%06x"
  bool accessLog = true;        // "AccessLog"
  bool startUp = true;          // "StartUp"
  std::string pathSkyfold;      // "PathSkyfold", default kDefaultShellProgram
  // "MailFolders": the user's mail (maildir folders, mbox files) that the
  // desktop search indexes, separated by ";". Read by Load, never written by
  // Save (the user's line stays as it is).
  std::string mailFolders;
  // Limits of the server, read by Load, never written by Save (defaults
  // when missing): the absolute lifetime of a web session, the first wait
  // after a few wrong passwords from one address, the rows the access log
  // keeps (the oldest go first).
  int32_t sessionLifetime = 12 * 3600;  // "SessionLifetime", seconds
  int32_t guessDelayMs = 1000;          // "GuessDelayMs"
  int32_t accessLogRows = 100000;       // "AccessLogRows"

  // "KeyInfo": keys of the scrambled values and of "tickets.db", each 16
  // hexadecimal digits in byte order. Read by Load, never written by Save
  // (a key given in the file stays there as it is).
  std::vector<uint8_t> scrambleKey;  // "ScrambleKey"
  std::vector<uint8_t> ticketKey;    // "TicketKey"

  std::filesystem::path profilePath;  // not stored; set by MakeProfilePath

  SettingsRecord();

  // Reads every key; missing keys and a missing file give the defaults.
  // False when the file could not be read.
  bool Load();
  // Writes every key in the file's order, keeping any other lines of the file,
  // to a temporary file that replaces the old one (mode 0600). False, with the
  // old file whole, when anything fails.
  bool Save() const;
};

// profile path = <config>/Corvane/Agent/profile.ini; creates both folder levels.
void MakeProfilePath(SettingsRecord& record);

// The stored form's plain text without its marker; empty when it is not a
// scrambled form, or the stored text itself when keepClearText is set.
std::string ReadScrambledSetting(std::string_view stored, const std::vector<uint8_t>& key,
                                 bool keepClearText = false);
// The stored form of a text (at most 1023 characters are taken); empty when
// it cannot be scrambled.
std::string WriteScrambledSetting(std::string_view text, const std::vector<uint8_t>& key);

// "LogMask": a hexadecimal number from the start of the text, leading white
// space skipped; 1 when anything but white space follows it; `previous` when
// the text holds no number.
uint32_t ParseLogMask(std::string_view text, uint32_t previous);
