// The categories "search" (method "query": the desktop search, its hits kept
// in the caller's session and handed out page by page) and "mail" (method
// "get": one e-mail hit of the last e-mail search in full).
#pragma once

#include <string>

#include "agent/server/actions/Action.h"

class SearchAction : public Action {
 public:
  int Execute(HttpRequest& request, HttpResponse& response) override;
  void Query(HttpRequest& request, HttpResponse& response, const std::string& query, bool email, int page);
};

class MailAction : public Action {
 public:
  int Execute(HttpRequest& request, HttpResponse& response) override;
  // False when the session holds no such e-mail hit (nothing was written).
  bool GetMail(HttpRequest& request, const std::string& messageId);
};

// Hits per page while the setting holds none that can be used.
inline constexpr int kDefaultSearchPageSize = 15;
// Guest sessions made for a search live this long (seconds).
inline constexpr int kSearchSessionTimeout = 300;
