/*
 * Runs the application from start to exit and owns the node list that its frames show.
 * InitInstance loads the list, then either hands its request to a running instance or opens the
 * first frame and starts the control channel, the file monitor and the status pass. Their
 * callbacks hand their work to the user interface through PostToUi, and the posted work checks
 * alive_ before it touches the application. The node list file is shared with other instances, so
 * SaveNodeList merges what they wrote before it writes.
 */
#include "shell/ui/app/SkyfoldApp.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "common/ServiceEndpoints.h"
#include "platform/control/ControlChannel.h"
#include "platform/fs/Locations.h"
#include "shell/storage/log/SessionLog.h"
#include "shell/storage/service-api/CorvaneApi.h"
#include "common/account/ExchangeAccountInfo.h"
#include "shell/ui/app/ShellStrings.h"

namespace fs = std::filesystem;

namespace {

// Formats into a fixed buffer, so a line longer than 2047 bytes is cut. The arguments reach
// snprintf as they are: pass numbers and C strings, not std::string.
template <typename... Args>
void Log(int level, const char* pattern, const Args&... args) {
  char line[2048];
  std::snprintf(line, sizeof line, pattern, args...);
  LogText(level, line);
}
// For a call without arguments the compiler prefers this overload to the template, so a '%' in the
// text is logged and not read as a conversion.
void Log(int level, const char* text) { LogText(level, text); }

// The default for accountFetch_; the caller takes 200 as success and anything else as failure.
int DefaultAccountFetch(const std::string& mail, const std::string& password,
                        std::vector<std::unique_ptr<CNodeItem>>& nodes) {
  CCorvaneApi api;
  return api.GetVnAccounts(mail, nodes, password);
}

}  // namespace

// Only puts the paths together. The folders are made later, the log's by InitInstance and the
// list's by LoadConfig.
ShellPaths ShellPaths::FromEnvironment() {
  ShellPaths paths;
  fs::path config = platform::Locations::ConfigHome() / "Corvane" / "Shell";
  fs::path state = platform::Locations::StateHome() / "Corvane" / "Shell";
  paths.nodeList = config / "CorvaneShellNodeConf.dat";
  paths.settings = config / "CorvaneShell.ini";
  paths.sessionLog = state / "CorvaneShellSessionLog.txt";
  return paths;
}

// Splits "node:path" and looks the node up. "Office:/docs" gives the node part "Office" and the
// path "/docs"; "Office:" gives the path "/". A return before the lookup leaves the result at its
// initial value, which the callers treat as Invalid.
ShortcutTarget ResolveShortcutAddress(const CNodeItemList& list, const std::string& address, int nodeType) {
  ShortcutTarget target;
  // 1. The first ':' must not be the first character.
  size_t colon = address.find(':');
  // Only the first colon divides, so a path may hold more of them: "Office:/a:b" has the path
  // "/a:b".
  if (colon == std::string::npos || colon == 0) return target;
  // 2. Node part and path.
  target.nodePart = address.substr(0, colon);
  target.path = address.substr(colon + 1);
  // assign(1, ...): g++ 12 warns falsely (-Wrestrict) on "= \"/\"" here.
  if (target.path.empty()) target.path.assign(1, '/');
  // 3. "DISK_" + user name names the online disk of that user.
  std::optional<std::string> title;
  if (target.nodePart.starts_with("DISK_")) {
    // 5 is the length of "DISK_": "DISK_ann" looks for the disk of user "ann".
    std::string user = target.nodePart.substr(5);
    title = FindNodeByName(list, nodeType, nullptr, &user, kDiskNodeKind);
  } else {
    title = FindNodeByName(list, nodeType, &target.nodePart, nullptr, 0);
  }
  // nodePart stays filled in, as the callers log it when nothing is found.
  if (!title || title->empty()) {
    target.result = ShortcutTarget::NotFound;
    return target;
  }
  target.title = *title;
  target.result = ShortcutTarget::Found;
  return target;
}

