// The shell's application object: start-up and shut-down, the node list and
// its conversion, the import of the agent's account, the single-instance
// hand-over, the node-status pass, the frames with running transfers and the
// file-monitor callback. Every decision lives here, without a window; the
// windows side (the wx application) implements IShellHost and calls in on
// the user-interface thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/storage/engine/CrvFileMonitorManager.h"
#include "shell/storage/nodes/BlowFishIO.h"
#include "shell/storage/nodes/NodeItemList.h"
#include "shell/ui/app/InstanceChecker.h"
#include "shell/ui/app/MultiTopApp.h"
#include "shell/ui/app/NodeStatusThread.h"
#include "shell/ui/app/SkyfoldCommandLineInfo.h"

namespace platform {
class ControlServer;
}

// Window messages of the file monitor to the active view.
inline constexpr int WM_FILE_CLOSED_UNCHANGED = 0x59A;
inline constexpr int WM_FILE_CLOSED_MODIFIED = 0x59B;
// Commands of the application.
inline constexpr int ID_FILE_NEW_FRAME = 32978;
inline constexpr int ID_APP_EXIT_APPLICATION = 32979;
inline constexpr int ID_APP_CHECK_UPDATES = 32980;

enum class MessageIcon { Stop, Exclamation, Information };

// What the application asks of the windows; called on the user-interface
// thread (PostToUi from any thread).
class IShellHost {
 public:
  virtual ~IShellHost() = default;
  virtual void ShowMessage(const std::string& text, MessageIcon icon) = 0;
  // Creates and shows the first frame; false when it cannot be made.
  virtual bool CreateMainFrame() = 0;
  virtual void ShowNodeListInMainFrame() = 0;
  // Opens the node at the path in the main frame's view; false on failure.
  virtual bool OpenNodeInMainFrame(const std::string& title, const std::string& path) = 0;
  virtual void DestroyMainFrame() = 0;
  // A new frame: on the node at the path, or (no title) with the node list.
  virtual void OpenNodeInNewFrame(const std::string* title, const std::string& path) = 0;
  // The dispatcher: runs `work` on the user-interface thread soon.
  virtual void PostToUi(std::function<void()> work) = 0;
  // Hands a finished edit to the active view; false when there is none.
  virtual bool DeliverFileMonitor(int message, CCrvFileMonitor* monitor) = 0;
};

// Where the shell keeps its files: the Windows program kept them next to
// itself; here they are the user's own folders.
struct ShellPaths {
  std::filesystem::path nodeList;    // <config>/Corvane/Shell/CorvaneShellNodeConf.dat
  std::filesystem::path settings;    // <config>/Corvane/Shell/CorvaneShell.ini ([KeyInfo] NodeListKey)
  std::filesystem::path sessionLog;  // <state>/Corvane/Shell/CorvaneShellSessionLog.txt
  static ShellPaths FromEnvironment();
};

// A shortcut address ("node:path") as a node to open.
struct ShortcutTarget {
  enum Result { Found, Invalid, NotFound } result = Invalid;
  std::string nodePart;
  std::string title;
  std::string path;
};
ShortcutTarget ResolveShortcutAddress(const CNodeItemList& list, const std::string& address, int nodeType);

class CSkyfoldApp : public CMultiTopApp, public IMonitorManagerFileStatusCallback {
 public:
  // The registry's answer for an account: a status and the node records.
  using AccountFetch = std::function<int(const std::string& mail, const std::string& password,
                                         std::vector<std::unique_ptr<CNodeItem>>&)>;
  using ProberFactory = std::function<std::unique_ptr<INodeProber>()>;

  explicit CSkyfoldApp(ShellPaths paths = ShellPaths::FromEnvironment(),
                       std::string applicationName = kShellProgram);
  ~CSkyfoldApp() override;

  // Start-up; false ends the program (its exit code is then 255). The host
  // must stay valid until ExitInstance.
  bool InitInstance(const std::vector<std::string>& args, IShellHost& host);
  // Shut-down; stops the threads (each joined).
  int ExitInstance();

  int LoadConfig();
  int ConvertConfigVer1ToVer2();
  int LoadAccountInfoFromShmem(const std::string& name);
  // Saves the node list after taking in what another instance saved into
  // the file meanwhile; 0 success, 1 failure.
  int SaveNodeList();

