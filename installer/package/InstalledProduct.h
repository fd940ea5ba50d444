// The installed product as the installer helpers see it: its package name and
// file, where the package puts the agent, the package tool that installs and
// removes it, and small process helpers. Every installed location can be moved
// by an environment variable, so tests install into a scratch root:
//
//   CORVANE_AGENT_PROGRAM_FILE   the agent's program file
//                                (default <program folder>/Corvane)
//   CORVANE_AUTOSTART_TEMPLATE   the agent's logon entry as the package installs it
//   CORVANE_APT                  the tool that installs a package file with what it
//                                depends on (default "apt-get"; "" or one that
//                                is not found: dpkg alone)
//   CORVANE_DPKG                 the package tool (default "dpkg")
//   CORVANE_DPKG_ROOT            install into / remove from this root folder
//                                (dpkg --root; dependencies are not checked there)
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// The Debian package of the project and its file as `make package` names it.
std::string_view PackageName();
std::string_view PackageVersion();
std::string_view PackageFileName();
// True only for a package this project installs; anything else is refused.
bool IsKnownProduct(std::string_view name);

// The installed program folder (/usr/libexec/corvane) and the agent's program file.
std::filesystem::path InstalledProgramDir();
std::filesystem::path AgentProgramFile();
// The logon entry that the package installs as the master of every user's copy.
std::filesystem::path AutostartTemplateFile();

// How the package tools are run: as root themselves, through pkexec for a
// desktop user (the system asks for the administrator's password). A package
// file is installed with apt-get, which installs what it depends on too;
// dpkg alone only where apt-get is missing, or into a scratch root.
struct PackageTool {
  std::string dpkg = "dpkg";
  std::string apt = "apt-get";
  std::filesystem::path root;  // empty: the system itself
  bool elevate = false;

  static PackageTool FromEnvironment();
  // The full argument vector for dpkg with `args` (e.g. {"-r", NAME}).
  std::vector<std::string> Command(const std::vector<std::string>& args) const;
  // The apt-get that installs a package file here, as an absolute path; empty
  // when a root is set or no apt-get is found.
  std::string AptProgram() const;
  // The argument vector that installs the package file: apt-get install
  // (taking nothing away from the system) where AptProgram() is found, else
  // dpkg -i.
  std::vector<std::string> InstallCommand(const std::filesystem::path& file) const;
  // Why installing the package file failed with `exitCode` (-1: the tool did
  // not start), for the user: the tool, its code, and what is missing (pkexec,
  // apt-get, or the packages the file depends on that are not installed).
  std::string InstallFailure(const std::filesystem::path& file, int exitCode) const;
};

// The program as posix_spawnp would find it: `name` itself when it holds a
// "/", else the first executable file of that name on PATH; empty when none.
std::string FindProgram(const std::string& name);

// The packages a package file depends on ("Depends" and "Pre-Depends") that
// are not installed in `root` (empty: this system): one entry per
// unsatisfied dependency, alternatives joined by " | ", without versions.
std::vector<std::string> MissingDependencies(const std::filesystem::path& file,
                                             const std::filesystem::path& root);

// Runs the program (argv[0] looked up on PATH) and waits for it: its exit
// code, or -1 when it could not start or ended by a signal.
int RunProgram(const std::vector<std::string>& argv);

// As RunProgram, with the program's standard output in `out`.
int RunProgramOutput(const std::vector<std::string>& argv, std::string& out);

// Starts the program in a session of its own, its standard streams on
// /dev/null, and does not wait for it; the process id or 0.
pid_t LaunchDetached(const std::filesystem::path& program, const std::vector<std::string>& args = {});

// The SHA-256 of the file read through `fd` from its start, as lower-case hex;
// empty when it cannot be read.
std::string Sha256OfDescriptor(int fd);

// The processes of this user whose program file is exactly `programFile`
// (also while it is marked deleted, as during an upgrade).
bool IsProcessOf(pid_t pid, const std::filesystem::path& programFile, uid_t uid);
std::vector<pid_t> FindProcessesOf(const std::filesystem::path& programFile, uid_t uid);

// Ends the process: SIGTERM, and SIGKILL when it is still there after
// `grace`. The process is held by a pidfd from the identity check to the
// signal, so a recycled id is never hit. True when it ended.
bool EndProcess(pid_t pid, const std::filesystem::path& programFile, uid_t uid, std::chrono::milliseconds grace);

}  // namespace installer