// keyRecord_ reads the member paths_, because the parameter has been moved from by then; paths_
// must therefore be declared before it in the class. The factory makes a new prober for each pass,
// since a TransferServiceProber once aborted refuses every later probe.
CSkyfoldApp::CSkyfoldApp(ShellPaths paths, std::string applicationName)
    : paths_(std::move(paths)),
      instanceChecker_(std::move(applicationName)),
      keyRecord_(BlowFishIO::FromSetting(paths_.settings)),
      accountFetch_(&DefaultAccountFetch),
      proberFactory_([] { return std::make_unique<TransferServiceProber>(); }) {}

// alive_ is cleared first, so that work still queued for the user interface returns without
// touching this object while the threads are being stopped.
CSkyfoldApp::~CSkyfoldApp() {
  *alive_ = false;
  statusThread_.Stop();
  monitorManager_.Stop();
  control_.reset();
}

// False means that the program should not go on, which is also the result of a successful
// hand-over; handedOver_ tells that case from a failure.
bool CSkyfoldApp::InitInstance(const std::vector<std::string>& args, IShellHost& host) {
  host_ = &host;
  // 2. The session log.
  std::error_code ec;
  // An error here is ignored: without the folder the shell still starts.
  fs::create_directories(paths_.sessionLog.parent_path(), ec);
  OpenSessionLog(paths_.sessionLog);
  Log(SL_INFO, "CSkyfoldApp::InitInstance() invoked....");
  // 3-9 (sockets, OLE, MSXML, clipboard formats, the registry key, the
  // document template) have no counterpart here.

  // 10. The command line.
  commandLine_ = CSkyfoldCommandLineInfo();
  commandLine_.ParseCommandLine(args);
  // A refused command line ends the start before the node list is read or converted, so it changes
  // no configuration.
  if (commandLine_.Refused()) {
    Log(SL_FATAL, "CSkyfoldApp::InitInstance(): Invalid command line argument!");
    host.ShowMessage(ShellString(215), MessageIcon::Stop);
    return false;
  }
  // 11. The node list.
  LoadConfig();
  ConvertConfigVer1ToVer2();
  // 12. The agent's account.
  if (commandLine_.accountRecordSeen && !LoadAccountInfoFromShmem(commandLine_.accountRecordName))
    Log(SL_ERROR, "CSkyfoldApp::InitInstance(): ExchangeAccountInfo() failed!");
  // 13. A running first instance takes the request; when it does not answer
  // (it ended meanwhile) this process goes on as an instance of its own.
  if (instanceChecker_.PreviousInstanceRunning()) {
    Log(SL_INFO, "CSkyfoldApp::InitInstance(): CInstanceChecker::PreviousInstanceRunning() returned TRUE.");
    // Without a shortcut the null address asks the first instance just to show its node list.
    int window = commandLine_.IsShortcut() ? instanceChecker_.ActivatePreviousInstance(
                                                 &commandLine_.shortcutAddress, commandLine_.nodeType)
                                           : instanceChecker_.ActivatePreviousInstance(nullptr, 0);
    if (window != 0) {
      handedOver_ = true;
      return false;
    }
    Log(SL_WARNING, "CSkyfoldApp::InitInstance(): the previous instance did not answer; running on its own.");
  }
  // 14-15. The first frame.
  if (!host.CreateMainFrame()) {
    Log(SL_FATAL, "CSkyfoldApp::InitInstance(): ProcessShellCommand() failed!");
    return false;
  }
  // 16. Publish this instance (its control channel first, so a second
  // instance that finds the record can reach it).
  StartControlChannel();
  // A failure is only logged: this instance works on, but later ones find no record and cannot
  // hand over to it.
  if (!instanceChecker_.TrackFirstInstanceRunning())
    Log(SL_WARNING, "CSkyfoldApp::InitInstance(): CInstanceChecker::TrackFirstInstanceRunning() failed.");
  // 17. The node list or the shortcut's target.
  if (!commandLine_.IsShortcut()) {
    Log(SL_INFO, "CSkyfoldApp::InitInstance(): CSkyfoldCommandLineInfo::IsShortcut() returned FALSE.");
    host.ShowNodeListInMainFrame();
  } else {
    Log(SL_INFO, "CSkyfoldApp::InitInstance(): CSkyfoldCommandLineInfo::IsShortcut() returned TRUE.");
    ShortcutTarget target =
        ResolveShortcutAddress(nodeList_, commandLine_.shortcutAddress, commandLine_.nodeType);
    // The frame exists already at this point, so it has to be destroyed before the start is given
    // up.
    if (target.result != ShortcutTarget::Found) {
      if (target.result == ShortcutTarget::Invalid)
        Log(SL_FATAL, "CSkyfoldApp::InitInstance(): Invalid address \"%s\"!",
            commandLine_.shortcutAddress.c_str());
      else
        Log(SL_FATAL, "CSkyfoldApp::InitInstance(): FindNodeByName() failed with arg: \"%s\"",
            target.nodePart.c_str());
      host.ShowMessage(ShellString(212), MessageIcon::Stop);
      host.DestroyMainFrame();
      return false;
    }
    host.OpenNodeInMainFrame(target.title, target.path);
  }
  // 18. The file monitor.
  monitorManager_.SetCallback(this);
  // Started after SetCallback, so that the first event already finds its receiver.
  monitorManager_.Start();
  // 19. The node-status pass (the frame's node list started one already).
  if (!StartMonitorThread()) Log(SL_ERROR, "CSkyfoldApp::InitInstance(): StartMonitorThread() failed!");
  return true;
}

