/*
 * Turns the result an action has collected into the response body, and answers methods it does not
 * know.
 */
#include "agent/server/actions/Action.h"

#include "agent/server/http/HttpResponse.h"

void Action::FinishAction(HttpResponse& response, int status) {
  result.SetStatus(status);
  result.SetMessage({});
  result.Finish(format);
  response.SetBody(result.TakeOutput());
}

int Action::UnknownMethod(HttpResponse& response) {
  response.status = 400;
  return 1;
}
