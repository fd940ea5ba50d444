/*
 * Publishes a tray icon with a GTK menu through the app indicator library, and asks the session
 * bus whether a panel is there to show it. Create builds the menu, ties each labelled entry to a
 * stored command and makes the indicator active as its last step. All resources sit in one State,
 * whose destructor also cleans up when Create gives up halfway.
 */
#include "platform/tray/StatusNotifierItem.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <utility>

namespace platform::tray {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

void OnItemActivated(GtkMenuItem*, gpointer data) {
  auto* activate = static_cast<std::function<void()>*>(data);
  if (*activate) (*activate)();
}

}  // namespace

struct StatusNotifierItem::State {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  // Kept at fixed addresses for the signal handlers.
  std::vector<std::unique_ptr<std::function<void()>>> commands;

  // The body runs before the members are destroyed, so the menu items and their signal handlers go
  // before the commands they point to.
  ~State() {
    if (indicator) {
      app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator);
    }
    if (menu) gtk_widget_destroy(menu);
    // Destroying the widget doesn't release the reference taken in Create; that reference keeps
    // the pointer valid until here.
    if (menu) g_object_unref(menu);
  }
};

// Blocks the caller for up to two seconds while the bus answers. A missing bus, an error or a
// timeout all count as no host.
bool StatusNotifierHostAvailable() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kWatcherName),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return owned;
}

std::unique_ptr<StatusNotifierItem> StatusNotifierItem::Create(
    const std::string& id, const std::filesystem::path& iconFolder, const std::string& iconName,
    const std::string& title, std::vector<TrayMenuItem> menu, int secondaryItem) {
  auto state = std::make_unique<State>();
  state->menu = gtk_menu_new();
  // A new menu has a floating reference; sinking it makes State an owner, which the destructor
  // relies on.
  g_object_ref_sink(state->menu);
  GtkWidget* secondary = nullptr;
  for (size_t i = 0; i < menu.size(); ++i) {
    GtkWidget* item;
    if (menu[i].label.empty()) {
      item = gtk_separator_menu_item_new();
    } else {
      item = gtk_menu_item_new_with_label(menu[i].label.c_str());
      state->commands.push_back(std::make_unique<std::function<void()>>(std::move(menu[i].activate)));
      g_signal_connect(item, "activate", G_CALLBACK(OnItemActivated), state->commands.back().get());
    }
    // Separators count as positions too: with items "Open", separator, "Quit", index 2 means
    // "Quit". The cast lets -1 match nothing.
    if (static_cast<int>(i) == secondaryItem) secondary = item;
    gtk_menu_shell_append(GTK_MENU_SHELL(state->menu), item);
  }
  gtk_widget_show_all(state->menu);

  state->indicator = app_indicator_new_with_path(
      id.c_str(), iconName.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, iconFolder.c_str());
  if (!state->indicator) return nullptr;
  app_indicator_set_title(state->indicator, title.c_str());
  app_indicator_set_menu(state->indicator, GTK_MENU(state->menu));
  if (secondary) app_indicator_set_secondary_activate_target(state->indicator, secondary);
  app_indicator_set_status(state->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(state)));
}

StatusNotifierItem::StatusNotifierItem(std::unique_ptr<State> state) : state_(std::move(state)) {}
StatusNotifierItem::~StatusNotifierItem() = default;

}  // namespace platform::tray
