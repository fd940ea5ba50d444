/*
 * Runs desktop searches, keeps the hits in a session and hands them out by page or, for mail, one
 * message in full. Query reuses the list stored under kSearchResultValue when it fits the request;
 * otherwise it asks the configured engine and stores a new one. GetMail reads that same list, so
 * it needs an earlier e-mail search in the same session, whose ID each mail item carries. Both
 * actions check kMaskSearch before they touch the hits.
 */
#include "agent/server/actions/SearchAction.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string_view>

#include "agent/server/access/Permission.h"
#include "agent/server/access/Session.h"
#include "agent/server/actions/DesktopSearch.h"
#include "agent/server/core/ServerContext.h"
#include "agent/server/core/ServerUtils.h"
#include "agent/server/http/HttpRequest.h"
#include "agent/server/http/HttpResponse.h"
#include "platform/search/MailMessage.h"

namespace fs = std::filesystem;

namespace {

// Every ideographic space (U+3000) becomes a blank.
std::string WithBlanks(std::string_view text) {
  constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    // Near the end substr gives fewer than three bytes, which compare unequal and are copied one
    // by one.
    if (text.substr(at, kIdeographicSpace.size()) == kIdeographicSpace) {
      out += ' ';
      at += kIdeographicSpace.size();
    } else {
      out += text[at++];
    }
  }
  return out;
}

std::string Replace(std::string text, char from, const char* to) {
  std::string out;
  for (char c : text) {
    if (c == from)
      out += to;
    else
      out += c;
  }
  return out;
}

void AddFileItem(Element& items, const ResultItem& hit) {
  Element* item = items.AddChild("item");
  struct stat st {};
  // A path that stat cannot read counts as a file, and its type then comes from the name.
  bool folder = stat(hit.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  item->AddText("contenttype",
                folder ? std::string("httpd/unix-directory") : MimeTypeFromExtension(hit.name));
  // The agent's own drive form reaches any local file: /_file/<letter>/path.
  std::string path = Replace(hit.path, '\\', "/");
  std::string href;
  // The path follows the drive letter with its colons removed: "/home/a.txt" becomes
  // "/_file/C/home/a.txt" before the encoding.
  UrlEncode("/_file/C" + Replace(path, ':', ""), href);
  item->AddText("href", href);
  item->AddText("path", path);
  item->AddText("timestamp", hit.timestamp);
  item->AddText("name", hit.name);
  item->AddText("snippet", hit.snippet, true);
}

void AddMailItem(Element& items, const ResultItem& hit, const std::string& sessionId) {
  Element* item = items.AddChild("item");
  item->AddText("msgid", hit.messageId);
  item->AddText("sessid", sessionId);
  item->AddText("sub", hit.subject);
  item->AddText("from", hit.from);
  item->AddText("received", hit.received);
  item->AddText("folder_name", hit.folderName);
  item->AddText("snippet", hit.snippet, true);
}

}  // namespace

int SearchAction::Execute(HttpRequest& request, HttpResponse& response) {
  if (request.actionName.method == "query") {
    const std::string* q = request.Param("q");
    // Only a missing "q" is refused here; an empty one goes on to the search.
    if (!q) {
      FinishAction(response, 400);
      return 0;
    }
    const std::string* type = request.Param("type");
    Query(request, response, WithBlanks(*q), type && *type == "email", request.GetIntParam("page"));
    if (response.status == 401) return 0;  // refused: the challenge, no document
    FinishAction(response, result.Status());
    return 0;
  }
  FinishAction(response, 0);
  return 0;
}

void SearchAction::Query(HttpRequest& request, HttpResponse& response, const std::string& query, bool email,
                         int page) {
  if (CheckPermission(*context, request, kMaskSearch, response) != 0) return;
  // A negative page is page 1.
  if (page < 0) page = 1;

  SessionMap& sessions = SessionMap::Global();
  std::shared_ptr<Session> session = request.sessionId.empty() ? nullptr : sessions.Find(request.sessionId);
  // A guest session for the hits; it expires like every other session.
  if (!session) session = sessions.Create(kSearchSessionTimeout, false);

  const int type = email ? 1 : 0;
  auto list = std::dynamic_pointer_cast<SearchResultList>(session->GetObject(kSearchResultValue));
  // Stored hits serve only the same query and type. Page 0 forces a new search even then, and is
  // turned into page 1 further down.
  if (!list || list->query != query || list->type != type || page == 0) {
    // The old list goes before the engine is asked, so a failed search does not leave the hits of
    // another query behind for GetMail.
    session->SetObject(kSearchResultValue, nullptr);
    list.reset();
    // 0 means no engine and ends with 441; 1 asks Google Desktop and ends with 442 if that fails;
    // any other value takes the indexer's hits. Execute passes these statuses on through
    // result.Status().
    const int engine = context->IntConfig("usegdsktps");
    if (engine == 0) {
      result.SetStatus(441);
      return;
    }
    auto fresh = std::make_shared<SearchResultList>();
    fresh->query = query;
    fresh->type = type;
    if (engine == 1) {
      if (QueryGoogleDesktop(email, query, *fresh, context->IntConfig("gglcookie")) != 0) {
        result.SetStatus(442);
        return;
      }
    } else {
      ConvertIndexerHits(query, *fresh, email);
    }
    // Lists are never changed once stored: readers keep their own reference.
    session->SetObject(kSearchResultValue, fresh);
    list = std::move(fresh);
  }

  if (page == 0) page = 1;
  // A count below 1 would divide by zero: the default page size then.
  int per = context->IntConfig("DSResItemCount");
  if (per < 1) per = kDefaultSearchPageSize;
  // Index of the page's first hit: page 4 at 15 a page starts at 45. It is computed in 64 bits
  // because a large page number from the request could overflow an int.
  const long long first = static_cast<long long>(per) * (page - 1);
  // A page past the last hit (page 3 of 20 hits at 10 a page) is beyond the
  // hits; page 1 of no hits is an empty page.
  if (first > 0 && list->count <= first) {
    result.SetStatus(100);
    return;
  }

  auto items = std::make_unique<Element>("items");
  items->SetArray(true);
  const std::string sessionId = session->Id();
  // The last page may be short: with 20 hits at 15 a page, page 2 runs from 15 to 19 and gives
  // five items.
  for (long long i = first; i < list->count && i < first + per; ++i) {
    const ResultItem& hit = *list->items[static_cast<size_t>(i)];
    if (list->type == 1)
      AddMailItem(*items, hit, sessionId);
    else
      AddFileItem(*items, hit);
  }
  auto info = std::make_unique<Element>("info");
  info->AddInt("page", page);
  // Rounds up: 31 hits at 15 a page give (31 + 14) / 15 = 3 pages. No hits give 0, which is shown
  // as 1.
  int pages = (list->count + per - 1) / per;
  info->AddInt("pages", pages < 1 ? 1 : pages);
  info->AddInt("allitems", list->count);
  info->AddInt("maxitemnum", per);
  info->AddInt("type", list->type);
  result.Root().Append(std::move(info));
  result.Root().Append(std::move(items));
  result.SetStatus(200);
}

