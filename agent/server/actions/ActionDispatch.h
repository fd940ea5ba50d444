// The road from a GET request to a running action: naming the action from the
// path, picking the action class, choosing the output format and completing
// the answer.
#pragma once

#include "agent/server/actions/Action.h"

class ServerContext;
struct HttpRequest;
class HttpResponse;

// Puts "action" (and "path" or "_pathinfo") into the request's parameters
// from its path, as the GET handler does before dispatching:
//   /node/do                  the query's "action" stays;
//   /node/@ns.cat.method/rest that action, "_pathinfo" = /rest;
//   /node/@anything           "qn.file.get" with the query's "path";
//   any other path            "qn.file.get" with "path" = the path (inside
//                             public_html on relay public connections).
void NameGetAction(HttpRequest& request);

// What the GET handler does: NameGetAction, then DispatchAction.
int ServeGetAction(ServerContext& context, HttpRequest& request, HttpResponse& response);

// Runs the action the parameter "action" names; 400 without a body when it
// is missing, malformed, of an unknown category or of an unknown or disabled
// plug-in namespace. Returns 0.
int DispatchAction(ServerContext& context, HttpRequest& request, HttpResponse& response);

// Chooses the output format from "rformat" (and the JSONP callback from
// "f"), adds the "action" element, runs the action and completes the head.
void RunAction(HttpResponse& response, Action& action, HttpRequest& request);

// The content type of a format's documents.
const char* ContentTypeForFormat(int format);
