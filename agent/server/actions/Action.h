// The base of every action of the namespace "qn" and of the plug-in action:
// one object per request, made, run and freed by DispatchAction.
#pragma once

#include "agent/server/core/ActionResult.h"

class ServerContext;
struct HttpRequest;
class HttpResponse;

class Action {
 public:
  virtual ~Action() = default;
  // 0 when handled; 1 for a method the action does not know (the dispatcher
  // ignores the value).
  virtual int Execute(HttpRequest& request, HttpResponse& response) = 0;

  int format = kFormatJson;
  ActionResult result;
  ServerContext* context = nullptr;  // set by the dispatcher; not owned
  int reserved = 0;

 protected:
  // The last step of every action that writes a document: status into
  // "mestat", render in the action's format, body of the response.
  void FinishAction(HttpResponse& response, int status);
  // What a method that the action does not know answers: 400 without a body.
  int UnknownMethod(HttpResponse& response);
};
