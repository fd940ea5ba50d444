/*
 * Serves files, folder lists and upload tickets for one request. Execute handles the two ticket
 * methods first; any other request has its path checked for permission, mapped to a local path,
 * freed of shortcuts and confined to its folder before GetList or Get sees it. That order matters,
 * because the later steps trust the local path they are given. ConfineTo leaves its verdict in
 * confined_ and confinedTo_, which ListDirectory reads again for each link it meets. A get of a
 * folder ends in a page instead of the folder itself, and files leave through SendFile, in most
 * cases by way of the access log.
 */
#include "agent/server/actions/FileAction.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "agent/server/access/Permission.h"
#include "agent/server/access/TicketMap.h"
#include "agent/server/actions/AccessLog.h"
#include "agent/server/core/Element.h"
#include "agent/server/core/RequestPath.h"
#include "agent/server/core/ServerContext.h"
#include "agent/server/core/ServerUtils.h"
#include "agent/server/dav/HttpMethods.h"
#include "agent/server/http/HttpRequest.h"
#include "agent/server/http/HttpResponse.h"
#include "agent/server/http/MethodSupport.h"
#include "agent/server/net/AccessWindow.h"
#include "platform/text/Text.h"

namespace {

constexpr char kFolderType[] = "httpd/unix-directory";
// The time of an entry that was not found (written as the zero file time).
constexpr std::time_t kNoTime = std::numeric_limits<std::time_t>::min();
constexpr char kTicketRealm[] = "Enter 'guest' for User ID";

bool Contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty text is found everywhere and the loop would
// not end.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The folder of the agent's login and web pages: no credentials needed. The
// parsed virtual directory decides, never a piece of the raw parameter.
bool InAuthFolder(const RequestPath& path) { return !path.driveFlag && path.folder == ".auth"; }

// A user's file shares its origin with the agent's pages on every port but
// relay port 80 (a web site of its own): a page or a file the browser takes
// for one must not run there with the rights of whoever opens it.
void ServeAsUserFile(const HttpRequest& request, HttpResponse& response) {
  if (request.relayPublic) return;
  // "sandbox" without exceptions gives the document an origin of its own and runs no scripts;
  // "nosniff" keeps the browser to the declared content type.
  response.SetHeader("Content-Security-Policy", "sandbox");
  response.SetHeader("X-Content-Type-Options", "nosniff");
}

// Compares case-sensitively and cuts one suffix: "a.lnk" becomes "a", "a.LNK" stays, and ".lnk"
// alone becomes empty.
std::string WithoutLnkSuffix(std::string name) {
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".lnk") == 0) name.resize(name.size() - 4);
  return name;
}

// One listed entry of a folder.
struct ListEntry {
  // The name as it stands in the folder, shortcut suffix included, since the link of the entry is
  // built from it.
  std::string name;
  bool folder = false;
  std::string contentType;
  int64_t size = 0;
  std::time_t modified = 0;
};

// Entries ordered by name as UTF-16 code units.
using EntryMap = std::map<std::u16string, ListEntry>;

void AddProp(Element& item, const std::string& contentType, std::time_t modified, int64_t size) {
  Element* prop = item.AddChild("prop");
  prop->AddText("contenttype", contentType);
  prop->AddText("datetime", modified == kNoTime ? std::string("1601-01-01 00:00:00") : UtcText(modified));
  prop->AddText("size", FormatSizeText(size));
  // The exact count beside the rounded text, for pages that show sizes in
  // their own units.
  prop->AddText("bytes", std::to_string(size));
}

// The link keeps the real names, so that it can be requested again, while the display texts lose
// the shortcut suffix. Path and name are joined without a separator, so `nodeRelativePath` has to
// end with a slash.
void AddListItems(const EntryMap& entries, const std::string& nodeRelativePath, Element& items) {
  std::string displayPath = nodeRelativePath;
  // Drops the suffix from folders in the middle too: "/a.lnk/b/" is shown as "/a/b/".
  ReplaceAll(displayPath, ".lnk", "");
  for (const auto& [key, entry] : entries) {
    Element* item = items.AddChild("item");
    std::string href;
    UrlEncode(nodeRelativePath + entry.name, href);
    item->AddText("href", href);
    item->AddText("displaypath", displayPath, true);
    item->AddText("name", entry.name, true);
    item->AddText("displayname", WithoutLnkSuffix(entry.name));
    AddProp(*item, entry.contentType, entry.modified, entry.folder ? 0 : entry.size);
  }
}

}  // namespace

