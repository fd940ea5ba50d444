/*
 * Sends desktop notifications over the session bus and remembers the number the service answers
 * with, so that the next call can name the notification it replaces. The connection is opened by
 * the first Show and kept in a shared state. Answers arrive later on the main loop and reach that
 * state through a weak pointer, so the object may be destroyed while a call is under way.
 */
#include "platform/tray/DesktopNotification.h"

#include <gio/gio.h>

#include <utility>

namespace platform::tray {

struct DesktopNotification::State {
  std::string appName;
  GDBusConnection* bus = nullptr;
  guint32 id = 0;  // the notification shown last; 0: none yet
  ~State() {
    if (bus) g_object_unref(bus);
  }
};

namespace {

struct Pending {
  std::weak_ptr<DesktopNotification::State> state;
};

}  // namespace

DesktopNotification::DesktopNotification(std::string appName) : state_(std::make_shared<State>()) {
  state_->appName = std::move(appName);
}

DesktopNotification::~DesktopNotification() = default;

bool DesktopNotification::Show(const std::string& title, const std::string& body) {
  // A failed connection leaves the pointer null, so the next Show tries again.
  if (!state_->bus) state_->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!state_->bus) return false;
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // g_variant_new consumes both builders, and the call below takes over the floating tuple, so
  // nothing here is freed by hand.
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", state_->appName.c_str(), state_->id, "",
                                       title.c_str(), body.c_str(), &actions, &hints, -1);
  // The answer (the notification's number) comes on the main loop; the
  // state may be gone by then.
  auto* pending = new Pending{state_};
  g_dbus_connection_call(
      state_->bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify", parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        // On an error or timeout the earlier id stays in use.
        if (!reply) return;
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        if (auto state = pending->state.lock()) state->id = id;
      },
      pending);
  return true;
}

}  // namespace platform::tray