// Does nothing when listening is turned off or the channel is open already. The handler only
// checks the command and posts the work, so its positive answer means that the request was
// accepted, not that a window has opened.
void CSkyfoldApp::StartControlChannel() {
  if (!listen_ || control_) return;
  // The handler holds a weak pointer, so a queued command does not keep the flag alive and can
  // tell that the application is gone.
  std::weak_ptr<bool> alive = alive_;
  IShellHost* host = host_;
  std::string error;
  control_ = platform::ControlServer::Listen(
      kShellProgram, kShellFrameClass,
      [this, alive, host](const platform::ControlMessage& message) {
        if (message.command != kInstanceShowCommand && message.command != kInstanceOpenShortcutCommand)
          return platform::ControlAnswer{false, "unknown command"};
        // Worked out here so that the posted work carries a plain bool and not the message, which
        // is only a reference.
        bool show = message.command == kInstanceShowCommand;
        host->PostToUi([this, alive, show] {
          if (alive.expired() || !*alive.lock()) return;
          if (show)
            OnShowNodeList();
          else
            OpenShortcut();
        });
        return platform::ControlAnswer{true, ""};
      },
      &error);
  if (!control_) Log(SL_WARNING, "CSkyfoldApp::InitInstance(): control channel: %s", error.c_str());
}

// The order matters: the control channel closes first so that no new request comes in during the
// shutdown, and the log closes last so that it takes what the other steps write.
int CSkyfoldApp::ExitInstance() {
  Log(SL_INFO, "CSkyfoldApp::ExitInstance() invoked...");
  control_.reset();
  // The engine deletes its monitors when it stops.
  pendingMonitors_.clear();
  monitorManager_.Stop();
  statusThread_.Stop();
  instanceChecker_.ReleaseFirstInstance();
  CloseSessionLog();
  return 0;
}

// Identifies one state of the file by modification time, size and inode. The time is in
// nanoseconds: 5 s and 20 ns give 5000000020. The inode shows a file that was replaced by another
// one even when time and size are equal. A file that cannot be examined gives the empty stamp.
CSkyfoldApp::FileStamp CSkyfoldApp::StampOf(const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  return {true, static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
          static_cast<unsigned long long>(st.st_size), static_cast<unsigned long long>(st.st_ino)};
}

