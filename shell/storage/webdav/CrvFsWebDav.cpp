/*
 * Carries out file operations on a WebDAV server, each as one HTTP request with the credentials
 * given to the call. _LIST sends a PROPFIND, waits for the answer, parses the XML and adds one
 * entry per response element. The other operations go through Simple, which sets the headers and
 * has PerformStatusRequest judge the status against a list of successes. A trailing slash on the
 * target marks a folder throughout and decides the Depth header, so callers have to keep it.
 */
#include "shell/storage/webdav/CrvFsWebDav.h"

#include <cctype>

#include "platform/xml/XmlDocument.h"
#include "shell/storage/log/LogFormat.h"
#include "shell/storage/log/SessionLog.h"

namespace {

const char kPropfindBody[] =
    "<?xml version='1.0'?><D:propfind xmlns:D='DAV:'><D:prop>"
    "<D:getcontentlength/><D:getcontenttype/><D:getlastmodified/><D:executable/><D:resourcetype/>"
    "</D:prop></D:propfind>";

bool EndsWithSlash(const std::string& s) { return !s.empty() && s.back() == '/'; }

// The status a listing reports for a request that got no HTTP answer: the
// transport error numbers of the platform's HTTP stack (all 12000 or more).
long TransportStatus(platform::HttpError e) {
  // An error without a case of its own is reported as 12030, so a new one needs a case here to be
  // told apart.
  switch (e) {
    case platform::HttpError::kTimeout: return 12002;
    case platform::HttpError::kBadUrl: return 12006;
    case platform::HttpError::kResolve: return 12007;
    case platform::HttpError::kAborted: return 12017;
    case platform::HttpError::kConnect: return 12029;
    case platform::HttpError::kTls: return 12175;
    default: return 12030;
  }
}

// A failure of the request itself, in the shape of the error line the log
// keeps for it.
void LogRequestError(const char* op, const platform::HttpTransfer& t) {
  // Builds a Windows HRESULT from the transport number: 12029 is 0x2EFD, so a failed connect is
  // logged as 80072efd.
  unsigned long code = 0x80070000UL | static_cast<unsigned long>(TransportStatus(t.Error()));
  LogText(SL_ERROR, FormatText("CCrvFsWebDav::%s() failed with error: \"%08lx\", with msg: \"%s\", with src: "
                               "\"%s\", with desc: \"%s\"",
                               op, code, platform::HttpErrorName(t.Error()), "HttpTransfer", t.ErrorText().c_str()));
}

void LogStatus(const char* op, long status, const std::string& headers) {
  LogText(SL_ERROR, FormatText("CCrvFsWebDav::%s(): IServerXMLHTTPRequestPtr::send() failed with status: \"%ld\" "
                               "with response headers:\n%s",
                               op, status, headers.c_str()));
}

// Reads the digits after any leading white space and stops at the first other character: " 42 x"
// gives 42. Empty text or text without leading digits gives 0.
uint64_t LeadingNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  uint64_t n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) n = n * 10 + static_cast<uint64_t>(text[i] - '0');
  return n;
}

}  // namespace

