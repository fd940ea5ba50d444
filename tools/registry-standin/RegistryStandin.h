// Test fixture of the node-registry stand-in (registry_standin.py): the
// registry over HTTPS and the push endpoint over HTTP, each on a free
// loopback port, with the accounts given as JSON.
#pragma once

#include "tools/diskapi-standin/StandinFixture.h"

namespace standin {

class RegistryStandin : public Standin {
 public:
  RegistryStandin(const fs::path& folder, const Certificates& certs, const Json::Value& accounts) {
    fs::path config = folder / "accounts.json";
    Json::StreamWriterBuilder w;
    w["emitUTF8"] = true;
    testsupport::WriteFile(config, Json::writeString(w, accounts));
    int https = testsupport::FreePort(), http = testsupport::FreePort();
    while (http == https) http = testsupport::FreePort();
    Launch({Python(), ToolPath("registry-standin/registry_standin.py").string(), "--https-port",
            std::to_string(https), "--http-port", std::to_string(http), "--cert", certs.cert.string(), "--key",
            certs.key.string(), "--accounts", config.string(), "--state", (folder / "registry-state").string()},
           folder / "registry-state", {https, http});
    registryUrl = "https://127.0.0.1:" + std::to_string(https);
    pushUrl = "http://127.0.0.1:" + std::to_string(http);
  }
  std::string registryUrl, pushUrl;
};

}  // namespace standin
