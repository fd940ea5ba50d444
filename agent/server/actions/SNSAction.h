// The category "sns": a login for pages of social-network sites, and the
// cookie-setting image those pages load with the session it gave.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/server/actions/Action.h"

class SNSAction : public Action {
 public:
  // Methods "auth" and "getToken".
  int Execute(HttpRequest& request, HttpResponse& response) override;

  static constexpr int kSessionTimeout = 300;

 private:
  void Auth(HttpRequest& request, HttpResponse& response);
  void GetToken(HttpRequest& request, HttpResponse& response);
};

// The 1 x 1 transparent GIF the token answer carries.
extern const uint8_t kStatusGif[43];
