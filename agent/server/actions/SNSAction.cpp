/*
 * Gives a caller a short session on login and later hands the login's Authorization header back as
 * a cookie. Auth stores the header in a new session and answers with the session's ID; GetToken
 * finds the session by that ID and sends the stored text as Set-Cookie with a tiny image. The two
 * requests share nothing but the session.
 */
#include "agent/server/actions/SNSAction.h"

#include "agent/server/access/Permission.h"
#include "agent/server/access/Session.h"
#include "agent/server/core/ServerContext.h"
#include "agent/server/http/HttpRequest.h"
#include "agent/server/http/HttpResponse.h"

const uint8_t kStatusGif[43] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                                0x00, 0x00, 0xFF, 0xFF, 0xF5, 0xFF, 0xFF, 0xF5, 0x21, 0xF9, 0x04,
                                0x05, 0x14, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01,
                                0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};

int SNSAction::Execute(HttpRequest& request, HttpResponse& response) {
  const std::string& method = request.actionName.method;
  if (method == "auth") {
    Auth(request, response);
  } else if (method == "getToken") {
    GetToken(request, response);
  } else {
    return UnknownMethod(response);
  }
  return 0;
}

void SNSAction::Auth(HttpRequest& request, HttpResponse& response) {
  bool owner = false;
  // Any result but 0 ends the method before a session is created.
  if (CheckDisclosureLogin(*context, request, response, &owner) != 0) return;
  // The shared and limited-disclosure IDs get a session without rights.
  auto session = SessionMap::Global().Create(kSessionTimeout, owner);
  const std::string* authorization = request.Header("authorization");
  session->SetValue("Authorization", authorization ? *authorization : std::string());
  result.Root().AddText("sessid", session->Id());
  FinishAction(response, 200);
}

void SNSAction::GetToken(HttpRequest& request, HttpResponse& response) {
  auto session = request.sessionId.empty() ? nullptr : FindSession(request.sessionId);
  if (!session) {
    response.status = 403;
    return;
  }
  std::optional<std::string> authorization = session->GetValue("Authorization");
  if (!authorization || !response.outputStream) return;
  // The head and the image go directly to the stream below, so the answer is marked as already
  // sent and FinishAction is not called.
  response.sent = true;
  response.SetHeader("Set-Cookie", *authorization);
  response.SetContentType("image/gif");
  response.contentLength = sizeof kStatusGif;
  response.SetStandardHeaders();
  // The head is built from the response's fields, so the cookie, type and length must be set
  // before this point.
  std::string head = response.SerializeHead("1.0");
  response.outputStream->Write(head.data(), head.size());
  response.outputStream->Write(kStatusGif, sizeof kStatusGif);
}