std::string HrefPath(const std::string& href) {
  size_t colon = href.find("://");
  if (colon == std::string::npos || colon == 0) return href;
  for (size_t i = 0; i < colon; ++i) {
    char c = href[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return href;
  }
  size_t slash = href.find('/', colon + 3);
  size_t query = href.find('?', colon + 3);
  if (slash == std::string::npos || (query != std::string::npos && query < slash))
    return "/" + (query == std::string::npos ? std::string() : href.substr(query));
  return href.substr(slash);
}

CCrvFsWebDav::CCrvFsWebDav() {}

platform::HttpOptions CCrvFsWebDav::OptionsFor(const std::string& userName, const std::string& password) const {
  // Works on a copy, so the credentials of one call do not stay in the shared options.
  platform::HttpOptions o = options_;
  o.basicCredentials = {{userName, password}};
  return o;
}

int CCrvFsWebDav::_LIST(const std::string& target, const std::string& userName, const std::string& password) {
  LogText(SL_INFO, FormatText("CCrvFsWebDav::_LIST() with arg: \"%s\" invoked...", target.c_str()));
  // Held until the method returns, so a second listing on this service is turned away while
  // entries are being added.
  ListingHold listing = BeginListing();
  if (!listing) {
    LogText(SL_ERROR, "CCrvFsWebDav::_LIST(): another listing of this service is still running!");
    return -1;
  }

  // Depth 1 asks for the folder and its direct members, so the folder's own entry is normally
  // among the results. Depth 0 asks for the target alone.
  std::string depth = EndsWithSlash(target) ? "1" : "0";
  platform::HttpTransfer request("PROPFIND", target, OptionsFor(userName, password));
  platform::Event event(platform::Event::Reset::Manual);
  // The sink is given the request and the event, so it is declared after both and destroyed before
  // them.
  CXMLReadyStateChangeDispatch sink(request, event);
  request.AddHeader("Content-Type", "text/xml");
  request.AddHeader("Depth", depth);
  request.SetBody(kPropfindBody);
  // Running out of the wait gives 408, the same value as a server's own 408; the log line tells
  // them apart. A transport failure gives -2, while -1 stands for a busy service or unreadable
  // XML.
  if (WaitForRequestCompletion(request, listPasses_, event) != 0) {
    LogText(SL_ERROR, FormatText("CCrvFsWebDav::_LIST(): no answer within the wait from: \"%s\"", target.c_str()));
    return 408;
  }
  if (request.Error() != platform::HttpError::kNone) {
    LogStatus("_LIST", TransportStatus(request.Error()), request.ErrorText());
    return -2;
  }
  long status = request.Reply().status;
  if (status != 200 && status != 207) {
    LogStatus("_LIST", status, request.Reply().headerText);
    return static_cast<int>(status);
  }

  platform::XmlParseError err;
  auto doc = platform::XmlDocument::Parse(request.TakeBody(), &err);
  if (!doc) {
    LogText(SL_ERROR, FormatText("CCrvFsWebDav::_LIST(): IXMLDOMDocument::loadXML() failed with err code: \"%X\", "
                                 "with reason: \"%s\"",
                                 static_cast<unsigned>(err.code), err.reason.c_str()));
    return -1;
  }
  // Binds the prefix D used in the queries below. Elements match by namespace, so the server may
  // use another prefix.
  doc->SetSelectionNamespaces("xmlns:D='DAV:'");
  for (const platform::XmlNode& response : doc->Select("/D:multistatus/D:response")) {
    std::string href;
    if (auto h = doc->SelectOne(response, "./D:href")) {
      std::string text = h.Text();
      LogText(SL_DEBUG, FormatText("Href File: %s", text.c_str()));
      href = HrefPath(text);
    }
    // An absent property keeps its default, so a response without a length is still added, with
    // size 0.
    uint64_t size = 0;
    if (auto n = doc->SelectOne(response, "./D:propstat/D:prop/D:getcontentlength")) {
      std::string text = n.Text();
      LogText(SL_DEBUG, FormatText("Content Length: %s", text.c_str()));
      size = LeadingNumber(text);
    }
    std::string contentType;
    if (auto n = doc->SelectOne(response, "./D:propstat/D:prop/D:getcontenttype")) {
      contentType = n.Text();
      LogText(SL_DEBUG, FormatText("Content Type: %s", contentType.c_str()));
    }
    std::string modified;
    if (auto n = doc->SelectOne(response, "./D:propstat/D:prop/D:getlastmodified")) {
      modified = n.Text();
      LogText(SL_DEBUG, FormatText("Modify Time: %s", modified.c_str()));
    }
    int folder = 0;
    if (auto type = doc->SelectOne(response, "./D:propstat/D:prop/D:resourcetype")) {
      // An empty resourcetype means a file; only a collection element inside it makes the entry a
      // folder.
      if (doc->SelectOne(type, "./D:collection")) {
        folder = 1;
        LogText(SL_DEBUG, "Folder: TRUE");
      }
    }
    Add(std::make_unique<CCrvFile>(href, folder, modified, contentType, size));
    LogText(SL_DEBUG, "----------");
  }
  // Success is reported as 200 even when the server answered 207.
  return 200;
}

// op serves the log lines only. An empty depth sends no Depth header, and a null destination
// leaves out both Overwrite and Destination. With Overwrite "T" the server may replace an existing
// target.
int CCrvFsWebDav::Simple(const char* op, const char* method, const std::string& url, const std::string* destination,
                         const std::string& depth, std::initializer_list<long> success, const std::string& userName,
                         const std::string& password) {
  platform::HttpTransfer request(method, url, OptionsFor(userName, password));
  request.AddHeader("Content-Type", "text/xml");
  if (!depth.empty()) request.AddHeader("Depth", depth);
  if (destination) {
    request.AddHeader("Overwrite", "T");
    request.AddHeader("Destination", *destination);
  }
  return PerformStatusRequest(op, request, success, LogRequestError, LogStatus);
}

int CCrvFsWebDav::_CREATE(const std::string& target, const std::string& userName, const std::string& password) {
  LogText(SL_INFO, FormatText("CCrvFsWebDav::_CREATE() with arg: \"%s\" invoked...", target.c_str()));
  return Simple("_CREATE", "MKCOL", target, nullptr, "", {200, 201}, userName, password);
}

int CCrvFsWebDav::_DELETE(const std::string& target, const std::string& userName, const std::string& password) {
  LogText(SL_INFO, FormatText("CCrvFsWebDav::_DELETE() with arg: \"%s\" invoked...", target.c_str()));
  return Simple("_DELETE", "DELETE", target, nullptr, EndsWithSlash(target) ? "infinity" : "0", {200, 204, 207},
                userName, password);
}

int CCrvFsWebDav::_COPY(const std::string& source, const std::string& destination, const std::string& userName,
                        const std::string& password) {
  LogText(SL_INFO, FormatText("CCrvFsWebDav::_COPY() with src arg: \"%s\", with dst arg: \"%s\" invoked...",
                              source.c_str(), destination.c_str()));
  // Nothing is sent for a copy onto itself, which WebDAV servers are to refuse with 403. The URLs
  // are compared as text, so "/a" and "/a/" count as different.
  if (source == destination) return 200;
  return Simple("_COPY", "COPY", source, &destination, EndsWithSlash(source) ? "infinity" : "0",
                {200, 201, 204, 207}, userName, password);
}

int CCrvFsWebDav::_MOVE(const std::string& source, const std::string& destination, const std::string& userName,
                        const std::string& password) {
  LogText(SL_INFO, FormatText("CCrvFsWebDav::_MOVE() with src arg: \"%s\", with dst arg: \"%s\" invoked...",
                              source.c_str(), destination.c_str()));
  // As in _COPY, an unchanged target is a success without a request.
  if (source == destination) return 200;
  // A move of a folder is always of its whole tree; a Depth header on the
  // move of a file means nothing, and some servers refuse any but
  // "infinity", so none is sent.
  return Simple("_MOVE", "MOVE", source, &destination, EndsWithSlash(source) ? "infinity" : "",
                {200, 201, 204, 207}, userName, password);
}
