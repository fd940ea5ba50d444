// The file-system side of a node's storage: list, create, delete, copy and
// move; never file contents. Every operation returns a remote-operation
// status: 200 success, another HTTP status the server's refusal, 408 a listing
// not answered within its wait, -1 a local failure, -2 a listing's transport
// failure. This header also holds the helpers the back ends share.
#pragma once

#include <initializer_list>
#include <string>

#include "platform/http/HttpClient.h"
#include "platform/sync/Event.h"

class CCrvFileSystemInterface {
 public:
  virtual ~CCrvFileSystemInterface() = default;
  virtual int _LIST(const std::string& target, const std::string& userName, const std::string& password) = 0;
  virtual int _CREATE(const std::string& target, const std::string& userName, const std::string& password) = 0;
  virtual int _DELETE(const std::string& target, const std::string& userName, const std::string& password) = 0;
  virtual int _COPY(const std::string& source, const std::string& destination, const std::string& userName,
                    const std::string& password) = 0;
  virtual int _MOVE(const std::string& source, const std::string& destination, const std::string& userName,
                    const std::string& password) = 0;

  // Ready-state sink of an asynchronous request: sets the waiter's event
  // when the request has completed (answered or failed).
  class CXMLReadyStateChangeDispatch {
   public:
    CXMLReadyStateChangeDispatch(platform::HttpTransfer& request, platform::Event& waiter);
    ~CXMLReadyStateChangeDispatch();
    CXMLReadyStateChangeDispatch(const CXMLReadyStateChangeDispatch&) = delete;
    CXMLReadyStateChangeDispatch& operator=(const CXMLReadyStateChangeDispatch&) = delete;
    // A ready-state change of the request.
    void Invoke();

   private:
    platform::HttpTransfer* request_;
    platform::Event* waiter_;
  };

  // Runs the request for `passes` milliseconds at most, pumping the thread's
  // messages between 1 ms slices, until the waiter's event is set. 0 when
  // the request completed; 1 when it was aborted after the passes ran out.
  static int WaitForRequestCompletion(platform::HttpTransfer& request, int passes, platform::Event& waiter);

  // Sends a request that is answered by its status alone: 200 when the
  // status is one of `success`, the status itself otherwise, -1 when no
  // answer came. The back end's `failed` and `refused` write its log lines.
  static int PerformStatusRequest(const char* op, platform::HttpTransfer& request,
                                  std::initializer_list<long> success,
                                  void (*failed)(const char* op, const platform::HttpTransfer& request),
                                  void (*refused)(const char* op, long status, const std::string& headers));

  // The "Authorization" header of Basic credentials (user:password in UTF-8).
  static void SetBasicAuthorization(const std::string& userName, const std::string& password,
                                    platform::HttpTransfer& request);
};
