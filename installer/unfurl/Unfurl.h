// Unfurl's work without the program around it: copy the package that lies
// beside the program into the parent folder, install it with apt-get (which
// installs what it depends on; dpkg where apt-get is missing), and on success
// wait for the installed agent, start it and put its logon entry in place.
//
// The package is taken only when it is the file the program expects: the
// name `make package` gives it, a regular file (not a link), whose SHA-256
// is the one in "<name>.sha256" beside it, and whose control fields name the
// project's package and version. The copy in the parent folder is checked
// again before it is installed. A file of that name in the parent folder is
// replaced only when it is itself a package of the project; a user's file
// that merely has the name is left alone (the package is then installed from
// beside the program).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "installer/package/InstalledProduct.h"

namespace installer {

struct UnfurlOptions {
  std::filesystem::path programDir;   // the folder Unfurl lies in
  std::string packageFileName;        // what `make package` names the file
  std::string packageName;            // the Debian package the file must be
  std::string packageVersion;         // and its version
  std::filesystem::path agentProgramFile;
  std::filesystem::path autostartTemplate;  // the logon entry the package installs
  int waitRounds = 10;
  std::chrono::milliseconds waitInterval{1000};
  PackageTool packageTool;
  std::function<void(std::chrono::milliseconds)> sleep;  // default: this thread sleeps

  static UnfurlOptions Defaults();  // beside the running program, the installed agent
};

enum class UnfurlStatus {
  kStarted,          // installed, agent started, logon entry in place
  kRefused,          // no package beside the program that passes the checks
  kInstallFailed,    // the package tool failed: nothing started, nothing changed
  kAgentNotFound,    // installed, but the agent's program file did not appear
  kStartFailed,      // installed, but the agent could not be started
};

struct UnfurlResult {
  UnfurlStatus status = UnfurlStatus::kRefused;
  std::filesystem::path installed;  // the file given to the package tool
  std::string reason;               // for kRefused and kInstallFailed
  pid_t agent = 0;
};

// The package's checks (name, regular file, checksum file, control fields).
// Empty when it passes, else the reason.
std::string CheckPackage(const std::filesystem::path& file, const std::string& expectedSha256,
                         const UnfurlOptions& options);

UnfurlResult RunUnfurl(const UnfurlOptions& options);

}  // namespace installer