// Returns 0 even when the file cannot be read; that failure is kept in nodeListLoadFailed_, where
// SaveNodeList looks for it.
int CSkyfoldApp::LoadConfig() {
  nodeList_.SetKeyRecord(&keyRecord_);
  std::error_code ec;
  fs::create_directories(paths_.nodeList.parent_path(), ec);
  if (fs::exists(paths_.nodeList, ec)) {
    if (nodeList_.load(paths_.nodeList) != 0) {
      // The list keeps the unreadable file aside, so no save can overwrite it.
      nodeListLoadFailed_ = true;
      Log(SL_ERROR, "CSkyfoldApp::LoadConfig(): CNodeItemList::load() failed with arg: \"%s\"",
          paths_.nodeList.c_str());
    }
  } else {
    Log(SL_INFO, "CSkyfoldApp::LoadConfig(): File \"%s\" not found!", paths_.nodeList.c_str());
    // Remembers the path so that the first save creates the file.
    nodeList_.load(paths_.nodeList);
  }
  // The stamp and the titles are the starting point from which MergeNodeListFromFile tells what
  // other instances changed.
  nodeListStamp_ = StampOf(paths_.nodeList);
  RememberNodeListTitles(nodeList_);
  return 0;
}

// Keeps the titles last seen in the file. A title that is in the file and in this set but no
// longer in the list was removed or renamed here; one that is missing from the set was added by
// another process.
void CSkyfoldApp::RememberNodeListTitles(const CNodeItemList& list) {
  nodeListKnown_.clear();
  for (const auto& entry : list.nodes()) nodeListKnown_.insert(entry.first);
}

int CSkyfoldApp::ConvertConfigVer1ToVer2() {
  Log(SL_INFO, "CSkyfoldApp::ConvertConfigVer1ToVer2(): invoked...");
  bool changed = false;
  for (const auto& [title, node] : nodeList_.nodes()) {
    if (node->address.starts_with("http://") || node->address.starts_with("https://")) continue;
    std::string old = node->address;
    node->address = "http://" + old;
    Log(SL_INFO, "CSkyfoldApp::ConvertConfigVer1ToVer2(): converted: \"%s\" to: \"%s\"", old.c_str(),
        node->address.c_str());
    changed = true;
  }
  if (changed) SaveNodeList();
  return 0;
}

