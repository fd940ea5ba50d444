#include "tests/integration/RunnerPeer.h"

#include <thread>

namespace runnertest {

SettingsRecord RunnerSettings(const std::filesystem::path& dir, const std::string& account,
                              const std::string& password) {
  std::filesystem::create_directories(dir / "store");
  std::filesystem::create_directories(dir / "pub");
  SettingsRecord settings;
  settings.profilePath = dir / "profile.ini";
  settings.account = account;
  settings.password = password;
  settings.nodeName = "node";
  settings.upnp = false;
  settings.mappingDirMyStorage = (dir / "store").string();
  settings.mappingDirPublicHtml = (dir / "pub").string();
  return settings;
}

std::string StartRunner(testsupport::ChildProcess& runner, const std::filesystem::path& dir,
                        const std::filesystem::path& profile, const std::vector<std::string>& extraArgs,
                        std::chrono::milliseconds limit) {
  std::vector<std::string> argv{std::string(CORVANE_BINARY_DIR) + "/tools/runner/corvane-runner",
                                "--profile",
                                profile.string(),
                                "--port",
                                "0",
                                "--bind",
                                "127.0.0.1",
                                "--log",
                                (dir / "cvagent.log").string()};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  const std::filesystem::path output = dir / "runner.out";
  runner = testsupport::ChildProcess(argv, output);
  const std::string marker = "listening 127.0.0.1:";
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string out = testsupport::ReadFile(output);
    size_t at = out.find(marker);
    size_t end = at == std::string::npos ? at : out.find('\n', at);
    if (end != std::string::npos) return out.substr(at + marker.size(), end - at - marker.size());
    if (!runner.Running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

}  // namespace runnertest
