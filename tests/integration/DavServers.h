// Real WebDAV servers for the storage client's integration tests, each on a
// free loopback port in its own scratch folder, stopped by pid: Apache with
// mod_dav and Basic authentication (run as www-data), rclone's WebDAV server
// with a user and password, and the project's own agent (the headless runner)
// with that user as its owner, reached directly or through the relay broker
// on the relay port 8080. Apache and rclone serve a folder "N" (the node
// name); the agent serves its storage folder as "node/MyStorage".
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "shell/storage/nodes/NodeItem.h"
#include "tests/integration/RelayPeers.h"
#include "tests/integration/RunnerPeer.h"
#include "tests/support/TestSupport.h"

namespace davtest {

class DavServer {
 public:
  virtual ~DavServer() = default;
  virtual const char* Name() const = 0;
  // The served node folder on disk.
  std::filesystem::path NodeDir() const { return root_ / "dav" / "N"; }
  CNodeItem Node(const std::string& password = kPassword) const {
    return CNodeItem(1, "http://127.0.0.1:" + std::to_string(port_), nodeName_, kUser, password, "/", Name(), 6, 0,
                     0);
  }
  // Where the node's folder begins in the paths of listed entries.
  std::string HrefPrefix() const { return "/" + nodeName_; }
  // Every request needs the password (the agent takes its own user's local
  // clients without one).
  virtual bool ChecksPassword() const { return true; }
  bool Ready() const { return ready_; }
  static constexpr const char* kUser = "me@example.com";
  static constexpr const char* kPassword = "s3cret pass";

 protected:
  testsupport::TempDir root_{"corvane-dav"};
  testsupport::ChildProcess process_;
  int port_ = 0;
  bool ready_ = false;
  std::string nodeName_ = "N";
};

class ApacheDav : public DavServer {
 public:
  ApacheDav() {
    std::filesystem::create_directories(NodeDir());
    std::filesystem::create_directories(root_ / "lock");
    port_ = testsupport::FreePort();
    std::string r = root_.path().string();
    testsupport::WriteFile(root_ / "httpd.conf",
                           "ServerRoot \"" + r + "\"\nServerName 127.0.0.1\nListen 127.0.0.1:" +
                               std::to_string(port_) + "\nPidFile " + r + "/httpd.pid\n" + Modules() +
                               "TypesConfig /etc/mime.types\nErrorLog " + r + "/error.log\nDavLockDB " + r +
                               "/lock/DavLock\nUser www-data\nGroup www-data\nLimitRequestBody 0\n"
                               "DocumentRoot " + r + "/dav\n<Directory " + r + "/dav>\n  Dav On\n  Options +Indexes\n"
                               "  AuthType Basic\n  AuthName \"dav\"\n  AuthUserFile " + r + "/htpasswd\n"
                               "  Require valid-user\n</Directory>\n");
    auto made = testsupport::Run({"htpasswd", "-bc", r + "/htpasswd", kUser, kPassword});
    if (made.exitCode != 0) return;
    chmod(root_.path().c_str(), 0755);
    passwd* pw = getpwnam("www-data");
    if (!pw) return;
    for (const auto& p : {root_ / "dav", NodeDir(), root_ / "lock", root_ / "htpasswd"})
      if (chown(p.c_str(), pw->pw_uid, pw->pw_gid) != 0) return;
    process_ = testsupport::ChildProcess({"apache2", "-f", r + "/httpd.conf", "-DFOREGROUND"}, root_ / "out.log");
    ready_ = testsupport::WaitForPort(port_, std::chrono::seconds(60));  // slow to start on a loaded machine
  }
  const char* Name() const override { return "apache"; }

 private:
  static std::string Modules() {
    std::string out;
    for (const char* m : {"mpm_event", "authz_core", "authz_user", "authn_core", "authn_file", "auth_basic", "dav",
                          "dav_fs", "dav_lock", "mime", "autoindex"})
      out += std::string("LoadModule ") + m + "_module /usr/lib/apache2/modules/mod_" + m + ".so\n";
    return out;
  }
};

class RcloneDav : public DavServer {
 public:
  RcloneDav() {
    std::filesystem::create_directories(NodeDir());
    port_ = testsupport::FreePort();
    process_ = testsupport::ChildProcess({"rclone", "serve", "webdav", (root_ / "dav").string(), "--addr",
                                          "127.0.0.1:" + std::to_string(port_), "--user", kUser, "--pass", kPassword,
                                          "--config", (root_ / "rclone.conf").string()},
                                         root_ / "out.log");
    ready_ = testsupport::WaitForPort(port_, std::chrono::seconds(60));  // slow to start on a loaded machine
  }
  const char* Name() const override { return "rclone"; }
};

class AgentDav : public DavServer {
 public:
  explicit AgentDav(bool relay) : relay_(relay) {
    using namespace std::chrono_literals;
    nodeName_ = "node/MyStorage";
    const std::filesystem::path dir = root_ / "agent";
    for (const char* folder : {"root", "auth"}) std::filesystem::create_directories(dir / folder);
    std::filesystem::create_directories(NodeDir());
    testsupport::WriteFile(dir / "auth/main.html", "<html>agent page</html>");
    SettingsRecord settings = runnertest::RunnerSettings(dir, kUser, kPassword);
    settings.mappingDirMyStorage = NodeDir().string();
    settings.uploadPerm = 1;
    settings.rootPath = (dir / "root").string();
    settings.authPath = (dir / "auth").string();
    // The agent keeps its access log ("access.db") in the storage folder,
    // whose listings these tests compare with the other servers'.
    settings.accessLog = false;
    if (!settings.Save()) return;
    if (relay_ && !relaytest::StartTestBroker(broker_, dir, "agent", 0, 0)) return;
    std::vector<std::string> args{"--program-dir", (dir / "root").string()};
    args.insert(args.end(), broker_.runnerArgs.begin(), broker_.runnerArgs.end());
    std::string port = runnertest::StartRunner(process_, dir, settings.profilePath, args);
    if (port.empty()) return;
    if (!relay_) {
      port_ = std::stoi(port);
      ready_ = true;
      return;
    }
    port_ = relaytest::ExposedPort(broker_, "agent", 8080, 120s);
    ready_ = port_ != 0;
  }
  // The runner goes before the broker it is signed in to.
  ~AgentDav() override { process_.Stop(); }
  const char* Name() const override { return relay_ ? "agentRelay" : "agent"; }
  bool ChecksPassword() const override { return relay_; }

 private:
  bool relay_;
  relaytest::TestBroker broker_;
};

// Apache reads and writes the node folder as www-data.
inline void GiveToWwwData(const std::filesystem::path& root) {
  passwd* pw = getpwnam("www-data");
  if (!pw) return;
  if (chown(root.c_str(), pw->pw_uid, pw->pw_gid) != 0) return;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (chown(e.path().c_str(), pw->pw_uid, pw->pw_gid) != 0) return;
}

inline std::unique_ptr<DavServer> Start(const std::string& which) {
  if (which == "apache") return std::make_unique<ApacheDav>();
  if (which == "agent") return std::make_unique<AgentDav>(false);
  if (which == "agentRelay") return std::make_unique<AgentDav>(true);
  return std::make_unique<RcloneDav>();
}

}  // namespace davtest
