// The category "auth": session ids for the owner and for guests.
#pragma once

#include "agent/server/actions/Action.h"

class AuthAction : public Action {
 public:
  // Methods "getSessionId", "tellSessId" and "logout".
  int Execute(HttpRequest& request, HttpResponse& response) override;

  // Lifetime of the sessions handed out here, in seconds.
  static constexpr int kSessionTimeout = 600;
  // The longest lifetime of any session the agent makes; a session told
  // by "tellSessId" gets no more.
  static constexpr int kLongestSessionTimeout = kSessionTimeout;

 private:
  void GetSessionId(HttpRequest& request, HttpResponse& response);
  void TellSessId(HttpRequest& request, HttpResponse& response);
  void Logout(HttpRequest& request, HttpResponse& response);
};
