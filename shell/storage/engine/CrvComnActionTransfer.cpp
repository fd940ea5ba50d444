/*
 * Implements the queued transfers between a node and the local disk or a streaming reader. An
 * action's RunMainAction() attaches the progress sink and runs one transfer on the service it
 * owns; for a download, one of the view steps may follow and open the file. Abort() acts on that
 * same service, so it can reach a transfer in progress. The view steps share one process-wide
 * opener, guarded by a mutex.
 */
#include "shell/storage/engine/CrvComnActionTransfer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/Utils.h"
#include "shell/storage/engine/CrvFileMonitorManager.h"
#include "shell/storage/log/LogFormat.h"
#include "shell/storage/log/SessionLog.h"

// The service has a WebDAV base and a disk API base, each with its own abort state. Both are told,
// so the caller need not know which one carries the transfer; the qualified names select the base.
void AbortTransferService(CCrvFileTransferService& service) {
  service.CCrvFtWebDav::Abort();
  service.CCrvFtDiskApi::Abort();
}

// One aborted base is enough, which fits an abort that reached only one of them so far.
bool TransferServiceAborted(const CCrvFileTransferService& service) {
  return service.CCrvFtWebDav::IsAborted() || service.CCrvFtDiskApi::IsAborted();
}

bool TransferServiceSizeAnnounced(const CCrvFileTransferService& service) { return service.SessionSizeAnnounced(); }

void SetTransferServiceSink(CCrvFileTransferService& service, CCrvComnProgressDlg* sink) {
  service.CCrvFtWebDav::SetProgressSink(sink);
  service.CCrvFtDiskApi::SetProgressSink(sink);
}

namespace {

std::mutex openerMutex;
// Holding the opener in a function-local static means it is constructed on first use, even if it
// is set during static initialization. Callers must hold openerMutex while they use the reference.
DownloadedFileOpener& Opener() {
  static DownloadedFileOpener opener;
  return opener;
}

bool OpenDownloadedFile(const std::string& path, pid_t* process) {
  DownloadedFileOpener opener;
  {
    std::lock_guard<std::mutex> lock(openerMutex);
    // The copy lets the opener run without the lock, so a slow one does not block
    // SetDownloadedFileOpener(), and one that replaces the opener does not deadlock.
    opener = Opener();
  }
  // Cleared first, so an opener that leaves it alone reports that there is no program to watch.
  if (process) *process = 0;
  return opener ? opener(path, process) : Utils::OpenDocument(process, path);
}

// Read-only: no write bit for anyone; writable: the owner may write. A
// status that cannot be read is passed over; false when it cannot be set.
bool SetReadOnly(const std::string& path, bool readOnly) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return true;
  // The mask drops the file type bits and keeps the permission and special bits, which is what
  // chmod() takes.
  mode_t mode = st.st_mode & 07777;
  // Mode 0664 becomes 0444 when made read-only. Made writable again it becomes 0644, because only
  // the owner's write bit is added.
  mode_t wanted = readOnly ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
  // A mode that is already right skips chmod(), so a file owned by another user does not fail for
  // nothing.
  return wanted == mode || chmod(path.c_str(), wanted) == 0;
}

void LogAbort(const char* who) { LogText(SL_INFO, FormatText("%s::Abort() invoked...", who)); }

}  // namespace

void SetDownloadedFileOpener(DownloadedFileOpener opener) {
  std::lock_guard<std::mutex> lock(openerMutex);
  Opener() = std::move(opener);
}

// ---- Download

CCrvComnActionDownload::CCrvComnActionDownload(const std::string& caption, const CNodeItem* sourceNode,
                                               const std::string& sourcePath,
                                               const std::string& destinationPath)
    : CCrvComnProgressAction(caption, nullptr, sourceNode, destinationPath, sourcePath),
      transferService_(std::make_unique<CCrvFileTransferService>()) {
  kind_ = COMN_KIND_DOWNLOAD;
}

CCrvComnActionDownload::~CCrvComnActionDownload() = default;

