// Starting the headless runner for a test: the settings most tests begin
// with, and waiting for the runner to say where it listens.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "agent/settings/SettingsRecord.h"
#include "tests/support/TestSupport.h"

namespace runnertest {

// Settings saved to <dir>/profile.ini by the caller: node "node", no UPnP,
// the owner's account, <dir>/store as "MyStorage" and <dir>/pub as
// "public_html" (both made here).
SettingsRecord RunnerSettings(const std::filesystem::path& dir, const std::string& account,
                              const std::string& password);

// Starts the runner on a free loopback port with the profile, its log in
// <dir>/cvagent.log and its output in <dir>/runner.out, and waits for its
// "listening" line. The port, or empty when the runner ended or said nothing
// within the time. `env` is added to the runner's environment.
std::string StartRunner(testsupport::ChildProcess& runner, const std::filesystem::path& dir,
                        const std::filesystem::path& profile, const std::vector<std::string>& extraArgs = {},
                        std::chrono::milliseconds limit = std::chrono::seconds(60),
                        const std::map<std::string, std::string>& env = {});

// Runs the python3 script with the input on its standard input and gives
// the first `count` lines it printed (missing ones empty).
std::vector<std::string> PythonLines(const std::string& script, const std::string& input, size_t count);

}  // namespace runnertest