// Units are powers of 1000 and the division cuts the rest off: 999999 gives "999KB", 1999999 gives
// "1MB", and 2500000000 makes 2500 megabytes and so "2GB".
std::string FormatSizeText(int64_t size) {
  int64_t megabytes = size / 1000000;
  char text[40];
  if (megabytes / 1000 != 0)
    std::snprintf(text, sizeof text, "%" PRId64 "GB", megabytes / 1000);
  else if (megabytes != 0)
    std::snprintf(text, sizeof text, "%" PRId64 "MB", megabytes);
  else if (size / 1000 != 0)
    std::snprintf(text, sizeof text, "%" PRId64 "KB", size / 1000);
  else
    std::snprintf(text, sizeof text, "%" PRId64 "Byte", size);
  return text;
}

// Matches the exact English short form, case included: "Mar" is found at index 2 and gives 3.
// Anything else gives 0, which callers can tell from a month.
int MonthFromName(std::string_view name) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i)
    if (name == kMonths[i]) return i + 1;
  return 0;
}

int FileAction::Execute(HttpRequest& request, HttpResponse& response) {
  const std::string& method = request.actionName.method;
  // Both ticket methods branch off before the path and owner checks, since a ticket id or the
  // upload password takes the place of the owner's rights.
  if (method == "ticket") {
    ServeTicket(request, response);
    return 0;
  }
  if (method == "getTicket") {
    int status = IssueUploadTicket(request);
    // The outcome travels in the document, not in the HTTP status: a wrong upload password is
    // answered with HTTP 200 and 508 in "mestat".
    response.status = 200;
    FinishAction(response, status);
    response.SetStandardHeaders();
    return 0;
  }

  const std::string* parameter = request.Param("path");
  std::string pathText = parameter ? *parameter : std::string();
  // Visitors of the public relay port reach only the public folder, the
  // login folder and the upload folder.
  if (request.relayPublic) ConfineToPublicFolder(pathText);
  if (context->IntConfig("UPnP") == 1) {
    const std::string* referer = request.Header("referer");
    if (referer && Contains(*referer, "/MyStorage/login.html")) TouchAccessTime();
  }
  // Done before parsing, so that the permission check and the mapping below already see the
  // folder: "/node/MyStorage/login.html" becomes "/node/".
  ReplaceAll(pathText, "/MyStorage/login.html", "/");

  // Permission comes before anything is looked up, so that a stranger
  // learns nothing of which folders or files exist. Everything outside the
  // login folder is the owner's unless the public relay port serves it
  // (checked by folder kind below).
  RequestPath path;
  // The result is kept but reported only after the permission check. A path that does not parse
  // counts as outside the login folder, so a stranger is refused before the 404 could tell
  // anything.
  const bool parsed = path.ParseDecoded(pathText) == 0;
  if (!request.relayPublic && !(parsed && InAuthFolder(path)) &&
      RefusedWithHeaders(*context, request, kMaskOwner, response))
    return 0;
  // Refuses two dots anywhere, even inside a name such as "a..b".
  if (pathText.empty() || Contains(pathText, "..")) {
    AnswerStatus(response, 400);
    return 0;
  }
  if (!parsed) {
    AnswerStatus(response, 404);
    return 0;
  }
  const DirectoryMap& map = request.relayPublic ? context->publicMap : context->ownerMap;
  // Drive paths are not served on the public relay port, whatever the map holds.
  if ((request.relayPublic && path.driveFlag) || path.MapToLocal(map) != 0) {
    AnswerStatus(response, 403);
    return 0;
  }
  const bool shared = path.kind == 1 && context->IntConfig("SharePublic") == 1 && !InAuthFolder(path);
  // Relay requests passed by the owner check above, so a get in a folder of kind 0 meets it here.
  if (method == "get" && (path.kind == 0 || path.driveFlag) &&
      RefusedWithHeaders(*context, request, kMaskOwner, response))
    return 0;
  if ((method == "get" || method == "getList") && shared &&
      RefusedWithHeaders(*context, request, kMaskShare, response))
    return 0;
  // Shortcuts are resolved first, so that the confinement judges the path that will really be
  // opened. The hop limit keeps links that point at each other from being followed forever.
  if (!ResolveShortcutsInPath(path.localPath, context->limits.maxShortcutHops) ||
      !ConfineTo(request, path.localPath, path.folderPath)) {
    AnswerStatus(response, 403);
    return 0;
  }
  // Only the texts that go back to the client (list links, redirect) lose the folder, 12 being the
  // length of "/public_html"; the local path is already mapped and stays. "/node/public_html/a/"
  // becomes "/node/a/".
  if (request.relayPublic) {
    size_t at = path.nodeRelativePath.find("/public_html");
    if (at != std::string::npos) path.nodeRelativePath.erase(at, 12);
    at = pathText.find("/public_html");
    if (at != std::string::npos) pathText.erase(at, 12);
  }
  // The upload progress of a file has no file of its own yet.
  const bool progress = path.localPath.find(".progb") != std::string::npos;
  struct stat st {};
  if (path.localPath.empty() || (stat(path.localPath.c_str(), &st) != 0 && !progress)) {
    AnswerStatus(response, 404);
    return 0;
  }
  // At this point the stat has succeeded, so the remembered path and its data belong together.
  if (!progress) {
    checkedPath_ = path.localPath;
    checked_ = st;
  }
  // From here on, a path without folderFlag is not a folder, which Get relies on when it sends
  // such a path as a file.
  if (!path.folderFlag && !progress && S_ISDIR(st.st_mode)) {
    AnswerMovedPermanently(request, response, pathText);
    return 0;
  }

  if (method == "getList") {
    GetList(request, response, path);
    return 0;
  }
  if (method == "get") {
    Get(request, response, path);
    return 0;
  }
  // Reached only after the path checks, so an unknown method on a missing file gets 404 rather
  // than 400.
  return UnknownMethod(response);
}

