/*
 * Reads the broker's INI file into a BrokerConfig: the listening address and attach timeout first,
 * then one account for each section whose name starts with "Account ". The first problem ends the
 * loading with a text in error and no configuration, so a returned one has at least one account.
 */
#include "platform/ini/IniFile.h"
#include "platform/relay/RelayProtocol.h"
#include "tools/relay-broker/RelayBroker.h"

namespace relaybroker {
namespace {

// The range is checked before narrowing, as 65537 would otherwise turn into port 1. A missing key
// gives 0, which is accepted.
std::optional<uint16_t> PortValue(const platform::IniDocument& doc, const std::string& section,
                                  const char* key) {
  int value = doc.GetInt(section, key, 0);
  if (value < 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace

std::optional<BrokerConfig> LoadBrokerConfig(const std::filesystem::path& path, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = "cannot read " + path.string();
    return std::nullopt;
  }
  auto doc = platform::IniDocument::Load(path);
  BrokerConfig config;
  std::string listen = doc.GetString("Broker", "Listen", "");
  if (!listen.empty()) {
    auto hp = platform::relay::ParseHostPort(listen);
    if (!hp && listen.size() > 2 && listen.substr(listen.size() - 2) == ":0") {
      config.host = listen.substr(0, listen.size() - 2);
    } else if (!hp) {
      error = "bad Listen value: " + listen;
      return std::nullopt;
    } else {
      config.host = hp->host;
      config.port = hp->port;
    }
  }
  config.attachTimeoutMs = doc.GetInt("Broker", "AttachTimeoutMs", config.attachTimeoutMs);
  for (const auto& section : doc.Sections()) {
    const std::string prefix = "Account ";
    // The length test also skips a section with nothing after the prefix, so no account has an
    // empty name.
    if (section.size() <= prefix.size() || section.compare(0, prefix.size(), prefix) != 0) continue;
    BrokerAccount account;
    account.name = section.substr(prefix.size());
    account.password = doc.GetString(section, "Password", "");
    account.relayAddress = doc.GetString(section, "RelayAddress", "");
    auto p80 = PortValue(doc, section, "Port80"), p8080 = PortValue(doc, section, "Port8080");
    if (!p80 || !p8080) {
      error = "bad port in section " + section;
      return std::nullopt;
    }
    account.publicPorts[80] = *p80;
    account.publicPorts[8080] = *p8080;
    config.accounts.push_back(std::move(account));
  }
  if (config.accounts.empty()) {
    error = "no [Account NAME] section in " + path.string();
    return std::nullopt;
  }
  return config;
}

}  // namespace relaybroker
