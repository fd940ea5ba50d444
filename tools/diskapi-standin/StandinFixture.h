// Test fixtures for the stand-ins of the maker's web services: throw-away
// certificates, the online-disk API stand-in and the request record and
// canned answers both stand-ins share (see standin_common.py). Each stand-in
// runs as a python3 process on loopback ports of its own choice and is stopped
// by its pid.
#pragma once

#include <json/json.h>
#include <strings.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/Utils.h"
#include "platform/fs/Files.h"
#include "tests/support/TestSupport.h"

namespace standin {

namespace fs = std::filesystem;

inline fs::path ToolPath(const std::string& relative) { return fs::path(CORVANE_SOURCE_DIR) / "tools" / relative; }

// The system's python3 (the Debian package) when there is one: version
// managers put slow wrapper scripts first on PATH.
inline std::string Python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// ca.pem (the authority the client trusts), server.pem/server.key (for
// 127.0.0.1 and localhost) and other-ca.pem (an authority that signed nothing).
struct Certificates {
  explicit Certificates(const fs::path& folder)
      : ca(folder / "ca.pem"), cert(folder / "server.pem"), key(folder / "server.key"),
        otherCa(folder / "other-ca.pem") {
    auto r = testsupport::Run({ToolPath("diskapi-standin/make-test-ca.sh").string(), folder.string()});
    if (r.exitCode != 0) throw std::runtime_error("make-test-ca.sh failed: " + r.err);
  }
  fs::path ca, cert, key, otherCa;
};

// One request as the stand-in received it.
struct Request {
  std::string method, target, path, query, body;
  std::vector<std::pair<std::string, std::string>> headers;
  size_t bodyLength = 0;
  bool complete = true;
  bool secure = false;

  // The first header of the name (case-insensitive), or "" when missing.
  std::string Header(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return "";
  }
  bool HasHeader(const std::string& name) const {
    for (const auto& h : headers)
      if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
    return false;
  }
};

class Standin {
 public:
  // Every request received so far, in order.
  std::vector<Request> Requests() const {
    std::vector<Request> out;
    auto text = platform::ReadWholeFile(state_ / "requests.jsonl");
    if (!text) return out;
    std::istringstream lines(*text);
    std::string line;
    Json::CharReaderBuilder builder;
    while (std::getline(lines, line)) {
      Json::Value v;
      std::string errors;
      std::istringstream in(line);
      if (!Json::parseFromStream(builder, in, &v, &errors)) throw std::runtime_error("bad record: " + errors);
      Request r;
      r.method = v["method"].asString();
      r.target = v["target"].asString();
      r.path = v["path"].asString();
      r.query = v["query"].asString();
      for (const auto& h : v["headers"]) r.headers.emplace_back(h[0].asString(), h[1].asString());
      r.body = Base64Decode(v["body_b64"].asString()).value_or("");
      r.bodyLength = v["body_len"].asUInt64();
      r.complete = v["complete"].asBool();
      r.secure = v["secure"].asBool();
      out.push_back(std::move(r));
    }
    return out;
  }
  // Waits (up to 10 s) until at least `count` requests are recorded: a
  // request the client gave up is recorded only once its connection closes.
  std::vector<Request> WaitForRequests(size_t count) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto all = Requests();
    while (all.size() < count && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      all = Requests();
    }
    return all;
  }
  Request LastRequest() const {
    auto all = Requests();
    if (all.empty()) throw std::runtime_error("no request reached the stand-in");
    return all.back();
  }
  void ClearRequests() const { fs::remove(state_ / "requests.jsonl"); }

  // Canned answers in place of the service's own (rules of standin_common.py).
  void SetOverrides(const Json::Value& rules) const {
    Json::StreamWriterBuilder w;
    if (!platform::WriteFileAtomic(state_ / "overrides.json", Json::writeString(w, rules)))
      throw std::runtime_error("cannot write overrides");
  }
  // One rule: the path answers with the status and body (always, or `times` times).
  void Answer(const std::string& path, int status, const std::string& body, int times = -1) const {
    Json::Value rule;
    rule["path"] = path;
    rule["status"] = status;
    rule["body"] = body;
    if (times >= 0) rule["times"] = times;
    Json::Value rules(Json::arrayValue);
    rules.append(rule);
    SetOverrides(rules);
  }
  void ClearOverrides() const { SetOverrides(Json::Value(Json::arrayValue)); }

  const fs::path& state() const { return state_; }
  int port() const { return port_; }

 protected:
  // Starts the stand-in with the command line `argv`, its `portCount`
  // listeners on ports of the system's choice (given as 0), and returns
  // those ports from its "ready" line, once all of them accept.
  std::vector<int> Launch(const std::vector<std::string>& argv, const fs::path& state, size_t portCount) {
    state_ = state;
    fs::create_directories(state_);
    const fs::path log = state_ / "standin.log";
    process_ = std::make_unique<testsupport::ChildProcess>(argv, log);
    std::vector<std::string> ready;
    testsupport::WaitUntil(
        [&] {
          ready = testsupport::LogLines(log, "ready ");
          return !ready.empty() || !process_->Running();
        },
        std::chrono::seconds(60), std::chrono::milliseconds(20));
    if (!ready.empty()) {
      std::istringstream line(ready.front().substr(6));
      std::vector<int> ports;
      for (int p; line >> p;) ports.push_back(p);
      if (ports.size() == portCount) {
        port_ = ports.front();
        return ports;
      }
    }
    const std::string script = argv.size() > 1 ? argv[1] : argv.front();
    throw std::runtime_error("stand-in did not start: " + script + "\n" + platform::ReadWholeFile(log).value_or(""));
  }

 private:
  fs::path state_;
  int port_ = 0;
  std::unique_ptr<testsupport::ChildProcess> process_;
};

// The online-disk API on https://127.0.0.1:<port>, serving `root` (made
// empty) to the one user.
class DiskApiStandin : public Standin {
 public:
  DiskApiStandin(const fs::path& folder, const Certificates& certs, const std::string& user,
                 const std::string& password)
      : root(folder / "disk") {
    fs::create_directories(root);
    const int p = Launch({Python(), ToolPath("diskapi-standin/diskapi_standin.py").string(), "--port", "0", "--cert",
                          certs.cert.string(), "--key", certs.key.string(), "--root", root.string(), "--state",
                          (folder / "disk-state").string(), "--user", user, "--password", password},
                         folder / "disk-state", 1)[0];
    url = "https://127.0.0.1:" + std::to_string(p);
  }
  // A file the service serves, at a path below its root (folders made).
  void MakeFile(const std::string& relative, const std::string& content) const {
    fs::create_directories((root / relative).parent_path());
    testsupport::WriteFile(root / relative, content);
  }
  fs::path root;
  std::string url;
};

}  // namespace standin