// Returns the status for the document: 508 for a missing or wrong password, 401 when there is no
// ticket store or it does not take the ticket, else 200. Only with 200 does the result hold an
// "info" element.
int FileAction::IssueUploadTicket(HttpRequest& request) {
  const std::string* given = request.Param("ticket_pass");
  const std::string uploadPass = context->Config("UploadPass");
  // Without an upload password nobody gets a ticket.
  if (!given || uploadPass.empty() || *given != uploadPass) return 508;
  std::string folder = "/";
  auto upload = context->publicMap.find("Upload");
  if (upload != context->publicMap.end() && upload->second && upload->second->enabled == 1 &&
      upload->second->kind == 1)
    folder = upload->second->localPath + "/";
  if (!context->tickets) return 401;
  auto ticket = AccessTicket::CreateRandom(kUploadTicket);
  ticket->expiry = context->tickets->Now() + 3600;
  ticket->hasExpiry = 1;
  ticket->SetPath(folder);
  // Copied now, because the ticket is handed over to the store below and can no longer be read
  // here.
  std::string id = ticket->id;
  if (!context->tickets->Add(std::move(ticket))) return 401;
  Element* info = result.Root().AddChild("info");
  info->AddText("ticketid", id);
  info->AddText("type", "upload");
  context->tickets->Save();
  return 200;
}

// Expects "/id/rest". In "/abc/x" the second slash is at 4, so the id has 4 - 1 = 3 characters; an
// id of any length but kIdLength is answered 404 without a lookup. The file comes from the ticket
// alone, and the rest of the path is not used.
void FileAction::ServeTicket(HttpRequest& request, HttpResponse& response) {
  request.parameters["disposition"] = "download";
  const std::string* parameter = request.Param("_pathinfo");
  const std::string pathInfo = parameter ? *parameter : std::string();
  size_t second = pathInfo.size() > 2 ? pathInfo.find('/', 1) : std::string::npos;
  if (second == std::string::npos || second - 1 != AccessTicket::kIdLength)
    return AnswerStatus(response, 404);
  std::optional<AccessTicket> ticket;
  if (context->tickets) ticket = context->tickets->Find(pathInfo.substr(1, second - 1));
  if (!ticket) return AnswerStatus(response, 404);
  if (!ticket->password.empty()) {
    // A request without credentials gets the challenge and is not counted as a guess, since
    // browsers ask that way first. With credentials, the guess limit comes before the comparison,
    // so that a blocked client does not learn whether its password was right.
    const auto& credentials = request.BasicCredentials();
    if (credentials && RefuseTooManyGuesses(request, response)) return response.SetStandardHeaders();
    const bool right = credentials && CredentialsMatch(*credentials, "guest", ticket->password);
    if (credentials) NotePasswordGuess(request, right);
    if (!right) {
      response.SetHeader("WWW-Authenticate", BasicChallenge(kTicketRealm));
      return AnswerStatus(response, 401);
    }
  }
  // A ticket names one file: a link there may not lead out of its folder.
  const std::string& file = ticket->path;
  // The folder is the path up to its last slash: "/a/b.txt" gives "/a/". A path without a slash
  // gives an empty folder, which ConfineTo refuses.
  if (!ConfineTo(request, file, file.substr(0, file.rfind('/') + 1))) return AnswerStatus(response, 403);
  ServeAsUserFile(request, response);
  SendFile(request, response, file);
}