// Reads mail address and password from the shared record, fetches the account's nodes and merges
// them into the list. Returns 1 on success, also when nothing had to change, and 0 when the
// record, the fetch, the nodes or the save fails.
int CSkyfoldApp::LoadAccountInfoFromShmem(const std::string& name) {
  // 1. The record.
  CExchangeAccountInfo::SetMappingName(name);
  ExchangeAccountRecord record{};
  if (!CExchangeAccountInfo::GetExchangeAccountInfo(record)) {
    Log(SL_ERROR,
        "CSkyfoldApp::LoadAccountInfoFromShmem(): CExchangeAccountInfo::GetExchangeAccountInfo() failed with "
        "arg: "
        "\"%s\"",
        name.c_str());
    return 0;
  }
  std::string mail = GetRecordText(record.mailAddress);
  std::string password = GetRecordText(record.password);
  // 2. The account's nodes.
  std::vector<std::unique_ptr<CNodeItem>> nodes;
  if (accountFetch_(mail, password, nodes) != 200) {
    Log(SL_ERROR, "CSkyfoldApp::LoadAccountInfoFromShmem(): CCorvaneApi::GetVnAccounts() failed!");
    return 0;
  }
  if (nodes.empty()) {
    Log(SL_WARNING,
        "CSkyfoldApp::LoadAccountInfoFromShmem(): no accounts found for a given e-mail/password "
        "combination!");
    return 0;
  }
  // 3. Merge.
  ServiceEndpoints endpoints = CurrentServiceEndpoints();
  bool changed = false;
  for (const auto& r : nodes) {
    int kind = NodeNumber(r->nodeKind);
    int type = NodeNumber(r->nodeType);
    // A disk is matched by its user and kind alone; other nodes must match by node name as well,
    // unless that name is empty.
    std::string name = kind == kDiskNodeKind ? "" : r->nodeName;
    auto existing = FindNodeByName(nodeList_, type, name.empty() ? nullptr : &name, &r->userName, kind);
    if (existing) {
      // An entry that comes without a password leaves the stored one as it is.
      if (r->password.empty()) continue;
      CNodeItem* node = nodeList_.lookup(*existing);
      if (!node) {
        Log(SL_ERROR,
            "CSkyfoldApp::LoadAccountInfoFromShmem(): CNodeItemList::lookup() failed with arg: \"%s\"",
            existing->c_str());
        continue;
      }
      if (node->password != password) {
        node->password = password;
        changed = true;
      }
      continue;
    }
    // The title is the node name, or the user name where there is none.
    std::string base = r->nodeName.empty() ? r->userName : r->nodeName;
    std::string address;
    if (r->address.empty()) {
      address = kind == kDiskNodeKind ? endpoints.diskApi : endpoints.nodeService;
    } else if (kind == kDiskNodeKind) {
      address = "https://" + r->address;
    } else {
      address = "http://" + r->address + (r->address.find(':') == std::string::npos ? ":8081" : "");
    }
    std::string title = base;
    // The first try uses the plain title, the next ones "Office (2)", "Office (3)" and so on. The
    // last title tried is "Office (1000)"; when that fails too, n is 1001 and the node is left
    // out.
    for (int n = 2;; ++n) {
      if (nodeList_.addNode(type, address, r->nodeName, r->userName, r->password, r->folder, title, kind,
                            NodeNumber(r->sortCode), NodeNumber(r->listStyleCode))) {
        changed = true;
        break;
      }
      Log(SL_WARNING,
          "CSkyfoldApp::LoadAccountInfoFromShmem(): CNodeItemList::addNode() failed with arg: \"%s\"",
          title.c_str());
      // A field the file cannot hold fails under every title.
      if (!StorableNodeField(address) || !StorableNodeField(r->nodeName) || !StorableNodeField(r->userName) ||
          !StorableNodeField(r->password) || !StorableNodeField(r->folder) || !StorableNodeField(base) ||
          n > 1000)
        break;
      title = base + " (" + std::to_string(n) + ")";
    }
  }
  // 5. Save.
  if (changed && SaveNodeList() != 0) {
    Log(SL_ERROR, "CSkyfoldApp::LoadAccountInfoFromShmem(): CNodeItemList::save() failed!");
    return 0;
  }
  return 1;
}

// Takes in what other instances wrote since the last stamp. With A and B known, B deleted here and
// C added elsewhere, C comes in and B stays out. Nodes that are missing from the file are not
// removed from this list.
void CSkyfoldApp::MergeNodeListFromFile() {
  // Taken before the file is read: a write that comes in between gives a newer stamp, and the next
  // call reads the file again.
  FileStamp now = StampOf(paths_.nodeList);
  if (!now.exists || now == nodeListStamp_) return;
  CNodeItemList onDisk(&keyRecord_);
  // The stamp is left alone on failure, so the next call tries again.
  if (onDisk.load(paths_.nodeList) != 0) return;
  for (const auto& [title, node] : onDisk.nodes()) {
    CNodeItem* mine = nodeList_.lookup(title);
    // Another process wrote the file: what it added comes in, what this one
    // removed or renamed stays out.
    if (!mine && nodeListKnown_.count(title)) continue;
    if (!mine) {
      CNodeItem* added =
          nodeList_.addNode(NodeNumber(node->nodeType), node->address, node->nodeName, node->userName,
                            node->password, node->folder, node->title, NodeNumber(node->nodeKind),
                            NodeNumber(node->sortCode), NodeNumber(node->listStyleCode));
      if (added) Log(SL_INFO, "CSkyfoldApp::MergeNodeListFromFile(): took in \"%s\"", title.c_str());
    } else if (NodeIdentity::Of(*mine) == NodeIdentity::Of(*node) && mine->password != node->password) {
      // The account import of another instance renews passwords only.
      mine->password = node->password;
    }
  }
  nodeListStamp_ = now;
  // From now on the titles just read count as known, so a node removed here later does not come
  // back from the file.
  RememberNodeListTitles(onDisk);
}

