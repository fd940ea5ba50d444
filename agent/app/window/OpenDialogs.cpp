#include "agent/app/window/OpenDialogs.h"

#include <dlfcn.h>
#include <glib-object.h>
#include <wx/dialog.h>
#include <wx/toplevel.h>

namespace {

// GTK's entry points, from the toolkit the program already runs on (wx
// links it; its headers are not needed for these few calls).
struct Gtk {
  GList* (*listToplevels)() = nullptr;
  GType (*dialogType)() = nullptr;
  gboolean (*isModal)(void*) = nullptr;
  gboolean (*isVisible)(void*) = nullptr;
  void (*respond)(void*, int) = nullptr;
};

const Gtk& GtkCalls() {
  static const Gtk gtk = [] {
    Gtk found;
    found.listToplevels = reinterpret_cast<GList* (*)()>(dlsym(RTLD_DEFAULT, "gtk_window_list_toplevels"));
    found.dialogType = reinterpret_cast<GType (*)()>(dlsym(RTLD_DEFAULT, "gtk_dialog_get_type"));
    found.isModal = reinterpret_cast<gboolean (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_window_get_modal"));
    found.isVisible = reinterpret_cast<gboolean (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_widget_get_visible"));
    found.respond = reinterpret_cast<void (*)(void*, int)>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
    return found;
  }();
  return gtk;
}

constexpr int kGtkResponseDeleteEvent = -4;

}  // namespace

int EndOpenDialogs() {
  int ended = 0;
  // The program's own: wx ends nested modal loops in turn, innermost first.
  for (wxWindow* window : wxTopLevelWindows)
    if (auto* dialog = wxDynamicCast(window, wxDialog); dialog && dialog->IsModal()) {
      dialog->EndModal(wxID_CANCEL);
      ++ended;
    }
  // The native boxes: wx's own windows are plain GTK windows, never GTK
  // dialogs, so only the desktop's boxes are answered here.
  const Gtk& gtk = GtkCalls();
  if (!gtk.listToplevels || !gtk.dialogType || !gtk.isModal || !gtk.isVisible || !gtk.respond) return ended;
  GList* toplevels = gtk.listToplevels();
  for (GList* item = toplevels; item; item = item->next) {
    void* window = item->data;
    if (!G_TYPE_CHECK_INSTANCE_TYPE(window, gtk.dialogType()) || !gtk.isModal(window) || !gtk.isVisible(window))
      continue;
    gtk.respond(window, kGtkResponseDeleteEvent);
    ++ended;
  }
  g_list_free(toplevels);
  return ended;
}
