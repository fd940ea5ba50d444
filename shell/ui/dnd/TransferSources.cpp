/*
 * Remembers one view as the source of the latest transfer and matches records against it. Set
 * replaces the previous view, and a mutex guards the weak pointer.
 */
#include "shell/ui/dnd/TransferSources.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>

#include "shell/ui/dnd/TransferFormat.h"

// Built once, on first use, and constant afterwards. The random part tells runs apart even when a
// process id is reused.
const std::string& TransferSources::Instance() {
  static const std::string token = [] {
    std::random_device rd;
    std::mt19937_64 gen((static_cast<uint64_t>(rd()) << 32) ^ rd() ^
                        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    return std::to_string(getpid()) + "-" + std::to_string(gen());
  }();
  return token;
}

uint64_t TransferSources::NextViewId() {
  static std::atomic<uint64_t> next{1};
  return next++;
}

void TransferSources::Set(const std::shared_ptr<TransferView>& view) {
  std::lock_guard<std::mutex> lock(mutex_);
  view_ = view;
}

void TransferSources::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  view_.reset();
}

std::shared_ptr<TransferView> TransferSources::Current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Locking yields an owning pointer, so the view stays alive while the caller uses it.
  return view_.lock();
}

std::shared_ptr<TransferView> TransferSources::Find(const TransferRecord& record) const {
  // View ids start at 1 in each run, so an id means nothing without a matching instance.
  if (record.instance != Instance()) return nullptr;
  auto view = Current();
  return view && view->viewId == record.sourceView ? view : nullptr;
}
