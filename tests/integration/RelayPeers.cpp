/*
 * Starts the programs the relay tests talk to and reads back what they report. The gateway and the
 * broker run as child processes writing to a log file, and the port or address they ended up with
 * is taken from their "ready " line there. The sshd object picks its port itself, writes a
 * configuration and waits until the port answers. Its Start fills the folder, user, key and port
 * that later restarts reuse, so it comes before them; kills, freezes and restarts then take turns
 * under one mutex.
 */
#include "tests/integration/RelayPeers.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace relaytest {

bool StartTestGateway(TestGateway& gateway, const testsupport::TempDir& dir, std::vector<std::string> args) {
  static int started = 0;
  // The counter gives each gateway a log of its own, so the wait below cannot match a "ready "
  // line left by an earlier gateway in the same folder.
  gateway.log = dir / ("gateway-" + std::to_string(++started) + ".log");
  // The system's interpreter: a wrapper found first on PATH can take seconds to start.
  std::error_code ec;
  // With an error code, exists() returns false instead of throwing when the path cannot be
  // examined, and the search on PATH is used.
  std::string python = std::filesystem::exists("/usr/bin/python3", ec) ? "/usr/bin/python3" : "python3";
  std::vector<std::string> argv{python,
                                std::string(CORVANE_SOURCE_DIR) + "/tests/integration/igd_responder.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  gateway.process = testsupport::ChildProcess(argv, gateway.log);
  auto ready = WaitForLogLine(gateway.log, "ready ", std::chrono::seconds(60));
  if (!ready) return false;
  // What follows the six characters of "ready " is the port: "ready 4711" gives 4711. std::stoi
  // throws if no number stands there.
  gateway.port = std::stoi(ready->substr(6));
  return true;
}

std::string BinaryPath(const std::string& relative) {
  return std::string(CORVANE_BINARY_DIR) + "/" + relative;
}

bool StartTestBroker(TestBroker& broker, const std::filesystem::path& dir, const std::string& account,
                     int port80, int port8080) {
  const auto config = dir / "broker.ini", password = dir / "relay-password";
  testsupport::WriteFile(
      config, "[Broker]\nListen=127.0.0.1:0\n[Account " + account +
                  "]\nPassword=relay pass\nRelayAddress=127.0.0.1\nPort80=" + std::to_string(port80) +
                  "\nPort8080=" + std::to_string(port8080) + "\n");
  // Must stay the same text as Password= in the configuration above, since the runner signs in
  // with this file.
  testsupport::WriteFile(password, "relay pass\n");
  broker.log = dir / "broker.log";
  broker.process = testsupport::ChildProcess(
      {BinaryPath("tools/relay-broker/corvane-relay-broker"), "--config", config.string()}, broker.log);
  auto ready = WaitForLogLine(broker.log, "ready ", std::chrono::seconds(60));
  if (!ready) return false;
  broker.address = ready->substr(6);
  broker.runnerArgs = {"--broker", broker.address,          "--relay-account",
                       account,    "--relay-password-file", password.string()};
  return true;
}

int ExposedPort(const TestBroker& broker, const std::string& account, int relayPort,
                std::chrono::milliseconds timeout) {
  auto line =
      WaitForLogLine(broker.log, "expose " + account + " " + std::to_string(relayPort) + " ", timeout);
  return line ? std::atoi(line->c_str() + line->rfind(':') + 1) : 0;
}

CurlResult CurlGet(int port, const std::string& path) {
  auto r = testsupport::Run(
      {"curl", "-s", "-m", "20", "-w", "\n%{http_code}", "http://127.0.0.1:" + std::to_string(port) + path});
  // The -w option puts a line end and the status after the body, so the last line end parts them
  // even if the body has its own: "a\nb\n200" gives 200 and "a\nb".
  size_t nl = r.out.rfind('\n');
  if (nl == std::string::npos) return {};
  return {std::atoi(r.out.c_str() + nl + 1), r.out.substr(0, nl)};
}

}  // namespace relaytest

