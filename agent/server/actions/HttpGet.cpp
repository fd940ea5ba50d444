// The GET handler: every GET names an action (a plain file request names the
// file action) and is answered by the action dispatcher.
#include "agent/server/actions/ActionDispatch.h"
#include "agent/server/http/HttpMethod.h"

class CHttp_GET : public CHttpMethod {
 public:
  using CHttpMethod::CHttpMethod;
  void Execute(RequestPath&) override { ServeGetAction(context, request, response); }
};
REGISTER_HTTP_METHOD(HTTP_GET, CHttp_GET);
