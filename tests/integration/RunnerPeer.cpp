/*
 * Prepares and starts runner processes for tests, and turns the output of Python scripts into
 * values to compare. The settings record names a profile path and folders below one test folder,
 * but writing the profile is left to the caller. Starting the runner asks for port 0 and polls its
 * output until it names the port it listens on.
 */
#include "tests/integration/RunnerPeer.h"

#include <gtest/gtest.h>

#include <thread>

namespace runnertest {

SettingsRecord RunnerSettings(const std::filesystem::path& dir, const std::string& account,
                              const std::string& password) {
  // Existing folders are no error, so settings can be made repeatedly for one test folder.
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
                        std::chrono::milliseconds limit, const std::map<std::string, std::string>& env) {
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
  runner = testsupport::ChildProcess(argv, output, env);
  const std::string marker = "listening 127.0.0.1:";
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string out = testsupport::ReadFile(output);
    size_t at = out.find(marker);
    size_t end = at == std::string::npos ? at : out.find('\n', at);
    if (end != std::string::npos) return out.substr(at + marker.size(), end - at - marker.size());
    // A runner that has exited ends the wait early, with an empty result as after the time limit.
    if (!runner.Running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

std::vector<std::string> PythonLines(const std::string& script, const std::string& input, size_t count) {
  auto r = testsupport::Run({"/usr/bin/python3", "-c", script}, input);
  EXPECT_EQ(r.exitCode, 0) << r.err << "\n" << input;
  std::vector<std::string> values;
  size_t start = 0;
  // Only text closed by a line end counts: "a\nb" yields just "a".
  for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
    values.push_back(r.out.substr(start, end - start));
  // Pads with empty strings or drops surplus lines, so callers can index up to count - 1 even
  // after the script failed.
  values.resize(count);
  return values;
}

}  // namespace runnertest
