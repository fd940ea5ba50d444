/*
 * Runs back-end requests in two ways. An asynchronous request gets a dispatcher that sets an event
 * on completion, and the wait loop polls until that event is set or the passes run out; a
 * synchronous one is performed in a single call and judged by its status. The dispatcher must be
 * built before the wait and must not outlive the request or the event.
 */
#include "shell/storage/backend/CrvFileSystemInterface.h"

#include "common/Utils.h"

using namespace std::chrono_literals;

CCrvFileSystemInterface::CXMLReadyStateChangeDispatch::CXMLReadyStateChangeDispatch(
    platform::HttpTransfer& request, platform::Event& waiter)
    : request_(&request), waiter_(&waiter) {
  // A set event left from an earlier request would end the next wait at once.
  waiter_->Reset();
  request_->SetOnComplete([this] { Invoke(); });
}

CCrvFileSystemInterface::CXMLReadyStateChangeDispatch::~CXMLReadyStateChangeDispatch() {
  if (request_) request_->SetOnComplete(nullptr);
  request_ = nullptr;
  waiter_ = nullptr;
}

void CCrvFileSystemInterface::CXMLReadyStateChangeDispatch::Invoke() {
  if (request_ && waiter_ && request_->Complete()) waiter_->Set();
}

int CCrvFileSystemInterface::WaitForRequestCompletion(platform::HttpTransfer& request, int passes,
                                                      platform::Event& waiter) {
  if (passes <= 0) passes = 1;
  for (int pass = 0; pass < passes; ++pass) {
    request.Poll(1ms);
    if (waiter.IsSet()) break;
    Utils::PumpMessages();
  }
  // Detached before the abort, so that a completion raised by Abort() cannot run the callback or
  // set the event.
  request.SetOnComplete(nullptr);
  if (waiter.IsSet()) return 0;
  request.Abort();
  return 1;
}

void CCrvFileSystemInterface::SetBasicAuthorization(const std::string& userName, const std::string& password,
                                                    platform::HttpTransfer& request) {
  std::string joined = userName + ":" + password;
  request.AddHeader("Authorization", "Basic " + Base64Encode(joined.data(), joined.size()));
}

int CCrvFileSystemInterface::PerformStatusRequest(const char* op, platform::HttpTransfer& request,
                                                  std::initializer_list<long> success,
                                                  void (*failed)(const char*, const platform::HttpTransfer&),
                                                  void (*refused)(const char*, long, const std::string&)) {
  std::string body;
  if (platform::HttpPerform(request, body) != platform::HttpError::kNone) {
    failed(op, request);
    return -1;
  }
  long status = request.Reply().status;
  // With {201, 204} as the list, a 204 comes back as 200.
  for (long ok : success)
    if (status == ok) return 200;
  refused(op, status, request.Reply().headerText);
  return static_cast<int>(status);
}
