// CorvaneWebPane: the browser of one HTML dialog in a process of its own, the
// out-of-process browser embedded through XEmbed: the program's window holds
// a GtkSocket, and this process puts a WebKitWebView into a GtkPlug for it.
// The program speaks to it over a socket pair (`--fd N`) in the frames of
// platform/ui/WebPaneFrames.h; the messages are listed in
// platform/ui/WebPaneProcess.cpp. Nothing here waits for the program:
// navigation decisions and page requests are held and finished when its
// answer comes. The process ends when the socket closes (the dialog let its
// browser go, or the program ended), and WebKit's own processes with it.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "platform/fs/Files.h"
#include "platform/ui/WebPaneFrames.h"

namespace {

using platform::ui::EncodeWebPaneFrame;
using platform::ui::WebPaneFrame;
using platform::ui::WebPaneFrameReader;

struct Host {
  int fd = -1;
  WebPaneFrameReader reader;
  GtkWidget* plug = nullptr;
  WebKitWebView* view = nullptr;
  std::string handlerName;
  long lastId = 0;
  std::map<long, WebKitPolicyDecision*> decisions;
  std::map<long, WebKitURISchemeRequest*> requests;
};

Host host;

void Send(const Json::Value& head) {
  const std::string frame = EncodeWebPaneFrame(head);
  if (!platform::SendAll(host.fd, frame.data(), frame.size())) gtk_main_quit();
}

void SendUrl(const char* type, const char* url) {
  Json::Value head;
  head["t"] = type;
  head["url"] = url ? url : "";
  Send(head);
}

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A page never opens a window of its own: the program decides what the
    // link does.
    webkit_policy_decision_ignore(decision);
    SendUrl("newWindow", url);
    return TRUE;
  }
  const long id = ++host.lastId;
  host.decisions[id] = WEBKIT_POLICY_DECISION(g_object_ref(decision));
  Json::Value head;
  head["t"] = "navigating";
  head["id"] = Json::Int64{id};
  head["url"] = url ? url : "";
  Send(head);
  return TRUE;
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) SendUrl("loaded", webkit_web_view_get_uri(view));
}

gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* url, GError*, gpointer) {
  SendUrl("error", url);
  return FALSE;
}

void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  if (!text) return;
  Json::Value head;
  head["t"] = "message";
  head["text"] = text;
  g_free(text);
  Send(head);
}

// The script's value as text: an object as JSON, undefined as "undefined",
// anything else as the language's own String().
void OnScriptDone(GObject* view, GAsyncResult* result, gpointer data) {
  Json::Value head;
  head["t"] = "result";
  head["id"] = Json::Int64{reinterpret_cast<intptr_t>(data)};
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  head["ok"] = value != nullptr;
  if (value) {
    char* text = jsc_value_is_undefined(value) ? g_strdup("undefined")
                 : jsc_value_is_object(value)  ? jsc_value_to_json(value, 0)
                                               : jsc_value_to_string(value);
    head["value"] = text ? text : "";
    g_free(text);
    g_object_unref(value);
  } else {
    head["error"] = error ? error->message : "";
  }
  if (error) g_error_free(error);
  Send(head);
}

void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  const long id = ++host.lastId;
  host.requests[id] = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  Json::Value head;
  head["t"] = "request";
  head["id"] = Json::Int64{id};
  head["url"] = webkit_uri_scheme_request_get_uri(request);
  Send(head);
}

void Start(const Json::Value& init) {
  WebKitWebContext* context = webkit_web_context_get_default();
  for (const auto& scheme : init["schemes"])
    webkit_web_context_register_uri_scheme(context, scheme.asCString(), &OnSchemeRequest, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  host.handlerName = init["handler"].asString();
  const std::string signal = "script-message-received::" + host.handlerName;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&OnScriptMessage), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, host.handlerName.c_str());
  WebKitUserScript* script =
      webkit_user_script_new(init["script"].asCString(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  host.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  g_object_unref(content);
  g_signal_connect(host.view, "decide-policy", G_CALLBACK(&OnDecidePolicy), nullptr);
  g_signal_connect(host.view, "load-changed", G_CALLBACK(&OnLoadChanged), nullptr);
  g_signal_connect(host.view, "load-failed", G_CALLBACK(&OnLoadFailed), nullptr);
  // No context menu: the dialog's page is the program's face, not a web page.
  g_signal_connect(host.view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) { return TRUE; }),
                   nullptr);
  const auto socket = static_cast<Window>(init["socket"].asUInt64());
  if (!socket) {
    // Unembedded, the plug would be a window of its own.
    std::fprintf(stderr, "CorvaneWebPane: no window to show the page in\n");
    gtk_main_quit();
    return;
  }
  host.plug = gtk_plug_new(socket);
  g_signal_connect(host.plug, "destroy", G_CALLBACK(&gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(host.plug), GTK_WIDGET(host.view));
  gtk_widget_show_all(host.plug);
}

void Handle(const WebPaneFrame& frame) {
  const Json::Value& head = frame.head;
  const std::string type = head["t"].asString();
  if (type == "init" && !host.view) {
    Start(head);
  } else if (!host.view) {
    return;
  } else if (type == "load") {
    webkit_web_view_load_uri(host.view, head["url"].asCString());
  } else if (type == "run") {
    const std::string code = head["code"].asString();
    webkit_web_view_evaluate_javascript(
        host.view, code.data(), static_cast<gssize>(code.size()), nullptr, nullptr, nullptr, &OnScriptDone,
        reinterpret_cast<gpointer>(static_cast<intptr_t>(head["id"].asInt64())));
  } else if (type == "decide") {
    auto found = host.decisions.find(static_cast<long>(head["id"].asInt64()));
    if (found == host.decisions.end()) return;
    if (head["allow"].asBool())
      webkit_policy_decision_use(found->second);
    else
      webkit_policy_decision_ignore(found->second);
    g_object_unref(found->second);
    host.decisions.erase(found);
  } else if (type == "page") {
    auto found = host.requests.find(static_cast<long>(head["id"].asInt64()));
    if (found == host.requests.end()) return;
    if (head["ok"].asBool()) {
      GBytes* bytes = g_bytes_new(frame.body.data(), frame.body.size());
      GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
      webkit_uri_scheme_request_finish(found->second, stream, static_cast<gint64>(frame.body.size()),
                                       head["mime"].asCString());
      g_object_unref(stream);
      g_bytes_unref(bytes);
    } else {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(found->second, error);
      g_error_free(error);
    }
    g_object_unref(found->second);
    host.requests.erase(found);
  } else if (type == "scheme") {
    webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), head["name"].asCString(),
                                           &OnSchemeRequest, nullptr, nullptr);
  }
}

gboolean OnReadable(gint fd, GIOCondition, gpointer) {
  char buffer[65536];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got <= 0) {
    // The program let the browser go, or ended.
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  host.reader.Feed(buffer, static_cast<size_t>(got));
  WebPaneFrame frame;
  while (host.reader.Next(&frame)) Handle(frame);
  if (host.reader.Broken()) {
    std::fprintf(stderr, "CorvaneWebPane: the program's messages are malformed\n");
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--fd") != 0) {
    std::fprintf(stderr, "usage: CorvaneWebPane --fd N (started by Corvane, not by hand)\n");
    return 2;
  }
  host.fd = std::atoi(argv[2]);
  gtk_init(&argc, &argv);
  g_unix_fd_add(host.fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &OnReadable, nullptr);
  gtk_main();
  // WebKit's processes end as their connections to this one close.
  return 0;
}
