#include "agent/server/actions/ActionDispatch.h"

#include <memory>
#include <utility>

#include "agent/server/actions/AuthAction.h"
#include "agent/server/actions/FileAction.h"
#include "agent/server/actions/PluginAction.h"
#include "agent/server/actions/SNSAction.h"
#include "agent/server/actions/SearchAction.h"
#include "agent/server/actions/SysInfoAction.h"
#include "agent/server/core/RequestPath.h"
#include "agent/server/core/ServerContext.h"
#include "agent/server/http/HttpRequest.h"
#include "agent/server/http/HttpResponse.h"

namespace {

template <class A>
std::unique_ptr<Action> Make() {
  return std::make_unique<A>();
}

struct Category {
  const char* name;
  std::unique_ptr<Action> (*make)();  // null while the category's action is not built in
};

// The categories of "qn", compared in this order. An action that is not
// built in leaves a null here, and its category answers 501.
const Category kCategories[] = {
    {"file", &Make<FileAction>},     {"auth", &Make<AuthAction>}, {"search", &Make<SearchAction>},
    {"mail", &Make<MailAction>}, {"sys", &Make<SysInfoAction>}, {"sns", &Make<SNSAction>},
};

// Whether an action may change something: then loopback trust needs the
// mark of the agent's own page script, since a link or a page of another
// site may start any action through the owner's browser. The built-in ones
// that do are listed (sessions, upload tickets, the social-network login);
// a plug-in may do anything. The others only read, and their answer goes to
// the browser, never to a page of another site.
bool MayChangeState(const ActionName& name) {
  static constexpr std::pair<const char*, const char*> kChanging[] = {
      {"auth", nullptr},
      {"file", "getTicket"},
      {"sns", nullptr},
  };
  if (name.nameSpace != "qn") return true;
  for (const auto& [category, method] : kChanging)
    if (name.category == category && (!method || name.method == method)) return true;
  return false;
}

int Refuse(HttpResponse& response, int status) {
  response.status = status;
  response.SetStandardHeaders();
  return 0;
}

}  // namespace

void NameGetAction(HttpRequest& request) {
  if (request.IsActionPath()) return;
  const std::string& path = request.path;
  size_t second = path.size() > 1 ? path.find('/', 1) : std::string::npos;

  // An action form is a folder segment (the one after the node) that
  // begins with "@"; an "@" deeper in the path begins an ordinary name, so
  // /node/MyStorage/@note.txt is that file.
  if (second != std::string::npos && path.compare(second, 2, "/@") == 0) {
    const size_t at = second;
    size_t slash = path.find('/', at + 2);
    if (slash != std::string::npos) {
      request.parameters["action"] = path.substr(at + 2, slash - at - 2);
      request.parameters["_pathinfo"] = path.substr(slash);
    } else {
      request.parameters["action"] = "qn.file.get";
    }
    return;
  }

  std::string filePath = path;
  if (request.relayPublic) ConfineToPublicFolder(filePath);
  request.parameters["path"] = filePath;
  request.parameters["action"] = "qn.file.get";
}

int DispatchAction(ServerContext& context, HttpRequest& request, HttpResponse& response) {
  const std::string* text = request.Param("action");
  if (!text) return Refuse(response, 400);
  if (request.SplitActionName(*text) != 0) return Refuse(response, 400);

  const ActionName& name = request.actionName;
  if (MayChangeState(name)) request.changesState = true;
  std::unique_ptr<Action> action;
  if (name.nameSpace == "qn") {
    const Category* category = nullptr;
    for (const auto& c : kCategories) {
      if (name.category == c.name) {
        category = &c;
        break;
      }
    }
    if (!category) return Refuse(response, 400);
    if (!category->make) return Refuse(response, 501);
    action = category->make();
  } else {
    auto entry = context.plugins ? context.plugins->Find(name.nameSpace) : nullptr;
    if (!entry || entry->enabled != 1) return Refuse(response, 400);
    action = std::make_unique<PluginAction>(std::move(entry));
  }
  action->context = &context;
  RunAction(response, *action, request);
  return 0;
}

int ServeGetAction(ServerContext& context, HttpRequest& request, HttpResponse& response) {
  NameGetAction(request);
  return DispatchAction(context, request, response);
}

const char* ContentTypeForFormat(int format) { return format == kFormatXml ? "text/xml" : "text/javascript"; }

void RunAction(HttpResponse& response, Action& action, HttpRequest& request) {
  if (const std::string* rformat = request.Param("rformat")) {
    if (*rformat == "JSON") {
      action.format = kFormatJson;
    } else if (*rformat == "XML") {
      action.format = kFormatXml;
    } else if (*rformat == "JSONP") {
      action.format = kFormatJsonp;
      // The callback name is written into a script: only a plain identifier.
      const std::string* callback = request.Param("f");
      if (callback && !action.result.SetCallback(*callback)) {
        Refuse(response, 400);
        return;
      }
    }
  }
  action.result.AddActionElement(request.actionName.whole);
  action.Execute(request, response);
  if (response.sent) return;
  if (response.status == 200) {
    response.SetNoCacheHeaders();
    if (!response.contentTypeSet) response.SetContentType(ContentTypeForFormat(action.format));
    if (!response.charsetSet) response.SetCharset("UTF-8");
  }
  // Every answer says how long it is, so kept-alive clients find its end.
  response.SetStandardHeaders();
}
