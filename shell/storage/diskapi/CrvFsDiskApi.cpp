/*
 * Turns each folder operation on the disk service into one GET whose query carries the paths, and
 * turns the outcome into a result number. A listing takes the provider's hold, waits a limited
 * time, then walks the JSON and adds one entry per usable item. The other four operations share
 * one helper and differ only in URL and accepted statuses. The listing reports a transport error
 * as -2, a refused hold or unreadable JSON as -1, and a wait that ran out as 408.
 */
#include "shell/storage/diskapi/CrvFsDiskApi.h"

#include <json/json.h>

#include <cstdlib>
#include <memory>
#include <sstream>

#include "common/ServiceEndpoints.h"
#include "common/Utils.h"
#include "shell/storage/log/LogFormat.h"
#include "shell/storage/log/SessionLog.h"

namespace {

const char kFolderType[] = "httpd/unix-directory";

void LogStatus(const char* op, long status, const std::string& headers) {
  LogText(SL_ERROR,
          FormatText("CCrvFsDiskApi::%s(): IServerXMLHTTPRequestPtr::send() failed with status: \"%ld\" "
                     "with response headers:\n%s",
                     op, status, headers.c_str()));
}

// Called directly by the listing and handed to PerformStatusRequest by the other operations, as
// LogStatus is, so both routes write the same texts.
void LogRequestError(const char* op, const platform::HttpTransfer& t) {
  LogText(SL_ERROR,
          FormatText("CCrvFsDiskApi::%s() failed with error: \"%08lx\", with msg: \"%s\", with src: "
                     "\"%s\", with desc: \"%s\"",
                     op, static_cast<unsigned long>(t.Error()), platform::HttpErrorName(t.Error()),
                     "HttpTransfer", t.ErrorText().c_str()));
}

// A member of an object (checked to be one by the caller), or null.
const Json::Value* Member(const Json::Value& object, const char* name) {
  // find takes the key as a begin and an end pointer and gives null for a missing key without
  // inserting one.
  return object.find(name, name + std::char_traits<char>::length(name));
}

// A member that must be a string; null when it is missing or of another type.
const Json::Value* StringMember(const Json::Value& object, const char* name) {
  const Json::Value* v = Member(object, name);
  return v && v->isString() ? v : nullptr;
}

// "actualsize" as the service sends it (decimal text), or as a plain number.
bool ReadSize(const Json::Value& v, std::string& text, uint64_t& size) {
  if (v.isString()) {
    text = v.asString();
    // strtoull stops at the first non-digit: "12x" gives 12, and text with no digits gives 0 and
    // still counts as a size.
    size = std::strtoull(text.c_str(), nullptr, 10);
    return true;
  }
  // Negative and fractional numbers fail this test, and the caller then skips the item.
  if (v.isUInt64()) {
    size = v.asUInt64();
    text = std::to_string(size);
    return true;
  }
  return false;
}

// A name the service gives is one entry of the folder; one that could
// reach another folder ("..", a "/") is not an entry.
bool UsableName(const std::string& name) {
  // A JSON string can hold a NUL through an escape, and code that reads the name as a C string
  // would stop there.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool ParseJson(const std::string& text, Json::Value& root, std::string& errors) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::istringstream in(text);
  try {
    return Json::parseFromStream(builder, in, &root, &errors);
  } catch (const std::exception& e) {  // the reader throws on nesting too deep
    errors = e.what();
    return false;
  }
}

}  // namespace

CCrvFsDiskApi::CCrvFsDiskApi() : endpoint_(CurrentServiceEndpoints().diskApi) {}

int CCrvFsDiskApi::_LIST(const std::string& path, const std::string& userName, const std::string& password) {
  const std::string url = endpoint_ + "/cvapi/getList/?path=" + path;
  LogText(SL_INFO, FormatText("CCrvFsDiskApi::_LIST() with arg: \"%s\" invoked...", url.c_str()));
  // Held until this method returns, so it covers both the request and the filling. The array
  // starts empty, so after a failed request or parse no entries of an earlier listing remain.
  ListingHold listing = BeginListing();
  if (!listing) {
    LogText(SL_ERROR, "CCrvFsDiskApi::_LIST(): another listing of this service is still running!");
    return -1;
  }

  platform::HttpTransfer request("GET", url, options_);
  // The sink below is given the request and the event. Declared last, it is destroyed first, while
  // both still exist.
  platform::Event event(platform::Event::Reset::Manual);
  CXMLReadyStateChangeDispatch sink(request, event);
  request.AddHeader("Content-Type", "text/xml");
  SetBasicAuthorization(userName, password, request);
  if (WaitForRequestCompletion(request, listPasses_, event) != 0) {
    LogText(SL_ERROR,
            FormatText("CCrvFsDiskApi::_LIST(): no answer within the wait from: \"%s\"", url.c_str()));
    return 408;
  }
  // A finished wait can still mean a failed transfer, so the error is looked at before the status.
  if (request.Error() != platform::HttpError::kNone) {
    LogRequestError("_LIST", request);
    return -2;
  }
  long status = request.Reply().status;
  if (status != 200 && status != 207) {
    LogStatus("_LIST", status, request.Reply().headerText);
    return static_cast<int>(status);
  }

  return FillFromListing(path, request.TakeBody());
}