// Merges first, because save writes this list and would drop the nodes another instance added.
// Returns 0 when saved.
int CSkyfoldApp::SaveNodeList() {
  if (nodeListLoadFailed_ && nodeList_.nodes().empty()) {
    // Nothing to save over a file that could not be read.
    return 1;
  }
  MergeNodeListFromFile();
  int result = nodeList_.save();
  // Stamps this process's own write, so that the next merge does not take it for another's.
  nodeListStamp_ = StampOf(paths_.nodeList);
  // After a failed save the titles known from the file stay as they were.
  if (result == 0) RememberNodeListTitles(nodeList_);
  return result;
}

// The merge comes first so that nodes imported by the instance that sent the command are in the
// new frame; the null title asks for the node list.
void CSkyfoldApp::OnShowNodeList() {
  MergeNodeListFromFile();
  OpenNodeInNewFrame(nullptr, "/");
}

// The command itself carries no address: the request is read from the shared record. The merge
// comes before the lookup, as the target may be a node the other instance has just saved.
void CSkyfoldApp::OpenShortcut() {
  MergeNodeListFromFile();
  std::string address;
  int nodeType = 0;
  if (!instanceChecker_.ReadShortcut(address, nodeType)) return;
  ShortcutTarget target = ResolveShortcutAddress(nodeList_, address, nodeType);
  if (target.result == ShortcutTarget::Invalid) {
    Log(SL_ERROR, "CSkyfoldApp::OpenShortcut(): Invalid address \"%s\"!", address.c_str());
    host_->ShowMessage(ShellString(212), MessageIcon::Stop);
    return;
  }
  if (target.result == ShortcutTarget::NotFound) {
    Log(SL_ERROR, "CSkyfoldApp::OpenShortcut(): FindNodeByName() failed with arg: \"%s\"",
        target.nodePart.c_str());
    host_->ShowMessage(ShellString(212), MessageIcon::Stop);
    return;
  }
  OpenNodeInNewFrame(&target.title, target.path);
}

void CSkyfoldApp::OpenNodeInNewFrame(const std::string* title, const std::string& path) {
  if (host_) host_->OpenNodeInNewFrame(title, path);
}

void CSkyfoldApp::RefreshAllFrames() {
  // SendRefresh is handled before it returns and may change the list of frames, so the loop walks
  // a copy and looks each frame up again.
  auto frames = this->frames();
  for (ITopLevelFrame* frame : frames)
    if (std::find(this->frames().begin(), this->frames().end(), frame) != this->frames().end())
      frame->SendRefresh();
}

// Only one pass runs at a time; a pass already running counts as success.
bool CSkyfoldApp::StartMonitorThread() {
  if (statusThread_.IsRunning()) return true;
  // The pass probes copies: the list may change while it runs.
  std::vector<std::unique_ptr<CNodeItem>> snapshot;
  for (const auto& [title, node] : nodeList_.nodes()) {
    auto copy = std::make_unique<CNodeItem>(*node);
    // Run compares each probe with this value and reports only a difference, so the copy must
    // carry the present status.
    copy->status = node->status.load();
    snapshot.push_back(std::move(copy));
  }
  std::weak_ptr<bool> alive = alive_;
  IShellHost* host = host_;
  return statusThread_.Start(std::move(snapshot), proberFactory_(),
                             [this, alive, host](NodeStatusResult result) {
                               if (!host) return;
                               // Called on the pass's thread, so it only posts; the node list is
                               // changed on the user-interface thread.
                               host->PostToUi([this, alive, result] {
                                 if (alive.expired() || !*alive.lock()) return;
                                 OnNodeStatusResult(result);
                               });
                             });
}

