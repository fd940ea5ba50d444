/*
 * Runs one body at a time on a thread and stops it through a flag plus an event.
 */
#include "platform/sync/WorkerThread.h"

namespace platform {

bool WorkerThread::Start(std::function<void(WorkerThread&)> body) {
  // A body that has returned still counts until Join, so a restart needs Join or Stop first.
  if (thread_.joinable()) return false;
  stop_ = false;
  stopEvent_.Reset();
  thread_ = std::thread([this, body = std::move(body)] { body(*this); });
  return true;
}

void WorkerThread::RequestStop() {
  stop_ = true;
  stopEvent_.Set();
}

bool WorkerThread::WaitForStop(std::chrono::milliseconds timeout) {
  return stopEvent_.WaitFor(timeout) || stop_.load();
}

void WorkerThread::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void WorkerThread::Stop() {
  RequestStop();
  Join();
}

}  // namespace platform