int MailAction::Execute(HttpRequest& request, HttpResponse& response) {
  const std::string* messageId = request.Param("msgid");
  // Another method is the one case that returns 1. A missing "msgid" or a message GetMail cannot
  // give also sets 400, but returns 0.
  if (request.actionName.method != "get") {
    response.status = 400;
    return 1;
  }
  // The hits are the owner's: the same right as the search itself.
  if (CheckPermission(*context, request, kMaskSearch, response) != 0) return 0;
  if (!messageId || !GetMail(request, *messageId)) {
    response.status = 400;
    return 0;
  }
  FinishAction(response, 200);
  return 0;
}

namespace {

// True when the file lies in one of the mail folders (a maildir folder or
// an mbox file), both taken with their links resolved: a message of the
// index is read only from where the settings keep mail.
bool InMailFolder(const std::string& file, const std::string& setting) {
  std::error_code error;
  // Fails for a file that does not exist, which then counts as lying outside.
  const fs::path real = fs::canonical(file, error);
  if (error || !fs::is_regular_file(real, error)) return false;
  for (const std::string& folder : DesktopSearchMaintenance::MailFolders(setting)) {
    const fs::path base = fs::canonical(folder, error);
    // A folder that cannot be resolved is skipped, and the remaining ones still count.
    if (error) continue;
    if (real == base) return true;
    // Compares whole path components, not characters. With the base "/home/u/Mail", the file
    // "/home/u/Mail/new/1" uses up the base and has "new" left over, so it is inside;
    // "/home/u/Mail2/1" already differs at "Mail2".
    auto [end, at] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
    if (end == base.end() && at != real.end()) return true;
  }
  return false;
}

}  // namespace

bool MailAction::GetMail(HttpRequest& request, const std::string& messageId) {
  if (request.sessionId.empty()) return false;
  // Unlike Query, this creates no session: a new one could hold no hits.
  std::shared_ptr<Session> session = SessionMap::Global().Find(request.sessionId);
  if (!session) return false;
  // This reference keeps the hits alive to the end of the method, even if another request replaces
  // the session's list meanwhile.
  auto list = std::dynamic_pointer_cast<SearchResultList>(session->GetObject(kSearchResultValue));
  if (!list || list->type != 1) return false;
  for (int i = 0; i < list->count && i < static_cast<int>(list->items.size()); ++i) {
    const ResultItem& hit = *list->items[static_cast<size_t>(i)];
    // The first hit with this ID decides: if its file is refused or cannot be read, no later hit
    // is tried.
    if (hit.messageId != messageId) continue;
    // The message itself, from its mail folder.
    if (!InMailFolder(hit.mailFile, context->Config("MailFolders"))) return false;
    auto raw = platform::ReadMailboxMessage(hit.mailFile, hit.mailNumber);
    if (!raw) return false;
    platform::MailMessage mail = platform::ParseMailMessage(*raw);
    // The sender as the hits write it: "name<address>".
    std::string from = hit.from.empty() ? mail.from : hit.from;
    // Here the message goes first and the hit fills the gap, the reverse of the sender above.
    std::string replyTo = mail.replyTo.empty() ? hit.replyTo : mail.replyTo;
    Element* item = result.Root().AddChild("item");
    using Field = std::pair<const char*, const std::string*>;
    // The pairs hold pointers, so the texts must outlive the loop; they belong to locals of this
    // method or to the hit.
    for (auto [name, text] : {Field{"sub", &mail.subject},
                              {"to", &mail.to},
                              {"from", &from},
                              {"replyto", &replyTo},
                              {"received", &hit.received},
                              {"folder_name", &hit.folderName},
                              {"content", &mail.body}})
      item->AddText(name, *text, std::string_view(name) == "content");
    Element* attachments = item->AddChild("attachments");
    attachments->SetArray(true);
    for (const std::string& name : mail.attachments)
      attachments->AddChild("attachment")->AddText("name", name, true);
    return true;
  }
  return false;
}
