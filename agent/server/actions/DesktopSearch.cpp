#include "agent/server/actions/DesktopSearch.h"

#include <sys/stat.h>

#include <ctime>

#include "agent/server/core/AgentLog.h"
#include "agent/settings/SettingsRecord.h"
#include "platform/fs/Locations.h"
#include "platform/search/RecollIndex.h"
#include "platform/text/Text.h"

namespace {

// Characters of a summary that a hit's snippet keeps.
constexpr size_t kSnippetLength = 190;
// Hits asked of the index per query: more than are accepted, since folders,
// vanished files and messages without text are passed over.
constexpr int kIndexRows = 4 * kMaxSearchHits;

// "Name <address>" or a bare address.
void SplitAuthor(const std::string& author, std::string& name, std::string& address) {
  size_t open = author.rfind('<');
  size_t close = author.rfind('>');
  if (open != std::string::npos && close != std::string::npos && close > open) {
    address = author.substr(open + 1, close - open - 1);
    name = author.substr(0, open);
    while (!name.empty() && (name.back() == ' ' || name.back() == '"')) name.pop_back();
    size_t first = name.find_first_not_of(" \"");
    name = first == std::string::npos ? std::string() : name.substr(first);
  } else {
    name = author;
    address = author.find('@') != std::string::npos ? author : std::string();
  }
}

SearchHit HitFromDocument(const platform::RecollDocument& d) {
  SearchHit hit;
  hit.kind = d.mimeType.starts_with("message/") ? "email" : d.mimeType;
  hit.summary = d.abstract;
  hit.date = FormatHitDate(d.modified);
  hit.displayPath = d.FilePath();
  // A message inside a mailbox (or any inner document) names no file of its
  // own. The name of a whole file is that of its path: the index writes a
  // line feed in a name as a blank.
  const bool whole = d.InnerPath().empty();
  hit.filePath = whole ? d.FilePath() : d.udi;
  hit.innerPath = d.InnerPath();
  hit.name =
      whole && !hit.filePath.empty() ? std::filesystem::path(hit.filePath).filename().string() : d.fileName;
  if (hit.kind == "email") {
    hit.conversationId = d.title;
    hit.to = d.recipient;
    std::string name;
    SplitAuthor(d.author, name, hit.fromAddress);
    if (name.empty()) name = hit.fromAddress;
    // The address alone where the message names nobody.
    hit.from =
        !hit.fromAddress.empty() && name != hit.fromAddress ? name + "<" + hit.fromAddress + ">" : name;
  }
  return hit;
}

// A plain file: neither a folder nor a link (the shell's shortcut).
bool IsPlainFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The name of the mailbox a message is in: an mbox file's own name, the
// maildir folder of a message file (its "cur", "new" or "tmp" folder's parent).
std::string MailboxName(const std::string& file, bool maildir) {
  std::filesystem::path path(file);
  if (!maildir) return path.filename().string();
  std::filesystem::path folder = path.parent_path();
  const std::string leaf = folder.filename().string();
  if (leaf == "cur" || leaf == "new" || leaf == "tmp") folder = folder.parent_path();
  return folder.filename().string();
}

std::string Snippet(const std::string& summary) {
  return std::string(platform::TruncateUtf16Units(summary, kSnippetLength));
}

}  // namespace

std::filesystem::path DesktopSearchFolder() {
  return platform::Locations::DataHome() / "Corvane" / "Agent" / "recoll";
}

std::string FormatHitDate(int64_t seconds) {
  std::time_t when = static_cast<std::time_t>(seconds);
  std::tm t{};
  if (!localtime_r(&when, &t)) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%d/%02d/%02d %d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min);
  return text;
}

std::vector<SearchHit> QueryDesktopSearch(const std::string& query) {
  platform::RecollIndex index(DesktopSearchFolder());
  auto documents = index.Query(query, kIndexRows);
  std::vector<SearchHit> hits;
  if (!documents) return hits;
  hits.reserve(documents->size());
  for (const auto& d : *documents) hits.push_back(HitFromDocument(d));
  return hits;
}