int CCrvComnActionDownload::RunMainAction() {
  LogText(SL_INFO, "CCrvComnActionDownload::RunMainAction() invoked...");
  // The sink has to be attached before the transfer starts, since _DOWNLOAD() returns only with
  // the result.
  SetTransferServiceSink(*transferService_, progressSink_);
  return ResultOfTransfer(transferService_->_DOWNLOAD(sourceNode_, sourcePath_, destinationPath_));
}

int CCrvComnActionDownload::RunViewAction() {
  if (!OpenDownloadedFile(destinationPath_, nullptr)) {
    LogText(SL_ERROR,
            FormatText("CCrvComnActionDownload::RunViewAction(): Utils::ShellExecuteCommand() failed "
                       "with arg: \"%s\"",
                       destinationPath_.c_str()));
    return COMN_ACTION_FAILED;
  }
  return COMN_ACTION_DONE;
}

int CCrvComnActionDownload::RunViewReadonlyAction() {
  const char* path = destinationPath_.c_str();
  // The mode changes before the file is opened, so the program already finds it read-only when it
  // looks.
  if (!SetReadOnly(destinationPath_, true)) {
    LogText(SL_ERROR, FormatText("CCrvComnActionDownload::RunViewReadonlyAction(): "
                                 "CFile::GetStatus()/CFile::SetStatus() failed with arg: \"%s\"",
                                 path));
    return COMN_ACTION_FAILED;
  }
  if (!OpenDownloadedFile(destinationPath_, nullptr)) {
    LogText(SL_ERROR,
            FormatText("CCrvComnActionDownload::RunViewReadonlyAction(): Utils::ShellExecuteCommand() "
                       "failed with arg: \"%s\"",
                       path));
    return COMN_ACTION_FAILED;
  }
  return COMN_ACTION_DONE;
}

int CCrvComnActionDownload::RunViewMonitorAction() {
  const char* path = destinationPath_.c_str();
  // An earlier read-only view may have left this file without write permission, and then the
  // editor could not save.
  if (!SetReadOnly(destinationPath_, false)) {
    LogText(SL_ERROR, FormatText("CCrvComnActionDownload::RunViewMonitorAction(): "
                                 "CFile::GetStatus()/CFile::SetStatus() failed with arg: \"%s\"",
                                 path));
    return COMN_ACTION_FAILED;
  }
  pid_t process = 0;
  if (!OpenDownloadedFile(destinationPath_, &process)) {
    LogText(SL_ERROR,
            FormatText("CCrvComnActionDownload::RunViewMonitorAction(): Utils::ShellExecuteCommand() "
                       "failed with arg: \"%s\"",
                       path));
    return COMN_ACTION_FAILED;
  }
  LogText(SL_INFO, "CCrvComnActionDownload::RunViewMonitorAction(): registered CCrvFileMonitor()");
  // The monitor gets the node and both paths along with the process, which ties the local file to
  // its place on the node. A process of 0 means the opener named no program.
  auto* monitor = new CCrvFileMonitor(&sourceNode_, destinationPath_, sourcePath_, process);
  if (monitorManager_) {
    monitorManager_->AddMonitor(monitor);
  } else {
    // Nobody watches: the monitor only reaps the opened program.
    LogText(SL_WARNING,
            "CCrvComnActionDownload::RunViewMonitorAction(): no file monitor to hand the file to");
    delete monitor;
  }
  return COMN_ACTION_DONE;
}

void CCrvComnActionDownload::SetViewMode(int mode) {
  // The range test relies on the view constants being consecutive from COMN_VIEW_OPEN to
  // COMN_VIEW_MONITOR.
  viewMode_ = mode >= COMN_VIEW_OPEN && mode <= COMN_VIEW_MONITOR ? mode : COMN_VIEW_NONE;
}

void CCrvComnActionDownload::Abort() {
  LogAbort("CCrvComnActionDownload");
  AbortTransferService(*transferService_);
  aborted_ = 1;
}

// ---- Streamed download

