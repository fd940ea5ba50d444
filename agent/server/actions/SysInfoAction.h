// The category "sys": the server's status and information, and the access
// log of the last days.
#pragma once

#include "agent/server/actions/Action.h"

class SysInfoAction : public Action {
 public:
  // Methods "getStatus", "getInfo" and "getLog".
  int Execute(HttpRequest& request, HttpResponse& response) override;

  void GetStatus();
  void GetInfo();
  // 1 when the request was refused (the 401 answer, no document).
  int GetLog(HttpRequest& request, HttpResponse& response, int days);
};

// The configuration value "version" as the information shows it: 12 gives
// "v.1.2".
std::string FormatVersionText(int version);
