// Test fixture: the system's package installer as the updaters meet it, on a
// PATH of its own (prepended for the fixture's life).
// - `pkexec` records its arguments. It refuses with the code it was given
//   (126: authentication dismissed, 127: not authorised) without running
//   anything; otherwise, like the real one, it passes on only the standard
//   descriptors and runs its program.
// - `dpkg` is either a stand-in that records its arguments and the bytes it
//   reads through the path it is given, then exits with the code it was given,
//   or the system's dpkg on a scratch database and root (--admindir,
//   --instdir), so the machine's package database is never touched.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace standin {

namespace fs = std::filesystem;

class PackageInstallers {
 public:
  explicit PackageInstallers(const fs::path& folder)
      : bin(folder / "bin"), instdir(folder / "instdir"), admindir(folder / "admindir"), record_(folder / "records") {
    fs::create_directories(bin);
    fs::create_directories(record_);
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "/usr/bin:/bin";
    setenv("PATH", (bin.string() + ":" + oldPath_).c_str(), 1);
  }
  ~PackageInstallers() { setenv("PATH", oldPath_.c_str(), 1); }
  PackageInstallers(const PackageInstallers&) = delete;
  PackageInstallers& operator=(const PackageInstallers&) = delete;

  // `refusal`: 0 runs the program, else pkexec's exit code.
  void Pkexec(int refusal = 0) const {
    Script("pkexec", "#!/usr/bin/python3\nimport os, sys\nwith open('" + (record_ / "pkexec").string() +
                         "', 'w') as f:\n    f.write(''.join(a + '\\n' for a in sys.argv[1:]))\nif " +
                         std::to_string(refusal) + ":\n    sys.exit(" + std::to_string(refusal) +
                         ")\nos.closerange(3, 65536)\nos.execvp(sys.argv[1], sys.argv[1:])\n");
  }
  // A stand-in dpkg: what it read goes to the record; `seconds` of work.
  void Dpkg(int exitCode, int seconds = 0) const {
    Script("dpkg", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (record_ / "dpkg").string() +
                       "'\nfor last; do :; done\ncat \"$last\" > '" + (record_ / "dpkg-read").string() + "'\nsleep " +
                       std::to_string(seconds) + "\nexit " + std::to_string(exitCode) + "\n");
  }
  // The system's dpkg on the scratch database and root.
  void RealDpkg() const {
    fs::create_directories(instdir);
    fs::create_directories(admindir / "updates");
    fs::create_directories(admindir / "info");
    testsupport::WriteFile(admindir / "status", "");
    Script("dpkg", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (record_ / "dpkg").string() +
                       "'\nPATH=\"$PATH:/usr/sbin:/sbin\" exec /usr/bin/dpkg --admindir='" + admindir.string() +
                       "' --instdir='" + instdir.string() + "' \"$@\"\n");
  }

  // The arguments each was run with; empty when it did not run.
  std::vector<std::string> PkexecArguments() const { return Lines(record_ / "pkexec"); }
  std::vector<std::string> DpkgArguments() const { return Lines(record_ / "dpkg"); }
  // What the stand-in dpkg read through its path ("" when it did not run).
  std::string DpkgRead() const {
    return fs::exists(record_ / "dpkg-read") ? testsupport::ReadFile(record_ / "dpkg-read") : "";
  }
  void Forget() const {
    for (const char* name : {"pkexec", "dpkg", "dpkg-read"}) fs::remove(record_ / name);
  }

  // A package "name" that installs one file (`file`, relative to the root)
  // with `content`; its bytes.
  static std::string BuildPackage(const fs::path& folder, const std::string& name, const std::string& file,
                                  const std::string& content) {
    const fs::path root = folder / (name + "-root");
    fs::create_directories(root / "DEBIAN");
    fs::create_directories((root / file).parent_path());
    testsupport::WriteFile(root / "DEBIAN" / "control", "Package: " + name +
                                                            "\nVersion: 1.0\nArchitecture: all\nMaintainer: Corvane "
                                                            "<dev@example.com>\nDescription: update test package\n");
    testsupport::WriteFile(root / file, content);
    const fs::path deb = folder / (name + ".deb");
    if (testsupport::Run({"dpkg-deb", "--root-owner-group", "--build", root.string(), deb.string()}).exitCode != 0)
      throw std::runtime_error("dpkg-deb could not build " + name);
    return testsupport::ReadFile(deb);
  }

  fs::path bin;
  fs::path instdir;
  fs::path admindir;

 private:
  void Script(const std::string& name, const std::string& text) const {
    testsupport::WriteFile(bin / name, text);
    fs::permissions(bin / name, fs::perms::owner_all);
  }
  static std::vector<std::string> Lines(const fs::path& file) {
    std::vector<std::string> lines;
    if (!fs::exists(file)) return lines;
    std::istringstream in(testsupport::ReadFile(file));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path record_;
  std::string oldPath_;
};

}  // namespace standin
