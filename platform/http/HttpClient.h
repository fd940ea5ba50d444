// The project's HTTP client over libcurl, shared by every web client of the
// shell and the agent. One `HttpTransfer` is one request and its answer, run
// in the calling thread: whole or streamed request bodies, whole or streamed
// answers, separate connect/send/receive time-outs, Basic credentials, server
// certificates always checked (against a configurable CA), and an abort that
// may come from any thread. libcurl is loaded with the first request
// (CurlLibrary.h); where it cannot be, every request ends with kTransport and
// the reason, and ParseHttpUrl finds no URL.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct HttpTimeouts {
  std::chrono::milliseconds resolve{10000};
  std::chrono::milliseconds connect{10000};
  // Longest pause while the request body goes out.
  std::chrono::milliseconds send{60000};
  // Longest wait for the answer's head or for its next bytes.
  std::chrono::milliseconds receive{60000};
};

struct HttpOptions {
  HttpTimeouts timeouts;
  std::string userAgent;
  // Basic credentials, sent with the request itself (no challenge round trip)
  // and never to another host after a redirect.
  std::optional<std::pair<std::string, std::string>> basicCredentials;
  // Trust: a PEM bundle and/or a hashed folder of CA certificates in place of
  // the system's store. Empty: $CORVANE_CA_FILE / $CORVANE_CA_PATH, else the
  // system's. The server's certificate and name are checked in every case.
  std::string caFile;
  std::string caPath;
  // Redirects are answers like any other unless asked for (at most 10).
  bool followRedirects = false;
  // Asked about every few milliseconds while the request waits on the
  // network; once it answers true the request ends with kAborted.
  std::function<bool()> abortRequested;
};

enum class HttpError {
  kNone,
  kBadUrl,         // not an http or https URL
  kResolve,        // host name not resolved
  kConnect,        // no connection
  kTls,            // certificate or TLS handshake refused
  kTimeout,        // connect, send or receive time-out
  kAborted,        // Abort() or the abort hook
  kShortBody,      // the answer ended before its declared length
  kAnsweredEarly,  // the server answered before the streamed body was complete
  kTransport,      // any other network failure
  kUsage,          // the caller broke the calling order (more bytes than declared...)
};

const char* HttpErrorName(HttpError error);

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpReply {
  long status = 0;
  std::vector<HttpHeader> headers;
  // The header lines as received ("Name: value\r\n" each), without the
  // status line: what a log shows as "the response headers".
  std::string headerText;

  // First header of the name (case-insensitive).
  std::optional<std::string> Header(std::string_view name) const;
  // Content-Length when present and a valid number.
  std::optional<uint64_t> ContentLength() const;
};

// The parts of an http or https URL. `target` is the path with any query
// ("/" when the URL has no path).
struct HttpUrl {
  std::string scheme;  // "http" or "https", lower case
  std::string host;
  int port = 0;  // the URL's port, or the scheme's default
  std::string target;
};
std::optional<HttpUrl> ParseHttpUrl(std::string_view url);

class HttpTransfer {
 public:
  HttpTransfer(std::string method, std::string url, HttpOptions options = {});
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // Before Start. A header of the same name that libcurl would add is
  // replaced; an empty value removes it.
  void AddHeader(std::string_view name, std::string_view value);
  bool HasHeader(std::string_view name) const;
  // A body sent whole.
  void SetBody(std::string body);
  // A body of exactly `size` bytes handed over by Write; then Finish.
  void SetStreamedBody(uint64_t size);

  // Connects and sends the request. Without a streamed body it returns once
  // the answer's head is in (Reply() holds status and headers); with one,
  // once the server may take body bytes.
  HttpError Start();
  // Streamed body: queues the bytes; they go out in sends of up to 256 KiB,
  // so a failure may show at a later Write or at Finish.
  HttpError Write(const void* data, size_t size);
  // Streamed body: after the last Write; waits for the answer's head. A body
  // short of its declared size is not sent as complete: the request is
  // dropped and kShortBody returned.
  HttpError Finish();
  // Answer body: fills the buffer; `got` is below `size` only at the end of
  // the answer (then 0 from the next call on). An answer that ends short of
  // its Content-Length is kShortBody, never a quiet end.
  HttpError Read(void* buffer, size_t size, size_t& got);
  // The rest of the answer body into `body`.
  HttpError ReadAll(std::string& body);

  // Asynchronous use: advances the whole exchange (head and body) for at most
  // `slice` and tells whether it has ended. The body is kept for TakeBody().
  // `onComplete` runs once, inside the Poll that sees the end.
  void SetOnComplete(std::function<void()> onComplete);
  bool Poll(std::chrono::milliseconds slice);
  std::string TakeBody();

  // Ends the exchange at once; safe from any thread while the object lives.
  void Abort();

  bool Complete() const;
  HttpError Error() const;
  // libcurl's account of the failure, for logs.
  std::string ErrorText() const;
  const HttpReply& Reply() const;
  uint64_t BodyBytesReceived() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Start + ReadAll: one request with its whole answer.
HttpError HttpPerform(HttpTransfer& transfer, std::string& body);

}  // namespace platform