// The owner passes without a mark. Once a request is confined it stays so, and a later call only
// exchanges the folder. An empty folder refuses instead of allowing everything.
bool FileAction::ConfineTo(const HttpRequest& request, const std::string& path, const std::string& folder) {
  if (!confined_ && HasOwnerRights(*context, request)) return true;
  confined_ = true;
  confinedTo_ = folder;
  return !folder.empty() && ResolvesWithin(path, folder);
}

void FileAction::GetList(HttpRequest& request, HttpResponse& response, const RequestPath& path) {
  if (!path.folderFlag) return AnswerStatus(response, 400);
  auto info = std::make_unique<Element>("info");
  auto items = std::make_unique<Element>("items");
  items->SetArray(true);
  // The owner's root is no real folder but the list of mapped ones; a relay visitor's root is read
  // from disk like any other folder.
  int count = path.rootFlag && !request.relayPublic
                  ? ListRoot(*items)
                  : ListDirectory(path.localPath, path.nodeRelativePath, *items);
  if (count < 0) return AnswerStatus(response, 404);
  // Lists are not split: the one page holds all items.
  info->AddInt("page", 1);
  info->AddInt("pages", 1);
  info->AddInt("allitems", count);
  result.Root().Append(std::move(info));
  result.Root().Append(std::move(items));
  response.status = 200;
  FinishAction(response, 200);
  response.SetStandardHeaders();
}

// The map holds pointers into ownerMap, sorted by the UTF-16 form of the names, so ownerMap must
// not change while this runs. The root itself and the login folder are left out.
int FileAction::ListRoot(Element& items) {
  std::map<std::u16string, const DirectoryItem*> entries;
  for (const auto& [name, item] : context->ownerMap)
    if (item && name != "/" && name != ".auth") entries[platform::Utf8ToUtf16Lossy(name)] = item.get();
  for (const auto& [key, entry] : entries) {
    std::string path = "/" + entry->name;
    Element* item = items.AddChild("item");
    item->AddText("displaypath", path);
    std::string href;
    UrlEncode(path, href);
    item->AddText("href", href);
    item->AddText("name", entry->name, true);
    item->AddText("displayname", WithoutLnkSuffix(entry->displayName));
    struct stat st {};
    // A mapped folder that is missing on disk stays in the list, with the time for "not found" and
    // size 0.
    bool found = !entry->localPath.empty() && stat(entry->localPath.c_str(), &st) == 0;
    AddProp(*item, kFolderType, found ? st.st_mtime : kNoTime,
            found && !S_ISDIR(st.st_mode) ? st.st_size : 0);
  }
  return static_cast<int>(entries.size());
}

// Returns the number of entries listed, or -1 when the folder cannot be opened, which differs from
// 0 for an empty one.
int FileAction::ListDirectory(const std::string& localPath, const std::string& nodeRelativePath,
                              Element& items) {
  DIR* dir = opendir(localPath.c_str());
  if (!dir) return -1;
  std::string prefix = localPath.empty() || localPath.back() != '/' ? localPath + "/" : localPath;
  // Two maps, so that folders come before files and each group is sorted by name.
  EntryMap folders, files;
  while (dirent* d = readdir(dir)) {
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    std::string full = prefix + name;
    struct stat st {};
    // lstat shows the link itself, where stat would hide it. An entry that vanished since it was
    // read is passed over.
    if (lstat(full.c_str(), &st) != 0) continue;
    ListEntry entry;
    entry.name = name;
    std::string typeName = name;
    if (S_ISLNK(st.st_mode)) {
      // A link stands for its target: a folder when the target is one. A
      // link out of the folder tells a confined request nothing of where it
      // leads.
      struct stat target {};
      // A dangling link, or one that leads out, keeps the data of the link itself and so is listed
      // as a file.
      if ((!confined_ || ResolvesWithin(full, confinedTo_)) && stat(full.c_str(), &target) == 0) st = target;
      // The type goes by the resolved name, since a link's own name need not carry an extension.
      typeName = ResolveShortcut(full);
    }
    entry.folder = S_ISDIR(st.st_mode);
    entry.contentType = entry.folder ? kFolderType : MimeTypeFromExtension(typeName);
    entry.size = st.st_size;
    entry.modified = st.st_mtime;
    (entry.folder ? folders : files)[platform::Utf8ToUtf16Lossy(name)] = std::move(entry);
  }
  closedir(dir);
  AddListItems(folders, nodeRelativePath, items);
  AddListItems(files, nodeRelativePath, items);
  return static_cast<int>(folders.size() + files.size());
}

