/*
 * Runs one status pass on a worker thread: Run probes the snapshot's nodes in turn and reports
 * those whose status differs from the one in the snapshot. Stop sets the flag, wakes the opening
 * pause, aborts the running probe and joins, so no report comes after it returns.
 */
#include "shell/ui/app/NodeStatusThread.h"

#include <chrono>

#include "shell/storage/services/CrvFileTransferService.h"

NodeIdentity NodeIdentity::Of(const CNodeItem& node) {
  return {node.title, node.address, node.nodeName, node.userName, node.nodeType, node.nodeKind};
}

int NodeStatusOfProbe(int probeResult) {
  if (probeResult == 200) return 2;
  if (probeResult == 502 || probeResult == 504) return 1;
  return 0;
}

int TransferServiceProber::Probe(const CNodeItem& node) {
  CCrvFileTransferService service;
  {
    // An Abort that came earlier is seen here; a later one finds the service in current_.
    std::lock_guard lock(mutex_);
    if (aborted_) return 0;
    current_ = &service;
  }
  int result = service._CHECK_ONLINE(node);
  // Cleared under the lock before the service is destroyed, so Abort cannot reach a dead object.
  std::lock_guard lock(mutex_);
  current_ = nullptr;
  return result;
}

void TransferServiceProber::Abort() {
  std::lock_guard lock(mutex_);
  aborted_ = true;
  if (current_) {
    // The service carries one transfer interface per back end.
    current_->CCrvFtWebDav::Abort();
    current_->CCrvFtDiskApi::Abort();
  }
}

bool NodeStatusThread::Start(std::vector<std::unique_ptr<CNodeItem>> snapshot, std::unique_ptr<INodeProber> prober,
                             Report report) {
  if (running_.load()) return false;
  // A finished pass leaves its thread joinable, and assigning over a joinable std::thread ends the
  // program.
  if (thread_.joinable()) thread_.join();
  stop_ = 0;
  wake_.Reset();
  {
    std::lock_guard lock(proberMutex_);
    prober_ = std::move(prober);
  }
  // Set before the thread exists, because Run clears it at its end.
  running_ = true;
  try {
    thread_ = std::thread(&NodeStatusThread::Run, this, std::move(snapshot), std::move(report));
  } catch (...) {
    running_ = false;
    return false;
  }
  return true;
}

void NodeStatusThread::Run(std::vector<std::unique_ptr<CNodeItem>> snapshot, Report report) {
  // 1. A short pause, cut short by a stop.
  wake_.WaitFor(std::chrono::milliseconds(100));
  // 2. Every node once, while no stop came.
  for (const auto& node : snapshot) {
    if (stop_.load()) break;
    int before = node->status.load();
    int status = NodeStatusOfProbe(prober_->Probe(*node));
    if (stop_.load()) break;
    if (status != before) report({NodeIdentity::Of(*node), status});
  }
  running_ = false;
}

void NodeStatusThread::Stop() {
  stop_ = 1;
  wake_.Set();
  {
    std::lock_guard lock(proberMutex_);
    if (prober_ && running_.load()) prober_->Abort();
  }
  if (thread_.joinable()) thread_.join();
}

void NodeStatusThread::Join() {
  if (thread_.joinable()) thread_.join();
}
