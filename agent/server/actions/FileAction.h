// The "file" category of the action namespace "qn": folder listings as
// result documents, downloads (ranges, caching, attachment names,
// thumbnails), the pages of the agent's web interface, downloads through
// tickets, upload tickets, and the upload progress figure. Every plain GET of
// a file or folder arrives here as "qn.file.get".
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "agent/server/actions/Action.h"

class Element;
struct RequestPath;

class FileAction : public Action {
 public:
  int Execute(HttpRequest& request, HttpResponse& response) override;

  void ServeTicket(HttpRequest& request, HttpResponse& response);
  // The result status: 200 with the ticket in "info", 508 for a wrong
  // "ticket_pass", 401 when the new id is taken.
  int IssueUploadTicket(HttpRequest& request);
  void GetList(HttpRequest& request, HttpResponse& response, const RequestPath& path);
  // The number of items, -1 when the folder cannot be read.
  int ListRoot(Element& items);
  int ListDirectory(const std::string& localPath, const std::string& nodeRelativePath, Element& items);
  void Get(HttpRequest& request, HttpResponse& response, const RequestPath& path);
  // The file at the mapped and checked path (or the page with the script
  // behind it), with its row in the access log.
  void SendMapped(HttpRequest& request, HttpResponse& response, const RequestPath& target,
                  const std::string& script);
  void SendLogged(HttpRequest& request, HttpResponse& response, const std::string& local,
                  const std::string& wholePath);
  // Answers with the file (or its upload progress, or its thumbnail); the
  // extra bytes follow the file on the connection.
  void SendFile(HttpRequest& request, HttpResponse& response, const std::string& localPath,
                const std::string& extra = {});

 private:
  // Confines a request without the owner's rights to the folder: true when
  // the path resolves within it (always true for the owner).
  bool ConfineTo(const HttpRequest& request, const std::string& path, const std::string& folder);

  // Set for a request without the owner's rights: what it reaches must lie
  // within this folder, every link followed.
  bool confined_ = false;
  std::string confinedTo_;
  // What the request's own checks found at a path moments before the file
  // is sent, so that it is not looked up twice.
  std::string checkedPath_;
  struct stat checked_ {};
};

// "1KB", "2MB", "5GB", "999Byte": decimal units, whole numbers.
std::string FormatSizeText(int64_t size);
// 1 to 12 for "Jan" to "Dec" (exact), else 0.
int MonthFromName(std::string_view name);
