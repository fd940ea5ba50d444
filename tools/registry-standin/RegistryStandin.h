// Test fixture of the node-registry stand-in (registry_standin.py): the
// registry over HTTPS and the push endpoint over HTTP, each on a free
// loopback port, with the accounts given as JSON.
#pragma once

#include <string>
#include <vector>

#include "tools/diskapi-standin/StandinFixture.h"

namespace standin {

// One account of the stand-in's registry; empty fields are left out.
struct RegistryAccount {
  std::string mail, password, egid, relayPassword, qnhost, brk, proxy, location;
};
inline Json::Value RegistryAccounts(const std::vector<RegistryAccount>& accounts) {
  Json::Value root;
  root["accounts"] = Json::Value(Json::arrayValue);
  for (const RegistryAccount& a : accounts) {
    Json::Value v;
    const std::pair<const char*, const std::string*> fields[] = {
        {"mail", &a.mail},   {"password", &a.password}, {"egid", &a.egid},   {"relay_password", &a.relayPassword},
        {"qnhost", &a.qnhost}, {"brk", &a.brk},         {"proxy", &a.proxy}, {"location", &a.location}};
    for (const auto& [key, value] : fields)
      if (!value->empty()) v[key] = *value;
    root["accounts"].append(v);
  }
  return root;
}

class RegistryStandin : public Standin {
 public:
  RegistryStandin(const fs::path& folder, const Certificates& certs, const Json::Value& accounts) {
    fs::path config = folder / "accounts.json";
    Json::StreamWriterBuilder w;
    w["emitUTF8"] = true;
    testsupport::WriteFile(config, Json::writeString(w, accounts));
    const std::vector<int> ports =
        Launch({Python(), ToolPath("registry-standin/registry_standin.py").string(), "--https-port", "0", "--http-port",
                "0", "--cert", certs.cert.string(), "--key", certs.key.string(), "--accounts", config.string(),
                "--state", (folder / "registry-state").string()},
               folder / "registry-state", 2);
    registryUrl = "https://127.0.0.1:" + std::to_string(ports[0]);
    pushUrl = "http://127.0.0.1:" + std::to_string(ports[1]);
  }
  std::string registryUrl, pushUrl;
};

}  // namespace standin
