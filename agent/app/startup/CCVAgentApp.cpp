#include "agent/app/startup/CCVAgentApp.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "agent/server/core/AgentLog.h"
#include "agent/settings/SettingsRecord.h"
#include "imagelib/Lacquer.h"
#include "platform/fs/Locations.h"

namespace {

// Makes every missing level of `folder` with mode 0700, so that nobody else
// can look into a folder before the first file is written there. Folders that
// exist keep their mode.
bool MakePrivateFolders(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  std::error_code error;
  return std::filesystem::is_directory(folder, error);
}

}  // namespace

CCVAgentApp::CCVAgentApp(AgentAppSeams seams, AgentAppOptions options)
    : seams_(std::move(seams)), options_(std::move(options)) {
  if (options_.programDir.empty()) options_.programDir = platform::Locations::ProgramDir();
  if (options_.dataDir.empty()) options_.dataDir = platform::Locations::DataHome() / "Corvane" / "Agent";
}

CCVAgentApp::~CCVAgentApp() = default;

std::filesystem::path CCVAgentApp::LogPathFor(const std::string& storageFolder) {
  return std::filesystem::path(storageFolder) / "cvagent.log";
}

void CCVAgentApp::FillFirstRunSettings(SettingsRecord& settings, const std::filesystem::path& dataDir,
                                       const std::filesystem::path& programDir) {
  std::filesystem::path root = dataDir / "RootDir";
  settings.rootPath = root.string();
  settings.mappingDirMyStorage = (root / "MyStorage").string();
  settings.mappingDirPublicHtml = (root / "public_html").string();
  settings.mappingDirUpload = (root / "Upload").string();
  settings.authPath = (programDir / "auth").string();
}

bool CCVAgentApp::End(Ended why) {
  ended_ = why;
  return false;
}

platform::ControlAnswer CCVAgentApp::OnControlMessage(const platform::ControlMessage& message) {
  if (message.command == "show") {
    if (seams_.show) seams_.show();
    return {true, ""};
  }
  if (message.command == "exit") {
    // Before the main window exists, start-up ends at its next step.
    exitRequested_ = true;
    if (seams_.exit) seams_.exit();
    return {true, ""};
  }
  return {false, "unknown command"};
}

bool CCVAgentApp::InitInstance() {
  // 1. The image library, by absolute path: never searched for elsewhere.
  if (!seams_.loadImageLibrary(options_.programDir / kImageLibraryFileName)) return End(Ended::NoImageLibrary);
  imageLibraryLoaded_ = true;

  // 2. Single instance: the name is held from here until ExitInstance.
  std::string error;
  control_ = platform::ControlServer::Listen(
      options_.controlProgram, options_.controlWindow,
      [this](const platform::ControlMessage& message) { return OnControlMessage(message); }, &error);
  if (!control_) {
    auto answer = platform::SendControlMessage(options_.controlProgram, options_.controlWindow, {"show", ""});
    if (answer && answer->ok) {
      WriteLog(LOG_EVENT, "Prevention of double start.");
      return End(Ended::SecondInstance);
    }
    WriteLog(LOG_EVENT, "Control channel: %s", error.c_str());
    return End(Ended::NoControlChannel);
  }

  // 3. Settings; the first run fills in the storage folders and saves them.
  auto settings = std::make_unique<SettingsRecord>();
  if (options_.profilePath.empty())
    MakeProfilePath(*settings);
  else
    settings->profilePath = options_.profilePath;
  settings->Load();
  if (settings->rootPath.empty()) {
    MakePrivateFolders(options_.dataDir);
    FillFirstRunSettings(*settings, options_.dataDir, options_.programDir);
    settings->Save();
    for (const std::string* folder : {&settings->rootPath, &settings->mappingDirMyStorage,
                                      &settings->mappingDirPublicHtml, &settings->mappingDirUpload})
      MakePrivateFolders(*folder);
  }

  // 4. The log, in the storage folder (which also holds the access log):
  // made 0700 when missing, before anything is written there.
  if (!settings->mappingDirMyStorage.empty()) {
    MakePrivateFolders(settings->mappingDirMyStorage);
    InitLog(LogPathFor(settings->mappingDirMyStorage));
  }
  LogMask = settings->logMask;

  // 5. Signup when no account or no password is stored.
  if (settings->account.empty() || settings->password.empty()) {
    if (seams_.signup(*settings) != kSignupComplete) {
      WriteLog(LOG_EVENT, "SignUp canceled.");
      return End(Ended::SignupCanceled);
    }
    WriteLog(LOG_EVENT, "SignUp Complete.");
  }

  // 6. The update check.
  WriteLog(LOG_EVENT, "Updater start.");
  if (seams_.updateCheck(*settings) == kUpdateInstallerStarted) {
    WriteLog(LOG_EVENT, "Updater found.");
    return End(Ended::UpdateStarted);
  }
  WriteLog(LOG_EVENT, "Updater end.");

  // An "exit" that came during the signup or the update check.
  if (exitRequested_) return End(Ended::ExitRequested);

  // 7. The main window, until it closes; then the exit order.
  seams_.runMainWindow(*settings);
  settings.reset();
  if (seams_.freeAllSessions) seams_.freeAllSessions();
  if (seams_.destroyMainWindow) seams_.destroyMainWindow();
  return End(Ended::MainWindowClosed);
}

int CCVAgentApp::ExitInstance() {
  // No other program can reach a window that is gone.
  control_.reset();
  if (imageLibraryLoaded_ && seams_.unloadImageLibrary) seams_.unloadImageLibrary();
  imageLibraryLoaded_ = false;
  switch (ended_) {
    case Ended::NoImageLibrary:
    case Ended::NoControlChannel:
      return 1;
    default:
      return 0;
  }
}

int CCVAgentApp::Run() {
  InitInstance();
  return ExitInstance();
}