int CCrvFsDiskApi::FillFromListing(const std::string& path, const std::string& answer) {
  Json::Value root;
  std::string errors;
  if (!ParseJson(answer, root, errors)) {
    // An answer that does not read is a failure, never an empty folder.
    LogText(SL_ERROR, FormatText("CCrvFsDiskApi::_LIST(): Json::Reader::parse() failed with error: \"%s\"",
                                 errors.c_str()));
    return -1;
  }
  // Readable JSON without the expected shape gives 200 and no entries, not even the folder itself;
  // an empty "items" gives the folder alone.
  if (!root.isObject()) return 200;
  // The service's own result: 0 is success and goes to the log as such.
  if (const Json::Value* code = Member(root, "resultCode"); code && code->isInt())
    LogText(code->asInt() == 0 ? SL_INFO : SL_ERROR,
            FormatText("CCrvFsDiskApi::_LIST(): ResultCode = \"%d\"", code->asInt()));
  const Json::Value* response = Member(root, "response");
  if (!response || !response->isObject()) return 200;
  const Json::Value* items = Member(*response, "items");
  if (!items || !(items->isArray() || items->isObject())) return 200;

  // For an object, JsonCpp goes through the values in key order, so members "b" and "a" are added
  // with "a" first.
  for (const Json::Value& item : *items) {
    if (!item.isObject()) continue;
    const Json::Value* name = StringMember(item, "name");
    if (!name) continue;
    std::string encoded;
    Utils::UrlEncode(name->asString(), encoded);
    // The name is appended directly, so path must end in "/": "/f/" and "a b" give "/f/a%20b".
    std::string href = path + encoded;
    LogText(SL_DEBUG, FormatText("Href File: %s", href.c_str()));
    // The raw name is tested, since encoding could hide a "/". The href is logged before this, so
    // a skipped name still shows in the log.
    if (!UsableName(name->asString())) continue;
    const Json::Value* prop = Member(item, "prop");
    if (!prop || !prop->isObject()) continue;
    const Json::Value* actualSize = Member(*prop, "actualsize");
    std::string sizeText;
    uint64_t size = 0;
    // Size and time are required, and an item lacking either is dropped. The content type may be
    // missing, which leaves it empty and the item a file.
    if (!actualSize || !ReadSize(*actualSize, sizeText, size)) continue;
    LogText(SL_DEBUG, FormatText("Content Length: %s", sizeText.c_str()));
    std::string contentType;
    int folder = 0;
    if (const Json::Value* type = StringMember(*prop, "contenttype")) {
      contentType = type->asString();
      LogText(SL_DEBUG, FormatText("Content Type: %s", contentType.c_str()));
      if (contentType == kFolderType) {
        folder = 1;
        LogText(SL_DEBUG, "Folder: TRUE");
      }
    }
    const Json::Value* datetime = StringMember(*prop, "datetime");
    if (!datetime) continue;
    LogText(SL_DEBUG, FormatText("Modify Time: %s", datetime->asCString()));
    Add(std::make_unique<CCrvFile>(href, folder, datetime->asString(), contentType, size));
    LogText(SL_DEBUG, "----------");
  }
  // The folder itself, as a WebDAV listing of depth 1 gives it.
  Add(std::make_unique<CCrvFile>(path, 1, std::string(), kFolderType, 0));
  return 200;
}

// PerformStatusRequest returns 200 for a status in success and other statuses unchanged. A
// transport failure gives -1 here, where the listing gives -2.
int CCrvFsDiskApi::Simple(const char* op, const std::string& url, std::initializer_list<long> success,
                          const std::string& userName, const std::string& password) {
  LogText(SL_INFO, FormatText("CCrvFsDiskApi::%s() with arg: \"%s\" invoked...", op, url.c_str()));
  platform::HttpTransfer request("GET", url, options_);
  request.AddHeader("Content-Type", "text/xml");
  SetBasicAuthorization(userName, password, request);
  return PerformStatusRequest(op, request, success, LogRequestError, LogStatus);
}

int CCrvFsDiskApi::_CREATE(const std::string& path, const std::string& userName,
                           const std::string& password) {
  // 204 is not accepted here, though the other three operations take it: it is logged as an error
  // and returned as 204.
  return Simple("_CREATE", endpoint_ + "/cvapi/mkdir/?path=" + path, {200, 201}, userName, password);
}

int CCrvFsDiskApi::_DELETE(const std::string& path, const std::string& userName,
                           const std::string& password) {
  return Simple("_DELETE", endpoint_ + "/cvapi/delete/?path=" + path, {200, 204, 207}, userName, password);
}

int CCrvFsDiskApi::_COPY(const std::string& source, const std::string& destination,
                         const std::string& userName, const std::string& password) {
  // Both paths go in as given. A raw "&" in source would end srcpath early, so they must arrive
  // percent-encoded.
  return Simple("_COPY", endpoint_ + "/cvapi/copy/?srcpath=" + source + "&destpath=" + destination,
                {200, 201, 204, 207}, userName, password);
}

int CCrvFsDiskApi::_MOVE(const std::string& source, const std::string& destination,
                         const std::string& userName, const std::string& password) {
  return Simple("_MOVE", endpoint_ + "/cvapi/move/?srcpath=" + source + "&destpath=" + destination,
                {200, 201, 204, 207}, userName, password);
}
