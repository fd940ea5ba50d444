// Real WebDAV servers for the storage client's integration tests, each on a
// free loopback port in its own scratch folder, stopped by pid: Apache with
// mod_dav and Basic authentication (run as www-data), and rclone's WebDAV
// server with a user and password. Each serves a folder "N" (the node name).
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "shell/storage/nodes/NodeItem.h"
#include "tests/support/TestSupport.h"

namespace davtest {

class DavServer {
 public:
  virtual ~DavServer() = default;
  virtual const char* Name() const = 0;
  // The served node folder on disk.
  std::filesystem::path NodeDir() const { return root_ / "dav" / "N"; }
  CNodeItem Node(const std::string& password = kPassword) const {
    return CNodeItem(1, "http://127.0.0.1:" + std::to_string(port_), "N", kUser, password, "/", Name(), 6, 0, 0);
  }
  bool Ready() const { return ready_; }
  static constexpr const char* kUser = "me@example.com";
  static constexpr const char* kPassword = "s3cret pass";

 protected:
  testsupport::TempDir root_{"corvane-dav"};
  testsupport::ChildProcess process_;
  int port_ = 0;
  bool ready_ = false;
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
    ready_ = testsupport::WaitForPort(port_);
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
    ready_ = testsupport::WaitForPort(port_);
  }
  const char* Name() const override { return "rclone"; }
};

inline std::unique_ptr<DavServer> Start(const std::string& which) {
  if (which == "apache") return std::make_unique<ApacheDav>();
  return std::make_unique<RcloneDav>();
}

}  // namespace davtest
