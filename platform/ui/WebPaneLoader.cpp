/*
 * Finds and loads the browser library on first need and creates panes either in a browser process
 * or through that library. The chosen mode and the table of page schemes decide the path: a scheme
 * registered in process mode reaches the library only if a pane falls back to it.
 */
#include <dlfcn.h>
#include <unistd.h>
#include <wx/log.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ui/WebPane.h"
#include "platform/ui/WebPaneProcess.h"

namespace platform::ui {

namespace {

struct WebPaneLibrary {
  CreateWebPaneProc create = nullptr;
  RegisterPageSchemeProc registerScheme = nullptr;
};

// The library beside the program (the program folder), else where the build
// made it, else by name on the loader's path. Loaded once and kept: the
// browser's libraries cannot be unloaded.
#ifdef CORVANE_WEB_PANE_BUILD_PATH
constexpr const char* kLibraryBuildPath = CORVANE_WEB_PANE_BUILD_PATH;
#else
constexpr const char* kLibraryBuildPath = nullptr;
#endif

const WebPaneLibrary& Library() {
  // A static initialiser runs once, so a failed load is kept too: later calls get the empty entry
  // points without another try or log line.
  static const WebPaneLibrary library = [] {
    WebPaneLibrary found;
    const std::vector<std::string> candidates = CompanionPaths(kWebPaneLibraryName, kLibraryBuildPath);
    void* handle = nullptr;
    std::string why;
    for (const auto& path : candidates) {
      // Paths with no file are skipped, so they leave no error text behind.
      if (access(path.c_str(), F_OK) != 0) continue;
      if ((handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))) break;
      // dlerror clears its message when read, so it is called once and the result kept.
      const char* error = dlerror();
      why = error ? error : path;
    }
    if (!handle && !(handle = dlopen(kWebPaneLibraryName, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))) {
      const char* error = dlerror();
      why = error ? error : kWebPaneLibraryName;
    }
    if (!handle) {
      wxLogError("The browser library could not be loaded: %s", wxString::FromUTF8(why));
      return found;
    }
    found.create = reinterpret_cast<CreateWebPaneProc>(dlsym(handle, kCreateWebPaneName));
    found.registerScheme = reinterpret_cast<RegisterPageSchemeProc>(dlsym(handle, kRegisterPageSchemeName));
    if (!found.create || !found.registerScheme) {
      wxLogError("The browser library lacks its entry points");
      // Both pointers are cleared together, so callers need to test only the one they use.
      found = {};
    }
    return found;
  }();
  return library;
}

bool& BrowserProcessChosen() {
  static bool chosen = false;
  return chosen;
}

}  // namespace

std::vector<std::string> CompanionPaths(const std::string& name, const char* buildPath) {
  std::vector<std::string> paths;
  std::error_code ec;
  // The link gives the program's own path, so the search does not depend on the working directory.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) paths.push_back((exe.parent_path() / name).string());
  if (buildPath) paths.emplace_back(buildPath);
  return paths;
}

void UseBrowserProcess(bool on) {
  BrowserProcessChosen() = on;
  if (on) KeepGlOutOfThisProcess();
}

void ToolkitStarted() { TakeBackGlSetting(); }

IWebPane* CreateWebPane(const WebPaneOptions& options) {
  // A null pane means the process could not be used, and creation goes on with the library in this
  // process.
  if (BrowserProcessChosen())
    if (IWebPane* pane = CreateProcessWebPane(options)) return pane;
  const WebPaneLibrary& library = Library();
  if (!library.create) return nullptr;
  // Schemes registered while the panes were to run elsewhere (the library
  // registers each scheme once).
  for (const auto& [scheme, server] : PageSchemes()) library.registerScheme(&scheme, &server);
  return library.create(&options);
}

bool RegisterPageScheme(const std::string& scheme, const PageServer& server) {
  // The first server of a scheme holds, as in the browser itself.
  if (!PageSchemes().emplace(scheme, server).second) return true;
  // Panes already running are told now; later ones get the scheme from the table when they start.
  if (BrowserProcessChosen()) {
    AddSchemeToBrowserProcesses(scheme);
    return true;
  }
  const WebPaneLibrary& library = Library();
  if (!library.registerScheme) return false;
  library.registerScheme(&scheme, &server);
  return true;
}

}  // namespace platform::ui