void FileAction::Get(HttpRequest& request, HttpResponse& response, const RequestPath& path) {
  // A file is sent from where the checks before found it; a folder is
  // answered with a page from elsewhere, which is mapped and checked here.
  if (!path.folderFlag) return SendMapped(request, response, path, {});
  // A copy, because the script below still needs the node and path that were asked for while the
  // target moves to the page's folder.
  RequestPath target = path;
  std::string script;
  {
    // A folder is answered with the agent's web interface (from the
    // agent's own folders, also for a folder of the drive form).
    target.driveFlag = false;
    std::string ip;
    int usegds = 0;
    bool page = true;
    // Three cases: a shared relay request gets the web interface with the UPnP address; any other
    // relay request gets the index page of the public folder ("/a/" becomes "/a/index.htm"); a
    // direct request gets the interface with the address its "location" setting selects.
    if (request.relayPublic && context->IntConfig("SharePublic") == 1) {
      ip = context->UpnpAddress();
    } else if (request.relayPublic) {
      page = false;
      target.folder = "public_html";
      target.remainder += "index.htm";
    } else {
      ip = context->Config("location") == "V6" ? context->RelayAddress() : context->UpnpAddress();
      usegds = context->IntConfig("usegdsktps");
    }
    if (page) {
      target.folder = ".auth";
      target.remainder = "/main.html";
      std::string node;
      // Encoded twice, as the node stands in a URL inside an HTML attribute. The values in the
      // script are escaped as script strings instead.
      UrlEncode(path.node, node);
      node = HtmlEscape(node);
      char usegdsText[16];
      std::snprintf(usegdsText, sizeof usegdsText, "%d", usegds);
      script = "<link rel=\"stylesheet\" type=\"text/css\" href=\"/" + node +
               "/.auth/main.css\" /><script type=\"text/javascript\" src=\"/" + node +
               "/.auth/cvmnRequest.js\"></script><script>var g_path = '" +
               ScriptStringEscape(path.nodeRelativePath) + "';var g_node = '" +
               ScriptStringEscape(path.node) + "';var g_ip = '" + ScriptStringEscape(ip) +
               "';var g_usegds = '" + usegdsText + "';var g_lang = '" +
               ScriptStringEscape(context->Config("lang")) + "';</script>";
    }
  }
  const DirectoryMap& map = request.relayPublic ? context->publicMap : context->ownerMap;
  // The target lies in another folder now, so mapping, shortcuts and confinement are all done
  // again for it.
  if (target.MapToLocal(map) != 0) return AnswerStatus(response, 404);
  if (!ResolveShortcutsInPath(target.localPath, context->limits.maxShortcutHops) ||
      !ConfineTo(request, target.localPath, target.folderPath))
    return AnswerStatus(response, 403);
  SendMapped(request, response, target, script);
}

void FileAction::SendMapped(HttpRequest& request, HttpResponse& response, const RequestPath& target,
                            const std::string& script) {
  std::string_view remainder = target.remainder;
  // Names beginning with "._", as macOS uses for its side files, get an empty success without a
  // look at the disk. "/a/._b" is cut to "._b" for the test.
  if (remainder.substr(remainder.rfind('/') + 1).starts_with("._")) return AnswerStatus(response, 200);

  // The interface page needs its scripts, which the sandbox header would stop, so it goes out
  // before that header is set. It is not logged either.
  if (!script.empty()) return SendFile(request, response, target.localPath, script);
  if (!InAuthFolder(target)) ServeAsUserFile(request, response);
  struct stat st {};
  // Lets "index.htm" stand for "index.html" when only the longer name exists. The log still gets
  // the path as requested.
  if (request.relayPublic && stat(target.localPath.c_str(), &st) != 0)
    return SendLogged(request, response, target.localPath + "l", target.wholePath);
  SendLogged(request, response, target.localPath, target.wholePath);
}

void FileAction::SendLogged(HttpRequest& request, HttpResponse& response, const std::string& local,
                            const std::string& wholePath) {
  // The row is queued before the file is sent, so it records the request even when sending fails.
  // It holds the requested path, not the local one.
  if (!Contains(local, "/auth/") && AccessLogIsOpen()) AccessLogInsert(wholePath);
  SendFile(request, response, local);
}