namespace relaytest {

namespace {

bool RunQuietly(const std::vector<std::string>& argv, const std::string& input = "") {
  return testsupport::Run(argv, input, std::chrono::seconds(60)).exitCode == 0;
}

}  // namespace

TestSshd::~TestSshd() {
  Kill();
  if (userMade_) RunQuietly({"userdel", user});
}

bool TestSshd::Start(const std::filesystem::path& folder, std::string& why) {
  dir = folder;
  log = dir / "sshd.log";
  clientKey = dir / "client_key";
  if (::geteuid() != 0) {
    why = "the SSH relay tests make a user for sshd and need root";
    return false;
  }
  if (!std::filesystem::exists("/usr/sbin/sshd")) {
    why = "/usr/sbin/sshd is missing (Debian openssh-server)";
    return false;
  }
  static int made = 0;
  // The process id and the counter keep names apart between test processes and between objects:
  // the first one in process 1234 is "cvrelay1234x1".
  user = "cvrelay" + std::to_string(::getpid()) + "x" + std::to_string(++made);
  password = "relay pass " + std::to_string(::getpid());
  // sshd reads the user's authorized keys as that user: the folder and the
  // test's folder it lies in must let others through.
  ::chmod(dir.c_str(), 0755);
  ::chmod(dir.parent_path().c_str(), 0755);
  // sshd will not start without its privilege separation folder, which may be missing where the
  // system's own service never ran.
  std::filesystem::create_directories("/run/sshd");
  if (!RunQuietly({"useradd", "-M", "-N", "-d", "/nonexistent", "-s", "/usr/sbin/nologin", user})) {
    why = "useradd " + user + " failed";
    return false;
  }
  // Set before the steps that can still fail, so the destructor removes the user after those
  // failures too.
  userMade_ = true;
  if (!RunQuietly({"chpasswd"}, user + ":" + password + "\n") ||
      !RunQuietly(
          {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "relay test", "-f", clientKey.string()})) {
    why = "the test user's password or key could not be set";
    return false;
  }
  std::filesystem::copy_file(clientKey.string() + ".pub", dir / "authorized_keys");
  ::chmod((dir / "authorized_keys").c_str(), 0644);
  port = testsupport::FreePort();
  if (!Restart(true)) {
    why = "sshd did not start: " + testsupport::ReadFile(log);
    return false;
  }
  return true;
}

bool TestSshd::Launch() {
  const std::string d = dir.string();
  // Written anew at each launch from the same fields, so a restarted sshd keeps its port and the
  // result of Url() stays valid.
  testsupport::WriteFile(
      dir / "sshd_config",
      "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\nHostKey " + d +
          "/host_key\nPidFile none\nUsePAM no\nPasswordAuthentication yes\n"
          "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\nAuthorizedKeysFile " +
          d +
          "/authorized_keys\nStrictModes no\nAllowTcpForwarding remote\nGatewayPorts no\n"
          "PermitTTY no\nX11Forwarding no\nPermitRootLogin no\nAllowUsers " +
          user + "\nLogLevel VERBOSE\n");
  // -D keeps sshd in the foreground, so the child's pid is the one to signal; -e sends its
  // messages to stderr instead of the system log.
  process_ = testsupport::ChildProcess({"/usr/sbin/sshd", "-D", "-e", "-f", d + "/sshd_config"}, log);
  // An answering port alone could belong to another process that took it first, so the child must
  // be alive as well.
  return testsupport::WaitForPort(port, std::chrono::seconds(20)) && process_.Running();
}

void TestSshd::Kill() {
  std::lock_guard<std::mutex> guard(lock_);
  KillLocked();
}

// A pid of 0 here would signal the whole process group (and its
// descendants every process), so it is read once.
void TestSshd::KillLocked() {
  const pid_t sshd = process_.pid();
  if (sshd <= 0) return;
  // Listed before sshd dies: its children then get another parent and could not be found from this
  // pid.
  auto all = testsupport::Descendants(sshd);
  ::kill(sshd, SIGKILL);
  for (pid_t pid : all) ::kill(pid, SIGKILL);
  process_.Stop();  // reaps it
}

void TestSshd::Freeze(bool frozen) {
  std::lock_guard<std::mutex> guard(lock_);
  const pid_t sshd = process_.pid();
  if (sshd <= 0) return;
  const int signal = frozen ? SIGSTOP : SIGCONT;
  ::kill(sshd, signal);
  // sshd is already stopped when its descendants are listed, so it cannot fork another session in
  // between.
  for (pid_t pid : testsupport::Descendants(sshd)) ::kill(pid, signal);
}

bool TestSshd::Restart(bool newHostKey) {
  std::lock_guard<std::mutex> guard(lock_);
  // Not Kill(), which would lock the mutex a second time and deadlock.
  KillLocked();
  if (newHostKey) {
    // ssh-keygen asks before it overwrites a key, so the old pair goes first. Removing a file that
    // is not there is no error, as on the first start.
    std::filesystem::remove(dir / "host_key");
    std::filesystem::remove(dir / "host_key.pub");
    if (!RunQuietly({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir / "host_key").string()}))
      return false;
  }
  return Launch();
}

std::string TestSshd::Url(int port80, int port8080) const {
  return "ssh://127.0.0.1:" + std::to_string(port) + "/?port80=" + std::to_string(port80) +
         "&port8080=" + std::to_string(port8080);
}

size_t TestSshd::LogCount(const std::string& text) const {
  std::istringstream lines(testsupport::ReadFile(log));
  size_t n = 0;
  // Counts lines, not occurrences: a line holding the text twice adds one.
  for (std::string line; std::getline(lines, line);) n += line.find(text) != std::string::npos;
  return n;
}

}  // namespace relaytest
