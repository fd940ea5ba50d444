#include "shell/ui/desktop/DesktopOpener.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/wait.h>

#include <thread>

namespace {

void TakeError(GError* failure, std::string* error, const std::string& fallback) {
  if (error) *error = failure && failure->message ? failure->message : fallback;
  if (failure) g_error_free(failure);
}

void KeepPid(GDesktopAppInfo*, GPid pid, gpointer data) { *static_cast<pid_t*>(data) = pid; }

}  // namespace

bool OpenWithDesktopHandler(const std::string& path, pid_t* process, std::string* error) {
  if (process) *process = 0;
  GFile* file = g_file_new_for_path(path.c_str());
  GError* failure = nullptr;
  // The type as the desktop sees it: by name and, where that is unsure, by
  // the first bytes of the content.
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE,
                                      nullptr, &failure);
  if (!info) {
    g_object_unref(file);
    TakeError(failure, error, "the file cannot be read");
    return false;
  }
  std::string type = g_file_info_get_content_type(info) ? g_file_info_get_content_type(info) : "";
  g_object_unref(info);
  GAppInfo* handler = type.empty() ? nullptr : g_app_info_get_default_for_type(type.c_str(), FALSE);
  if (!handler) {
    g_object_unref(file);
    if (error) *error = "no program opens files of type \"" + type + "\"";
    return false;
  }
  GList uris{};
  gchar* uri = g_file_get_uri(file);
  uris.data = uri;
  bool started = false;
  pid_t pid = 0;
  if (G_IS_DESKTOP_APP_INFO(handler)) {
    // Not reaped by GLib: the file monitor watches the process and reaps it.
    started = g_desktop_app_info_launch_uris_as_manager(
        G_DESKTOP_APP_INFO(handler), &uris, nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, KeepPid, &pid,
        &failure);
  } else {
    started = g_app_info_launch_uris(handler, &uris, nullptr, &failure);
  }
  g_free(uri);
  g_object_unref(handler);
  g_object_unref(file);
  if (!started) {
    TakeError(failure, error, "the program cannot be started");
    return false;
  }
  if (process) {
    *process = pid;
  } else if (pid > 0) {
    // Nobody watches it: reaped when it ends.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  }
  return true;
}
