// The desktop search engines behind the search action: the hits of one query
// kept in the caller's session, the system index (Recoll, in the agent's own
// configuration folder) and the second engine role with its registration.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/server/access/Session.h"
#include "platform/sync/Event.h"

class SettingsRecord;

// One hit. File hits use path, name, snippet and timestamp; e-mail hits the
// message fields, received and snippet.
class ResultItem {
 public:
  virtual ~ResultItem() = default;

  std::string path;
  std::string name;
  std::string snippet;
  std::string timestamp;
  std::string messageId;
  std::string subject;
  std::string to;
  std::string from;
  std::string replyTo;
  std::string folderName;
  std::string content;
  std::string received;
  // Where an e-mail hit lies: its maildir or mbox file, and its number in
  // an mbox file (empty for a maildir file).
  std::string mailFile;
  std::string mailNumber;
};

// The hits of the last query of a session, kept there as "sresult".
class SearchResultList : public SessionObject {
 public:
  std::vector<std::unique_ptr<ResultItem>> items;
  std::string query;
  int type = 0;  // 0 files, 1 e-mail
  int count = 0;
};

// One row of the system index.
struct SearchHit {
  std::string kind;  // "email" for a message
  std::string summary;
  std::string date;  // "%d/%02d/%02d %d:%02d"
  std::string displayPath;
  std::string name;
  std::string filePath;   // a local file, or a text naming no file (a message inside a mailbox)
  std::string innerPath;  // the place inside displayPath (a message's number in a mailbox), or empty
  std::string conversationId;
  std::string to;
  std::string from;  // "%s<%s>" (name, address) with an address, else the name
  std::string fromAddress;
};

// The session value that holds the list.
inline constexpr char kSearchResultValue[] = "sresult";
// Hits accepted from one query.
inline constexpr int kMaxSearchHits = 100;

// The agent's Recoll configuration folder: "Corvane/Agent/recoll" in the
// data folder.
std::filesystem::path DesktopSearchFolder();

void ConvertIndexerHits(const std::string& query, SearchResultList& list, bool email);
std::vector<SearchHit> QueryDesktopSearch(const std::string& query);
// 0, 101 when the engine's query component cannot be created, 102 when it
// found nothing.
int QueryGoogleDesktop(bool email, const std::string& query, SearchResultList& list, int cookie);
// True when the system index's query program runs.
bool IsDesktopSearchAvailable();
// The result code (0 success); the cookie is 0 whenever registration fails.
int RegisterGoogleDesktopPlugin(const std::string& classId, int* cookie);
int UnregisterGoogleDesktopPlugin(const std::string& classId);
// What the registration functions answer while the engine is missing.
inline constexpr int kEngineMissing = static_cast<int>(0x80040154u);  // class not registered

// The time text of a hit: local time as "%d/%02d/%02d %d:%02d".
std::string FormatHitDate(int64_t seconds);

// Keeps the system index up to date while the server runs: writes the
// configuration from the settings (the mapped folders and the mail folders)
// and runs Recoll's real-time indexer, which indexes what changed since the
// last run and then follows the folders' changes; one that ends by itself
// is started again after a pause. Stop ends it by its process id.
class DesktopSearchMaintenance {
 public:
  DesktopSearchMaintenance(std::vector<std::string> folders, std::chrono::seconds restartPause,
                           std::filesystem::path configFolder = DesktopSearchFolder());
  ~DesktopSearchMaintenance();
  void Start();
  void Stop();
  // The indexer's process id while it runs, else 0.
  int IndexerPid() const { return pid_; }

  // The folders a configuration written from the settings names: the
  // mapped folders and the mail folders.
  static std::vector<std::string> FoldersFromSettings(const SettingsRecord& settings);
  // The mail folders of the settings ("MailFolders", separated by ";").
  static std::vector<std::string> MailFolders(const std::string& setting);

 private:
  std::vector<std::string> folders_;
  std::chrono::seconds restartPause_;
  std::filesystem::path configFolder_;
  platform::Event wake_;
  std::atomic<bool> stop_{false};
  std::atomic<int> pid_{0};
  std::thread thread_;
};

// The maintenance of one server run: none unless the settings choose the
// system index (and `enabled`).
std::unique_ptr<DesktopSearchMaintenance> StartDesktopSearchMaintenance(
    const SettingsRecord& settings, bool enabled = true,
    std::chrono::seconds restartPause = std::chrono::seconds(10));
