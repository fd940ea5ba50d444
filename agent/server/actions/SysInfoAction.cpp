/*
 * Answers with the server's status, its settings or its recent access log, depending on the method
 * name. The getters add their elements to the shared result document, and Execute then finishes it
 * with 200. GetInfo ends by calling GetStatus, so its answer holds the status too. GetLog can
 * refuse, and Execute then returns without finishing a document.
 */
#include "agent/server/actions/SysInfoAction.h"

#include <algorithm>
#include <cstdio>

#include "agent/server/access/Permission.h"
#include "agent/server/actions/AccessLog.h"
#include "agent/server/core/ServerContext.h"
#include "agent/server/http/HttpRequest.h"
#include "agent/server/http/HttpResponse.h"

int SysInfoAction::Execute(HttpRequest& request, HttpResponse& response) {
  const std::string& method = request.actionName.method;
  if (method == "getStatus") {
    GetStatus();
  } else if (method == "getInfo") {
    GetInfo();
  } else if (method == "getLog") {
    if (GetLog(request, response, request.GetIntParam("dayspan")) != 0) return 0;
  } else {
    return UnknownMethod(response);
  }
  FinishAction(response, 200);
  return 0;
}

void SysInfoAction::GetStatus() {
  Element* status = result.Root().AddChild("status");
  status->AddText("ip", context->RelayAddress());
  status->AddText("infostring", context->StatusText());
  status->AddInt("code", context->StatusCode());
}

void SysInfoAction::GetInfo() {
  result.Root().AddChild("sysinfo")->AddText("qnproxy", context->Config("qnproxy"));
  Element* server = result.Root().AddChild("srvinfo");
  server->AddText("qnhost", context->nodeName);
  server->AddText("msearch", context->Config("msearch"));
  server->AddText("version", FormatVersionText(context->IntConfig("version")));
  server->AddText("account", context->relayAccount);
  GetStatus();
}

int SysInfoAction::GetLog(HttpRequest& request, HttpResponse& response, int days) {
  // Checked before anything is added, so a refusal leaves no "logs" element behind.
  if (CheckPermission(*context, request, kMaskOwner, response) != 0) return 1;
  Element* logs = result.Root().AddChild("logs");
  logs->SetArray(true);
  // A "dayspan" of 0 or below counts as one day.
  for (const CAccessItem& row : AccessLogSelectRecent(std::max(days, 1))) {
    Element* item = logs->AddChild("item");
    item->AddInt("size", row.size);
    std::string href = row.href;
    std::replace(href.begin(), href.end(), '\\', '/');
    item->AddText("href", href);
    item->AddText("timestamp", row.timestamp);
  }
  return 0;
}

std::string FormatVersionText(int version) {
  char text[32];
  // Dividing by 10.0 keeps the tenths, which an integer division would drop: 25 gives "v.2.5" and
  // 100 gives "v.10.0". Even the largest int fits the buffer.
  std::snprintf(text, sizeof text, "v.%.1f", version / 10.0);
  return text;
}
