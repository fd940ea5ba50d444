#include "agent/server/actions/AuthAction.h"

#include <algorithm>

#include "agent/server/access/Permission.h"
#include "agent/server/access/Session.h"
#include "agent/server/core/ServerContext.h"
#include "agent/server/http/HttpRequest.h"
#include "agent/server/http/HttpResponse.h"

namespace {

std::string ParamText(const HttpRequest& request, const std::string& name) {
  const std::string* value = request.Param(name);
  return value ? *value : std::string();
}

}  // namespace

int AuthAction::Execute(HttpRequest& request, HttpResponse& response) {
  const std::string& method = request.actionName.method;
  if (method == "getSessionId") {
    GetSessionId(request, response);
  } else if (method == "tellSessId") {
    TellSessId(request, response);
  } else if (method == "logout") {
    Logout(request, response);
  } else {
    return UnknownMethod(response);
  }
  return 0;
}

void AuthAction::GetSessionId(HttpRequest& request, HttpResponse& response) {
  auto info = std::make_unique<Element>("info");
  std::string id = ParamText(request, "id");
  std::string sessionId;
  SessionMap& sessions = SessionMap::Global();
  if (id == "guest") {
    sessionId = sessions.Create(kSessionTimeout, false)->Id();
  } else {
    if (RefuseTooManyGuesses(request, response)) {
      response.SetStandardHeaders();
      return;
    }
    Credentials given{id, ParamText(request, "password")};
    const bool right = CredentialsMatch(given, context->account, context->password);
    NotePasswordGuess(request, right);
    if (!right) {
      FinishAction(response, 508);
      return;
    }
    // A session known before the login is lifted and moves to a new id.
    std::optional<std::string> raised;
    if (!request.sessionId.empty()) raised = sessions.RaiseToOwner(request.sessionId);
    sessionId = raised ? *raised : sessions.Create(kSessionTimeout, true)->Id();
  }
  info->AddText("sessid", sessionId);
  info->AddInt("validtime", kSessionTimeout);
  result.Root().Append(std::move(info));
  FinishAction(response, 200);
}

// A session for the owner, under an id the agent draws itself: whoever
// could choose the id could hand it to someone else before the owner uses
// it. Only the agent's own program (which proves it with the secret of the
// run, see ServerContext::agentSecret) may name the id; the answer says the
// id in "info" in either case.
void AuthAction::TellSessId(HttpRequest& request, HttpResponse& response) {
  if (CheckPermission(*context, request, kMaskOwner, response) != 0) return;
  const std::string* proof = request.Header("x-corvane-agent-secret");
  const bool agent = proof && CredentialsMatch({"agent", *proof}, "agent", context->agentSecret);
  const std::string named = ParamText(request, "sessid");
  if (agent && !IsWellFormedSessionId(named)) {
    FinishAction(response, 400);
    return;
  }
  // No longer lifetime than the agent gives its own sessions.
  const int timeout = std::clamp(request.GetIntParam("timeout"), 0, kLongestSessionTimeout);
  SessionMap& sessions = SessionMap::Global();
  auto session = agent ? sessions.Store(named, timeout, true) : sessions.Create(timeout, true);
  session->SetValue("account", ParamText(request, "account"));
  auto info = std::make_unique<Element>("info");
  info->AddText("sessid", session->Id());
  info->AddInt("validtime", timeout);
  result.Root().Append(std::move(info));
  FinishAction(response, 200);
}

// Ends the session the request names (";sessid="): from then on its id
// opens nothing. Knowing the id is what gave its rights, so it is all that
// ending it takes; a request that names no live session changes nothing and
// gets the same answer.
void AuthAction::Logout(HttpRequest& request, HttpResponse& response) {
  if (!request.sessionId.empty()) SessionMap::Global().Remove(request.sessionId);
  FinishAction(response, 200);
}
