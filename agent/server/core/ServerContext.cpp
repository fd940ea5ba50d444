/*
 * Holds the values that the connections of a run read, in two groups with different rules. The
 * status and the two addresses change while connections run, so their setters and getters take one
 * mutex, and the getters return copies that stay valid after the lock is released. The
 * configuration map and the public fields have no lock, so they must be filled before other
 * threads read them.
 */
#include "agent/server/core/ServerContext.h"

#include <cstdlib>

// Status texts are the agent's own Japanese messages.
ServerContext::ServerContext() : statusText_("利用できません") {}

ServerContext::~ServerContext() = default;

void ServerContext::SetProgramFolder(const std::string& folder) {
  programFolder = folder;
  pluginFolder = folder + "/plugins";
}

void ServerContext::SetIntConfig(const std::string& key, int value) { configuration[key] = std::to_string(value); }

std::string ServerContext::Config(const std::string& key) const {
  auto it = configuration.find(key);
  return it == configuration.end() ? std::string() : it->second;
}

// Parsing stops at the first character that is not a digit: "12ab" gives 12 and "ab" gives 0, the
// same as a missing key.
int ServerContext::IntConfig(const std::string& key) const {
  auto it = configuration.find(key);
  return it == configuration.end() ? 0 : static_cast<int>(std::strtol(it->second.c_str(), nullptr, 10));
}

std::string ServerContext::AppendWideText(std::string_view suffix) const {
  return programFolder + std::string(suffix);
}

void ServerContext::SetStatus(int code, std::string text) {
  std::lock_guard lock(statusLock_);
  statusCode_ = code;
  statusText_ = std::move(text);
}

int ServerContext::StatusCode() const {
  std::lock_guard lock(statusLock_);
  return statusCode_;
}

std::string ServerContext::StatusText() const {
  std::lock_guard lock(statusLock_);
  return statusText_;
}

void ServerContext::SetRelayAddress(std::string address) {
  std::lock_guard lock(statusLock_);
  relayAddress_ = std::move(address);
}

std::string ServerContext::RelayAddress() const {
  std::lock_guard lock(statusLock_);
  return relayAddress_;
}

void ServerContext::SetUpnpAddress(std::string address) {
  std::lock_guard lock(statusLock_);
  upnpAddress_ = std::move(address);
}

std::string ServerContext::UpnpAddress() const {
  std::lock_guard lock(statusLock_);
  return upnpAddress_;
}
