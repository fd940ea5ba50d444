// Test fixture: the update server stand-in on https://127.0.0.1:<port>,
// serving the files below `root`, with the request record and canned answers
// of the other stand-ins.
#pragma once

#include <string>

#include "tools/diskapi-standin/StandinFixture.h"
#include "tools/update-standin/Publisher.h"

namespace standin {

class UpdateStandin : public Standin {
 public:
  UpdateStandin(const fs::path& folder, const Certificates& certs) : root(folder / "updates") {
    fs::create_directories(root);
    const int p = Launch({Python(), ToolPath("update-standin/update_standin.py").string(), "--port", "0", "--cert",
                          certs.cert.string(), "--key", certs.key.string(), "--root", root.string(), "--state",
                          (folder / "update-state").string()},
                         folder / "update-state", 1)[0];
    url = "https://127.0.0.1:" + std::to_string(p);
  }
  void MakeFile(const std::string& relative, const std::string& content) const {
    fs::create_directories((root / relative).parent_path());
    testsupport::WriteFile(root / relative, content);
  }
  // A file on the server with its signature beside it (or a forged one).
  void Publish(const Publisher& publisher, const std::string& relative, const std::string& content,
               bool forged = false) const {
    MakeFile(relative, content);
    publisher.Sign(root / relative);
    if (forged) testsupport::WriteFile(root / (relative + ".sig"), std::string(64, 'f'));
  }
  // The file at `path` ("/dl/setup") answers with `content`, stopping
  // halfway for `ms`.
  void Stall(const std::string& path, const std::string& content, int ms) const {
    Json::Value rule;
    rule["path"] = path;
    rule["status"] = 200;
    rule["body"] = content;
    rule["stall_ms"] = ms;
    Json::Value rules(Json::arrayValue);
    rules.append(rule);
    SetOverrides(rules);
  }
  fs::path root;
  std::string url;
};

// What an updater test needs: a scratch folder with the program's folder and
// the download folder, the update server and the publisher.
struct UpdateScene {
  explicit UpdateScene(const std::string& prefix)
      : dir(prefix), certs(dir.path() / "certs"), server(dir.path(), certs), publisher(dir / "publisher"),
        program(dir / "program"), downloads(dir / "downloads") {
    fs::create_directories(program);
    fs::create_directories(downloads);
  }
  void Publish(const std::string& relative, const std::string& content, bool forged = false) const {
    server.Publish(publisher, relative, content, forged);
  }
  testsupport::TempDir dir;
  Certificates certs;
  UpdateStandin server;
  Publisher publisher;
  fs::path program;
  fs::path downloads;
};

}  // namespace standin