void ConvertIndexerHits(const std::string& query, SearchResultList& list, bool email) {
  list.items.clear();
  list.count = 0;
  for (const SearchHit& hit : QueryDesktopSearch(query)) {
    if (list.count >= kMaxSearchHits) break;
    bool isMail = platform::ToLowerAscii(hit.kind) == "email";
    auto item = std::make_unique<ResultItem>();
    if (!email) {
      if (isMail || !IsPlainFile(hit.filePath)) continue;
      item->path = hit.filePath;
      item->name = hit.name;
      item->timestamp = hit.date;
      item->snippet = Snippet(hit.summary);
    } else {
      if (!isMail || hit.summary.empty()) continue;
      item->messageId = std::to_string(list.count);
      item->subject = hit.conversationId;
      item->to = hit.to;
      item->from = hit.from;
      item->replyTo = hit.fromAddress;
      item->content = hit.summary;
      item->received = hit.date;
      item->snippet = Snippet(hit.summary);
      item->mailFile = hit.displayPath;
      item->mailNumber = hit.innerPath;
      item->folderName = MailboxName(hit.displayPath, hit.innerPath.empty());
    }
    list.items.push_back(std::move(item));
    ++list.count;
  }
}

// The second engine role has no engine on this system (see the README), so
// its query component can never be created and nothing registers with it.
int QueryGoogleDesktop(bool, const std::string&, SearchResultList& list, int) {
  list.items.clear();
  list.count = 0;
  return 101;
}

bool IsDesktopSearchAvailable() { return platform::RecollIndex(DesktopSearchFolder()).Available(); }

int RegisterGoogleDesktopPlugin(const std::string&, int* cookie) {
  if (cookie) *cookie = 0;
  return kEngineMissing;
}

int UnregisterGoogleDesktopPlugin(const std::string&) { return kEngineMissing; }

DesktopSearchMaintenance::DesktopSearchMaintenance(std::vector<std::string> folders,
                                                   std::chrono::seconds restartPause,
                                                   std::filesystem::path configFolder)
    : folders_(std::move(folders)), restartPause_(restartPause), configFolder_(std::move(configFolder)) {}

DesktopSearchMaintenance::~DesktopSearchMaintenance() { Stop(); }

void DesktopSearchMaintenance::Start() {
  if (thread_.joinable()) return;
  stop_ = false;
  wake_.Reset();
  thread_ = std::thread([this] {
    platform::RecollIndex index(configFolder_);
    if (!index.WriteConfig(folders_)) {
      WriteLog(LOG_EVENT, "Desktop search: cannot write %s.", (configFolder_ / "recoll.conf").c_str());
      return;
    }
    platform::BackgroundProgram indexer;
    while (!stop_) {
      if (!indexer.Running()) {
        if (indexer.Start(index.MonitorArguments())) {
          pid_ = indexer.Pid();
          WriteLog(LOG_EVENT, "Desktop search: indexer %d started.", pid_.load());
        } else {
          WriteLog(LOG_EVENT, "Desktop search: cannot start %s.", index.indexProgram.c_str());
        }
        // Another start only after the pause (an indexer that cannot run
        // is not started over and over).
        if (wake_.WaitFor(std::chrono::duration_cast<std::chrono::milliseconds>(restartPause_))) break;
        continue;
      }
      if (wake_.WaitFor(std::chrono::milliseconds(500))) break;
    }
    indexer.Stop();
    pid_ = 0;
  });
}

void DesktopSearchMaintenance::Stop() {
  stop_ = true;
  wake_.Set();
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> DesktopSearchMaintenance::MailFolders(const std::string& setting) {
  std::vector<std::string> folders;
  size_t start = 0;
  while (start <= setting.size()) {
    size_t end = setting.find(';', start);
    if (end == std::string::npos) end = setting.size();
    if (end > start) folders.push_back(setting.substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

std::vector<std::string> DesktopSearchMaintenance::FoldersFromSettings(const SettingsRecord& settings) {
  std::vector<std::string> folders;
  for (const std::string* f :
       {&settings.mappingDirMyStorage, &settings.mappingDirPublicHtml, &settings.mappingDirUpload})
    if (!f->empty()) folders.push_back(*f);
  for (auto& mail : MailFolders(settings.mailFolders)) folders.push_back(std::move(mail));
  return folders;
}

std::unique_ptr<DesktopSearchMaintenance> StartDesktopSearchMaintenance(const SettingsRecord& settings,
                                                                        bool enabled,
                                                                        std::chrono::seconds restartPause) {
  if (!enabled || settings.desktopSearch < 2) return nullptr;
  auto maintenance = std::make_unique<DesktopSearchMaintenance>(
      DesktopSearchMaintenance::FoldersFromSettings(settings), restartPause);
  maintenance->Start();
  return maintenance;
}