void CSkyfoldApp::OnNodeStatusResult(const NodeStatusResult& result) {
  CNodeItem* node = nodeList_.lookup(result.node.title);
  // A node removed or changed meanwhile is not the node that was probed.
  if (!node || !(NodeIdentity::Of(*node) == result.node)) return;
  // Stored before the broadcast, so that a frame that reacts to it reads the new status.
  node->status = result.status;
  BroadcastNodeStatus(node->title);
}

// A frame is listed at most once, however many transfers it reports, so a single
// FrameFinishedAsyncTransfer takes it off again.
void CSkyfoldApp::AsyncTransferStarted(ITopLevelFrame* frame) {
  std::lock_guard lock(transferMutex_);
  if (std::find(transferFrames_.begin(), transferFrames_.end(), frame) != transferFrames_.end()) {
    Log(SL_WARNING, "CSkyfoldApp::AsyncTransferStarted(): duplicated window handler found!");
    return;
  }
  transferFrames_.push_back(frame);
}

void CSkyfoldApp::FrameFinishedAsyncTransfer(ITopLevelFrame* frame) {
  std::lock_guard lock(transferMutex_);
  if (std::erase(transferFrames_, frame) == 0)
    Log(SL_WARNING, "CSkyfoldApp::FrameFinishedAsyncTransfer(): window handler not found!");
}

bool CSkyfoldApp::IsAsyncTransferRunning() {
  std::lock_guard lock(transferMutex_);
  return !transferFrames_.empty();
}

// Refuses while a transfer runs. Otherwise the other frames close first and the main window last,
// as its closing ends the program. True means that the closing has been asked for, not that it is
// done.
bool CSkyfoldApp::OnAppExit() {
  if (IsAsyncTransferRunning()) {
    if (host_) host_->ShowMessage(ShellString(211), MessageIcon::Information);
    return false;
  }
  CloseOtherFrames();
  PumpMessages();
  if (ITopLevelFrame* main = GetMainWindow()) main->PostClose();
  return true;
}

void CSkyfoldApp::OnFileClosedUnchanged(CCrvFileMonitor* monitor) {
  OnFileClosed(WM_FILE_CLOSED_UNCHANGED, monitor);
}
void CSkyfoldApp::OnFileClosedModified(CCrvFileMonitor* monitor) {
  OnFileClosed(WM_FILE_CLOSED_MODIFIED, monitor);
}

void CSkyfoldApp::OnFileClosed(int message, CCrvFileMonitor* monitor) {
  IShellHost* host = host_;
  // Without a host nobody can take the edit, so the monitor is finished at once.
  if (!host) {
    monitor->MarkFinished();
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  host->PostToUi([this, alive, message, monitor] {
    if (alive.expired() || !*alive.lock()) return;
    // Without an active view the edit waits for the next one.
    if (!host_->DeliverFileMonitor(message, monitor)) pendingMonitors_.emplace_back(message, monitor);
  });
}

// Offers the waiting edits again, in the order they came; those still without a view go back into
// the list.
void CSkyfoldApp::DeliverPendingFileMonitors() {
  if (!host_) return;
  auto pending = std::move(pendingMonitors_);
  // The list is emptied before the loop, which appends to it while it walks the local copy.
  pendingMonitors_.clear();
  for (auto& [message, monitor] : pending)
    if (!host_->DeliverFileMonitor(message, monitor)) pendingMonitors_.emplace_back(message, monitor);
}