  // The requests of a second instance (on the user-interface thread).
  void OnShowNodeList();
  void OpenShortcut();
  // A new frame with the node list, or on a node at a path.
  void OpenNodeInNewFrame(const std::string* title, const std::string& path);

  // ID_VIEW_REFRESH_FRAME to every frame, each handled before the next.
  void RefreshAllFrames();

  // The node-status pass; TRUE when a pass runs afterwards.
  bool StartMonitorThread();
  bool IsNodeStatusPassRunning() const { return statusThread_.IsRunning(); }
  void WaitForNodeStatusPass() { statusThread_.Join(); }

  void AsyncTransferStarted(ITopLevelFrame* frame);
  void FrameFinishedAsyncTransfer(ITopLevelFrame* frame);
  bool IsAsyncTransferRunning();

  // Application commands: "Exit Application" (refused while transfers run)
  // and whether it is enabled; "Check for Updates" is always disabled.
  bool OnAppExit();
  bool OnUpdateAppExit() { return !IsAsyncTransferRunning(); }
  static bool OnUpdateAppCheckUpdates() { return false; }

  // Called by a frame that becomes active: edits that finished while no view
  // was active are handed over now.
  void DeliverPendingFileMonitors();
  size_t PendingFileMonitorCount() const { return pendingMonitors_.size(); }

  // IMonitorManagerFileStatusCallback (monitor thread).
  void OnFileStatusUnknown(CCrvFileMonitor*) override {}
  void OnFileOpenUnchanged(CCrvFileMonitor*) override {}
  void OnFileOpenModified(CCrvFileMonitor*) override {}
  void OnFileClosedUnchanged(CCrvFileMonitor* monitor) override;
  void OnFileClosedModified(CCrvFileMonitor* monitor) override;

  CNodeItemList& nodeList() { return nodeList_; }
  CCrvFileMonitorManager& monitorManager() { return monitorManager_; }
  CInstanceChecker& instanceChecker() { return instanceChecker_; }
  const CSkyfoldCommandLineInfo& commandLine() const { return commandLine_; }
  // InitInstance returned false because the running shell took the request:
  // this process ends with success.
  bool HandedOver() const { return handedOver_; }
  const ShellPaths& paths() const { return paths_; }

  // Test seams: the registry of the account import and the node probes.
  void SetAccountFetch(AccountFetch fetch) { accountFetch_ = std::move(fetch); }
  void SetProberFactory(ProberFactory factory) { proberFactory_ = std::move(factory); }
  // Keeps the control channel closed (tests of start-up decisions).
  void SetListenForSecondInstances(bool listen) { listen_ = listen; }

 private:
  struct FileStamp {
    bool exists = false;
    long long mtime = 0;
    unsigned long long size = 0, inode = 0;
    bool operator==(const FileStamp&) const = default;
  };
  static FileStamp StampOf(const std::filesystem::path& path);
  void MergeNodeListFromFile();
  void OnNodeStatusResult(const NodeStatusResult& result);
  void OnFileClosed(int message, CCrvFileMonitor* monitor);
  void OpenShortcutAddress(const std::string& address, int nodeType, bool atStartup);
  void StartControlChannel();

  ShellPaths paths_;
  CInstanceChecker instanceChecker_;
  CCrvFileMonitorManager monitorManager_;
  NodeStatusThread statusThread_;
  BlowFishIO keyRecord_;
  CNodeItemList nodeList_;
  bool nodeListLoadFailed_ = false;
  FileStamp nodeListStamp_;
  // The titles the file held when this process last read or wrote it: a
  // node of the file that is missing here was removed (or renamed) here
  // unless it is new to the file.
  std::set<std::string> nodeListKnown_;
  void RememberNodeListTitles(const CNodeItemList& list);
  std::mutex transferMutex_;
  std::vector<ITopLevelFrame*> transferFrames_;
  CSkyfoldCommandLineInfo commandLine_;
  bool handedOver_ = false;
  IShellHost* host_ = nullptr;
  AccountFetch accountFetch_;
  ProberFactory proberFactory_;
  bool listen_ = true;
  std::unique_ptr<platform::ControlServer> control_;
  // Shared with work posted to the user-interface thread, which may run
  // after this object is gone (a late probe result, a late monitor).
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<std::pair<int, CCrvFileMonitor*>> pendingMonitors_;
};
