// The record every connection of one server run shares: the configuration
// copied from the agent's settings, the run's status and addresses, the two
// directory maps and the plug-in table. Connection threads are never joined,
// so they hold the context through a shared_ptr and it lives until the last
// of them has finished.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "agent/server/core/DirectoryMap.h"

class AgentWindow;
class HttpMethodTable;
class PluginTable;
class TicketMap;
class SettingsRecord;

// Bounds of the connection engine; tests shorten the waits.
struct ServerLimits {
  // Silence allowed between two requests on a kept-alive connection.
  int keepAliveWaitMs = 300;
  // Time allowed for one request head, from the start of reading it.
  int headTimeoutMs = 30000;
  // Largest request head accepted (bytes, terminator included).
  int64_t maxHeadBytes = 64 * 1024;
  // Largest unread body that is read and dropped to keep a connection open;
  // a larger one closes the connection instead.
  int64_t maxSkippedBody = 1024 * 1024;
  // Wait for each read while dropping an unread body.
  int bodyWaitMs = 20000;
  // Shortcuts resolved one after another before a path is refused.
  int maxShortcutHops = 16;
  // A peer that does not take an answer for this long loses its connection.
  int sendTimeoutMs = 60000;
  // Connections one address may hold at once, unless it is this machine's
  // 127.0.0.1 (relay visitors count by the address the relay gives).
  int connectionsPerAddress = 256;
};

class ServerContext {
 public:
  ServerContext();
  ~ServerContext();
  ServerContext(const ServerContext&) = delete;
  ServerContext& operator=(const ServerContext&) = delete;

  // Also sets the plug-in folder ("<folder>/plugins").
  void SetProgramFolder(const std::string& folder);
  void SetIntConfig(const std::string& key, int value);
  // The configuration value, empty when the key is missing.
  std::string Config(const std::string& key) const;
  // Leading decimal digits of the value; 0 when missing.
  int IntConfig(const std::string& key) const;
  // The program folder followed by the suffix.
  std::string AppendWideText(std::string_view suffix) const;

  // Status and addresses: written by the controller while connections read.
  void SetStatus(int code, std::string text);
  int StatusCode() const;
  std::string StatusText() const;
  void SetRelayAddress(std::string address);
  std::string RelayAddress() const;
  void SetUpnpAddress(std::string address);
  std::string UpnpAddress() const;

  std::string programFolder;
  std::map<std::string, std::string> configuration;
  std::string account;
  std::string password;
  std::string relayAccount;
  std::string pluginFolder;
  std::string nodeName;
  // The secret of this run that only the agent's own program knows: a
  // caller that sends it (header "X-Corvane-Agent-Secret") may name the id
  // of a session it tells the agent. Empty: nobody may.
  std::string agentSecret;
  DirectoryMap ownerMap;
  DirectoryMap publicMap;
  std::shared_ptr<TicketMap> tickets;
  std::shared_ptr<PluginTable> plugins;
  AgentWindow* mainWindow = nullptr;
  // The handlers by method; null stands for the process-wide table
  // (HttpMethodTable::Default), which a test may replace with its own.
  const HttpMethodTable* methods = nullptr;
  ServerLimits limits;

 private:
  mutable std::mutex statusLock_;
  int statusCode_ = 0;
  std::string statusText_;
  std::string relayAddress_;
  std::string upnpAddress_;
};

// Fills the context from the settings before the listeners start: program
// and plug-in folders, "path_dirmap", the ticket map, the relay account, then
// BuildServerConfig. Returns 1.
int PrepareServerPaths(ServerContext& context, const SettingsRecord& settings,
                       const std::string& programFolder, std::shared_ptr<TicketMap> tickets,
                       std::string_view language);
// Account, password and node name, every configuration key, and both
// directory maps.
void BuildServerConfig(ServerContext& context, const SettingsRecord& settings, std::string_view language);