CCrvComnActionSessionDownload::CCrvComnActionSessionDownload(const std::string& caption,
                                                             const std::string& sourcePath,
                                                             const CNodeItem* sourceNode,
                                                             platform::Event* requestEvent,
                                                             platform::Event* replyEvent, int* replyCode)
    : CCrvComnProgressAction(caption, nullptr, sourceNode, std::string(), sourcePath),
      transferService_(std::make_unique<CCrvFileTransferService>()) {
  kind_ = COMN_KIND_SESSION_DOWNLOAD;
  // The block exists before this body runs, through its member initializer. It is shared, so a
  // reader that took it with GetStreamRequest() can use it after the action is gone, but the
  // events and the reply code in it stay the reader's own.
  shake_->requestEvent = requestEvent;
  shake_->replyEvent = replyEvent;
  shake_->replyCode = replyCode;
}

CCrvComnActionSessionDownload::~CCrvComnActionSessionDownload() = default;

int CCrvComnActionSessionDownload::RunMainAction() {
  LogText(SL_INFO, "CCrvComnActionSessionDownload::RunMainAction() invoked...");
  // The steps get aborted_ itself as well as the service, so a wait for the reader's next request,
  // sliced by slice_, can end on an abort even when no transfer call is active.
  return SessionDownloadSteps("CCrvComnActionSessionDownload", *transferService_, sourceNode_, sourcePath_,
                              progressSink_, *shake_, aborted_, slice_);
}

void CCrvComnActionSessionDownload::Abort() {
  LogAbort("CCrvComnActionSessionDownload");
  AbortTransferService(*transferService_);
  aborted_ = 1;
}

// ---- Upload

CCrvComnActionUpload::CCrvComnActionUpload(const std::string& caption, const CNodeItem* targetNode,
                                           const std::string& destinationPath, const std::string& sourcePath)
    : CCrvComnProgressAction(caption, targetNode, nullptr, destinationPath, sourcePath),
      transferService_(std::make_unique<CCrvFileTransferService>()) {
  kind_ = COMN_KIND_UPLOAD;
}

CCrvComnActionUpload::~CCrvComnActionUpload() = default;

int CCrvComnActionUpload::RunMainAction() {
  LogText(SL_INFO, "CCrvComnActionUpload::RunMainAction() invoked...");
  SetTransferServiceSink(*transferService_, progressSink_);
  // The service takes the local source first and the remote destination second, the same
  // source-then-target order as in the download.
  return ResultOfTransfer(transferService_->_UPLOAD(targetNode_, sourcePath_, destinationPath_));
}

void CCrvComnActionUpload::Abort() {
  LogAbort("CCrvComnActionUpload");
  AbortTransferService(*transferService_);
  aborted_ = 1;
}

CCrvComnActionUpldLocalDel::CCrvComnActionUpldLocalDel(const std::string& caption,
                                                       const CNodeItem* targetNode,
                                                       const std::string& destinationPath,
                                                       const std::string& sourcePath)
    : CCrvComnActionUpload(caption, targetNode, destinationPath, sourcePath) {
  kind_ = COMN_KIND_UPLOAD_LOCAL_DELETE;
}

CCrvComnActionUpldLocalDel::~CCrvComnActionUpldLocalDel() = default;

int CCrvComnActionUpldLocalDel::RunMainAction() {
  int result = CCrvComnActionUpload::RunMainAction();
  // A failed or aborted upload leaves here, before the deletion, so the local file survives
  // everything but a finished upload.
  if (result != COMN_ACTION_DONE) return result;
  // The content is already on the server, so a failed removal costs only a leftover local file and
  // does not turn the upload into a failure.
  if (unlink(sourcePath_.c_str()) != 0) {
    LogText(SL_ERROR,
            FormatText("CUploadAndLocalDelItem::Run(): CFile::Remove() failed with arg: \"%s\", with "
                       "error: \"%s\"",
                       sourcePath_.c_str(), std::strerror(errno)));
  }
  return COMN_ACTION_DONE;
}
