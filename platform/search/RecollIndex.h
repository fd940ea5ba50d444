// The system desktop index: a Recoll configuration folder of the agent's own
// (its recoll.conf and the index beside it), queried with recollq and kept up
// to date with recollindex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/search/Command.h"

namespace platform {

// One document the index found, its fields as Recoll stores them.
struct RecollDocument {
  std::string url;       // "file:///..." (cut at a line feed in the name)
  std::string udi;       // the whole path, "|" and the inner path of a message in a mailbox
  std::string mimeType;  // "message/rfc822" for mail
  std::string fileName;
  std::string title;      // the subject of a message
  std::string author;     // "Name <address>" or an address
  std::string recipient;  // the "To" of a message
  std::string abstract;   // the snippets around the query's terms, as plain text
  int64_t modified = 0;   // seconds since 1970: the file's time, or a message's date

  // The local file the document is, or is inside; empty for no local file.
  std::string FilePath() const;
  // The path inside that file (a message of a mailbox), empty for a whole file.
  std::string InnerPath() const;
};

class RecollIndex {
 public:
  explicit RecollIndex(std::filesystem::path configFolder);

  const std::filesystem::path& ConfigFolder() const { return folder_; }

  // Writes recoll.conf naming the folders to index (files, maildir folders
  // and mbox files alike); the folder is created private when missing. A
  // folder whose name Recoll's configuration cannot hold (a line feed, a
  // double quote) is left out. The real-time indexer takes the changes it
  // has seen every second. False when the file cannot be written.
  bool WriteConfig(const std::vector<std::string>& folders) const;

  // True when recollq can be started and ends by itself.
  bool Available() const;
  // The documents for the query (at most `limit`), in Recoll's order; none
  // when recollq fails, runs too long or prints more than it may.
  std::optional<std::vector<RecollDocument>> Query(std::string_view text, int limit) const;
  // Brings the index up to date with recollindex; true when it succeeded.
  bool Index() const;
  // The argument vector of recollindex in its real-time mode: a pass over
  // the folders, then it follows their changes (inotify) until stopped,
  // in the foreground (its starter stops it by its process id) and past
  // the end of a desktop session.
  std::vector<std::string> MonitorArguments() const;

  // The argument vector of a query (also what the benchmark runs directly).
  std::vector<std::string> QueryArguments(std::string_view text, int limit) const;
  // Reads recollq's output for the fields of QueryArguments.
  static std::vector<RecollDocument> ParseQueryOutput(std::string_view output);

  std::string queryProgram = "recollq";
  std::string indexProgram = "recollindex";
  CommandLimits queryLimits{15000, 8u << 20};
  CommandLimits indexLimits{30 * 60 * 1000, 1u << 20};

 private:
  std::filesystem::path folder_;
};

}  // namespace platform
