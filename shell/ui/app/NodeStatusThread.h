// The node-status pass: probes every node once on a thread of its own and
// reports each change of a node's status. It works on a snapshot of the node
// list taken on the user-interface thread, so nodes removed or edited while
// it runs are never touched; results name the node by its identity (title and
// connection fields), and the application applies them on the user-interface
// thread only to a node that still has that identity.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync/Event.h"
#include "shell/storage/nodes/NodeItem.h"

// What names a node across a pass: a node whose title or connection changed
// is another node.
struct NodeIdentity {
  std::string title, address, nodeName, userName, nodeType, nodeKind;
  static NodeIdentity Of(const CNodeItem& node);
  bool operator==(const NodeIdentity&) const = default;
};

struct NodeStatusResult {
  NodeIdentity node;
  int status;  // 2 online, 1 offline, 0 unknown
};

// Probes one node; Abort (from another thread) ends the probe running and
// every later one at once.
class INodeProber {
 public:
  virtual ~INodeProber() = default;
  // The transfer layer's status of the node's check-only request.
  virtual int Probe(const CNodeItem& node) = 0;
  virtual void Abort() = 0;
};

// Probes through the node's transfer service (_CHECK_ONLINE).
class TransferServiceProber : public INodeProber {
 public:
  int Probe(const CNodeItem& node) override;
  void Abort() override;

 private:
  std::mutex mutex_;
  bool aborted_ = false;
  class CCrvFileTransferService* current_ = nullptr;
};

// 200 online (2), 502 or 504 offline (1), anything else unknown (0).
int NodeStatusOfProbe(int probeResult);

class NodeStatusThread {
 public:
  using Report = std::function<void(NodeStatusResult)>;
  ~NodeStatusThread() { Stop(); }

  // Starts one pass over the snapshot; `report` is called on the pass's
  // thread for each node whose status changed. False when a pass runs.
  bool Start(std::vector<std::unique_ptr<CNodeItem>> snapshot, std::unique_ptr<INodeProber> prober,
             Report report);
  // True while a pass runs.
  bool IsRunning() const { return running_.load(); }
  // Aborts the probe that runs, ends the pass and joins its thread.
  void Stop();
  // Waits for the pass to end by itself (tests).
  void Join();

 private:
  void Run(std::vector<std::unique_ptr<CNodeItem>> snapshot, Report report);

  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<int> stop_{0};
  platform::Event wake_{platform::Event::Reset::Auto};
  std::mutex proberMutex_;
  std::unique_ptr<INodeProber> prober_;
};
