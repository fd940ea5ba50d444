// Filling the server context from the agent's settings at the start of a run.
#include "agent/server/core/ServerContext.h"
#include "agent/settings/SettingsRecord.h"

namespace {
// The search resumes after the inserted text, so a replacement that contains the searched word is
// not replaced again. The searched word must not be empty: it would be found at every position and
// the loop would not end.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}
}  // namespace

int PrepareServerPaths(ServerContext& context, const SettingsRecord& settings,
                       const std::string& programFolder, std::shared_ptr<TicketMap> tickets,
                       std::string_view language) {
  // Has to come first, because AppendWideText builds the map path from the program folder set
  // here.
  context.SetProgramFolder(programFolder);
  context.configuration["path_dirmap"] = context.AppendWideText("/mapping.db");
  context.tickets = std::move(tickets);
  context.relayAccount = settings.relay.account;
  BuildServerConfig(context, settings, language);
  return 1;
}

void BuildServerConfig(ServerContext& context, const SettingsRecord& s, std::string_view language) {
  context.account = s.account;
  context.password = s.password;
  context.nodeName = s.nodeName;

  auto& config = context.configuration;
  // Numbers and flags are stored as decimal text, which IntConfig turns back into a number; a flag
  // reads back as 0 or 1.
  context.SetIntConfig("gglcookie", s.gdsId);
  context.SetIntConfig("DSResItemCount", s.dsResItemCount);
  context.SetIntConfig("usegdsktps", s.desktopSearch);
  context.SetIntConfig("LimitDisclosure", s.isDisclosure ? 1 : 0);
  config["LimitAuthID"] = s.authId;
  config["LimitAuthPass"] = s.authPass;
  context.SetIntConfig("SharePublic", s.sharePublic ? 1 : 0);
  config["ShareID"] = s.shareId;
  config["SharePass"] = s.sharePass;
  context.SetIntConfig("UploadPerm", s.uploadPerm);
  config["UploadPass"] = s.uploadPass;
  context.SetIntConfig("UPnP", s.upnp ? 1 : 0);
  // "/home/u/RootDir" becomes "/home/u/cache"; a root path without "RootDir" is stored unchanged.
  config["cache_folderPath"] = ReplaceAll(s.rootPath, "RootDir", "cache");
  config["lang"] = language.empty() ? std::string("ja") : std::string(language);
  config["location"] = s.location;
  // The mail folders desktop search indexes; mail is read from these only.
  config["MailFolders"] = s.mailFolders;
  context.SetIntConfig("SessionLifetime", s.sessionLifetime);
  context.SetIntConfig("GuessDelayMs", s.guessDelayMs);
  context.SetIntConfig("AccessLogRows", s.accessLogRows);

  // "/" is the root path for the owner but the public_html folder for the public map, which has no
  // "MyStorage" entry. The publicAccess setting changes only the owner map's "public_html" entry;
  // the public map's entry has 1 either way.
  DirectoryMapSet("/", "/", context.ownerMap, 0, s.rootPath);
  DirectoryMapSet(".auth", ".auth", context.ownerMap, 1, s.authPath);
  DirectoryMapSet("public_html", "public_html", context.ownerMap, s.publicAccess ? 1 : 0,
                  s.mappingDirPublicHtml);
  DirectoryMapSet("MyStorage", "MyStorage", context.ownerMap, 0, s.mappingDirMyStorage);
  DirectoryMapSet(".auth", ".auth", context.publicMap, 1, s.authPath);
  DirectoryMapSet("public_html", "public_html", context.publicMap, 1, s.mappingDirPublicHtml);
  DirectoryMapSet("/", "/", context.publicMap, 0, s.mappingDirPublicHtml);
}
