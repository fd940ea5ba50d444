/*
 * Runs one HTTP exchange on a libcurl easy handle inside a multi handle of its own. The public
 * methods configure State, then call Drive, which loops over multi_perform and multi_poll until a
 * condition holds or the exchange ends. While it runs, libcurl calls back into State: OnHeader
 * builds the reply, OnBody fills spill, and OnSend empties wholeBody or outbox. When a buffer is
 * full or empty the callback pauses that direction, and Resume restarts it. The first outcome,
 * from Reap or Fail, sets done and stays. Abort is written to be called from another thread; the
 * rest belongs to the calling one.
 */
#include "platform/http/HttpClient.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/http/CurlLibrary.h"
#include "platform/text/Text.h"

namespace platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// An answer read block by block is buffered up to this much before libcurl
// is paused; the caller's next read lets it go on.
constexpr size_t kSpillCap = size_t{1} << 20;
// Longest single wait on the network, so abort hooks are seen quickly.
constexpr std::chrono::milliseconds kSlice{50};
// These are long because easy_setopt is variadic and reads a long for numeric options. kSendBuffer
// is also the amount Write gathers before it sends.
constexpr long kReceiveBuffer = 256 * 1024;
constexpr long kSendBuffer = 256 * 1024;

// Codes not listed fall to kTransport, so a new libcurl code still counts as a failure.
HttpError MapCode(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return HttpError::kNone;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return HttpError::kBadUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpError::kResolve;
    case CURLE_COULDNT_CONNECT:
      return HttpError::kConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::kTimeout;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return HttpError::kTls;
    case CURLE_PARTIAL_FILE:
      return HttpError::kShortBody;
    case CURLE_ABORTED_BY_CALLBACK:
      return HttpError::kAborted;
    default:
      return HttpError::kTransport;
  }
}

// Line endings are cut at the back, so a header line loses its "\r\n" and the blank line that
// closes a head becomes empty, which is what OnHeader tests for.
std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// A value set by the caller wins over the environment. Empty means neither is set, and SetUp then
// leaves libcurl's default in place.
std::string EnvOr(const std::string& value, const char* name) {
  if (!value.empty()) return value;
  const char* env = std::getenv(name);
  return env ? std::string(env) : std::string();
}

}  // namespace

// The switch has no default, so a compiler can warn about an enumerator without text; the last
// return covers values outside the enum.
const char* HttpErrorName(HttpError error) {
  switch (error) {
    case HttpError::kNone: return "no error";
    case HttpError::kBadUrl: return "not an http or https URL";
    case HttpError::kResolve: return "host name not resolved";
    case HttpError::kConnect: return "connection failed";
    case HttpError::kTls: return "TLS or certificate failure";
    case HttpError::kTimeout: return "timed out";
    case HttpError::kAborted: return "aborted";
    case HttpError::kShortBody: return "answer shorter than its declared length";
    case HttpError::kAnsweredEarly: return "server answered before the request body was complete";
    case HttpError::kTransport: return "network failure";
    case HttpError::kUsage: return "request used out of order";
  }
  return "unknown";
}

std::optional<std::string> HttpReply::Header(std::string_view name) const {
  for (const auto& h : headers)
    if (EqualsIgnoreCaseAscii(h.name, name)) return h.value;
  return std::nullopt;
}

std::optional<uint64_t> HttpReply::ContentLength() const {
  auto v = Header("Content-Length");
  // Nineteen digits reach at most 9999999999999999999, below the uint64_t limit of
  // 18446744073709551615, so the sum below cannot overflow. Signs, spaces and lists such as "5, 5"
  // fail the digit test.
  if (!v || v->empty() || v->size() > 19) return std::nullopt;
  uint64_t n = 0;
  for (char c : *v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

std::optional<HttpUrl> ParseHttpUrl(std::string_view url) {
  const curl::Api* api = curl::Get();
  if (!api) return std::nullopt;
  CURLU* u = api->url();
  if (!u) return std::nullopt;
  std::optional<HttpUrl> out;
  std::string text(url);
  if (api->url_set(u, CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS) == CURLUE_OK) {
    // A part the URL lacks leaves its pointer null, so the results of url_get need no check. The
    // strings belong to the caller and go back through libcurl's free, which accepts null.
    char *scheme = nullptr, *host = nullptr, *port = nullptr, *path = nullptr, *query = nullptr;
    api->url_get(u, CURLUPART_SCHEME, &scheme, 0);
    api->url_get(u, CURLUPART_HOST, &host, 0);
    api->url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    api->url_get(u, CURLUPART_PATH, &path, 0);
    api->url_get(u, CURLUPART_QUERY, &query, 0);
    if (scheme && host && port) {
      std::string s = ToLowerAscii(scheme);
      if (s == "http" || s == "https") {
        HttpUrl r;
        r.scheme = s;
        r.host = host;
        r.port = std::atoi(port);
        r.target = (path && *path) ? path : "/";
        if (query) r.target += std::string("?") + query;
        out = std::move(r);
      }
    }
    for (char* p : {scheme, host, port, path, query}) api->free(p);
  }
  api->url_cleanup(u);
  return out;
}

// Everything one exchange needs. libcurl holds its address as callback data, so it lives on the
// heap and must stay put until the easy handle is gone.
struct HttpTransfer::State {
  enum class Body { kNone, kWhole, kStreamed };

  std::string method;
  std::string url;
  HttpOptions options;
  std::vector<HttpHeader> added;
  Body body = Body::kNone;
  std::string wholeBody;
  size_t wholeOffset = 0;
  uint64_t streamSize = 0;
  uint64_t streamSent = 0;
  // Streamed body bytes accepted by Write and not yet taken by libcurl.
  std::string outbox;
  // Bytes before this offset have gone to libcurl; the outbox counts as empty when the offset
  // equals its size.
  size_t outboxOffset = 0;
  // Keeps streamSent <= streamQueued <= streamSize: bytes taken by libcurl, accepted by Write, and
  // declared.
  uint64_t streamQueued = 0;

  const curl::Api* api = curl::Get();
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headerList = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  // Set at the first attempt, even one that fails, so a transfer object serves one request.
  bool setUp = false;
  // True while the easy handle is attached to multi. It must be detached exactly once, by Reap,
  // Fail or the destructor.
  bool inMulti = false;
  // Until this is set, libcurl's connect time-out governs and Drive does not apply its own.
  bool connected = false;
  bool readPaused = false;
  bool writePaused = false;
  bool headComplete = false;
  // Lifts the kSpillCap limit, for callers that want the whole answer kept in memory.
  bool collect = false;
  bool done = false;
  HttpError error = HttpError::kNone;
  std::string errorText;
  HttpReply reply;
  std::string spill;
  size_t spillOffset = 0;
  uint64_t bodyReceived = 0;
  SteadyClock::time_point lastActivity;
  std::atomic<bool> abortFlag{false};
  std::function<void()> onComplete;

  size_t Available() const { return spill.size() - spillOffset; }

  // libcurl calls this with one whole header line at a time. Returning anything but the full count
  // would make it fail the transfer.
  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<State*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    s->lastActivity = SteadyClock::now();
    if (line.starts_with("HTTP/")) {
      // A new answer (after 100 Continue or a followed redirect) starts afresh.
      s->reply = HttpReply{};
      s->headComplete = false;
      size_t sp = line.find(' ');
      // Reads the three characters after the first space: "HTTP/1.1 204 No Content" gives 204.
      if (sp != std::string_view::npos) s->reply.status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
      return n;
    }
    std::string_view content = TrimSpace(line);
    if (content.empty()) {
      // The blank line after an interim 1xx head does not count, so Start goes on waiting for the
      // real answer.
      if (s->reply.status >= 200) s->headComplete = true;
      return n;
    }
    s->reply.headerText.append(line);
    // A line that begins with blank space continues the previous header: "X: a" followed by "  b"
    // becomes the value "a b".
    if ((line.front() == ' ' || line.front() == '\t') && !s->reply.headers.empty()) {
      s->reply.headers.back().value += " " + std::string(content);
      return n;
    }
    size_t colon = content.find(':');
    if (colon == std::string_view::npos) return n;
    s->reply.headers.push_back(
        {std::string(TrimSpace(content.substr(0, colon))), std::string(TrimSpace(content.substr(colon + 1)))});
    return n;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<State*>(user);
    size_t n = size * count;
    // A paused block is not consumed: libcurl keeps it and delivers it again after Resume, so
    // nothing may be stored or counted here. The test comes before the append, so spill can pass
    // the cap by one block.
    if (!s->collect && s->Available() >= kSpillCap) {
      s->writePaused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (s->spillOffset > 0 && s->spillOffset == s->spill.size()) {
      s->spill.clear();
      s->spillOffset = 0;
    }
    s->spill.append(data, n);
    s->bodyReceived += n;
    s->lastActivity = SteadyClock::now();
    return n;
  }

  static size_t OnSend(char* buffer, size_t size, size_t count, void* user) {
    auto* s = static_cast<State*>(user);
    size_t room = size * count;
    // At the end of the body k is 0, which libcurl takes as end of input.
    if (s->body == Body::kWhole) {
      size_t k = std::min(room, s->wholeBody.size() - s->wholeOffset);
      std::memcpy(buffer, s->wholeBody.data() + s->wholeOffset, k);
      s->wholeOffset += k;
      s->lastActivity = SteadyClock::now();
      return k;
    }
    size_t queued = s->outbox.size() - s->outboxOffset;
    if (queued == 0) {
      // Returning 0 would end the body, so it is kept for when the declared size has gone out.
      // With 4 of 10 bytes sent and an empty outbox, the upload pauses until Write brings more.
      if (s->streamSent >= s->streamSize) return 0;
      s->readPaused = true;
      return CURL_READFUNC_PAUSE;
    }
    size_t k = std::min(room, queued);
    std::memcpy(buffer, s->outbox.data() + s->outboxOffset, k);
    s->outboxOffset += k;
    s->streamSent += k;
    s->lastActivity = SteadyClock::now();
    return k;
  }

  // libcurl rewinds the body when it has to send the request again. A whole body is still in
  // memory; streamed bytes are dropped once sent, so that case is refused.
  static int OnSeek(void* user, curl_off_t offset, int origin) {
    auto* s = static_cast<State*>(user);
    if (s->body != Body::kWhole || origin != SEEK_SET || offset < 0 ||
        static_cast<uint64_t>(offset) > s->wholeBody.size())
      return CURL_SEEKFUNC_CANTSEEK;
    s->wholeOffset = static_cast<size_t>(offset);
    return CURL_SEEKFUNC_OK;
  }

  // The first outcome stands: later failures are ignored. done and the error are set before
  // Completed, so the callback can already read them.
  void Fail(HttpError e, std::string text) {
    if (done) return;
    done = true;
    error = e;
    errorText = std::move(text);
    if (inMulti) {
      // Taking an unfinished transfer out of the multi handle drops its connection.
      api->multi_remove_handle(multi, easy);
      inMulti = false;
    }
    Completed();
  }

  void Completed() {
    if (onComplete) {
      // Moved out before the call so it cannot run twice, and cleared because a moved-from
      // std::function has no defined content. The callback must not destroy the transfer: Reap and
      // Drive still use this State after it returns.
      auto callback = std::move(onComplete);
      onComplete = nullptr;
      callback();
    }
  }

  void Reap() {
    int queued = 0;
    while (CURLMsg* m = api->multi_info_read(multi, &queued)) {
      if (m->msg != CURLMSG_DONE) continue;
      // The code is copied first because the message is no longer valid once the handle is removed
      // from multi.
      CURLcode code = m->data.result;
      done = true;
      error = MapCode(code);
      // errorBuffer holds libcurl's detailed text when it wrote one; otherwise the general text
      // for the code is used.
      if (code != CURLE_OK) errorText = errorBuffer[0] ? errorBuffer : api->easy_strerror(code);
      api->multi_remove_handle(multi, easy);
      inMulti = false;
      Completed();
    }
  }

  bool AbortWanted() const {
    return abortFlag.load() || (options.abortRequested && options.abortRequested());
  }

  // Creates and configures the easy handle, then attaches it to multi as the last step. Options,
  // headers and body must be set before this, because later changes do not reach libcurl. False
  // means the exchange has already ended and error says why.
  bool SetUp() {
    if (setUp) return !done;
    setUp = true;
    if (!api) {
      Fail(HttpError::kTransport, curl::LoadFailure());
      return false;
    }
    if (!ParseHttpUrl(url)) {
      Fail(HttpError::kBadUrl, "not an http or https URL: " + url);
      return false;
    }
    easy = api->easy_init();
    // multi was made in the constructor and is null if that failed.
    if (!easy || !multi) {
      Fail(HttpError::kTransport, "libcurl could not make a handle");
      return false;
    }
    api->easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Sends a path such as "/a/../b" unchanged, which matches the flag ParseHttpUrl uses, so its
    // target is the path that goes out.
    api->easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    // Keeps libcurl from using signals for time-outs, which would disturb a program with several
    // threads.
    api->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    api->easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    api->easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    api->easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    api->easy_setopt(easy, CURLOPT_HEADERFUNCTION, &State::OnHeader);
    api->easy_setopt(easy, CURLOPT_HEADERDATA, this);
    api->easy_setopt(easy, CURLOPT_WRITEFUNCTION, &State::OnBody);
    api->easy_setopt(easy, CURLOPT_WRITEDATA, this);
    api->easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    api->easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kSendBuffer);
    // libcurl has one limit for name lookup and connecting together, so the two are added: 10000 +
    // 10000 gives 20000 ms by default. The floor of 1 matters because 0 would select libcurl's own
    // default.
    long connectMs = static_cast<long>((options.timeouts.resolve + options.timeouts.connect).count());
    api->easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, std::max(connectMs, 1L));
    if (options.followRedirects) {
      api->easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
      api->easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    }
    if (!options.userAgent.empty()) api->easy_setopt(easy, CURLOPT_USERAGENT, options.userAgent.c_str());
    api->easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 asks for the certificate to match the host name.
    api->easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    options.caFile = EnvOr(options.caFile, "CORVANE_CA_FILE");
    options.caPath = EnvOr(options.caPath, "CORVANE_CA_PATH");
    if (!options.caFile.empty()) api->easy_setopt(easy, CURLOPT_CAINFO, options.caFile.c_str());
    if (!options.caPath.empty()) api->easy_setopt(easy, CURLOPT_CAPATH, options.caPath.c_str());
    if (options.basicCredentials) {
      api->easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
      api->easy_setopt(easy, CURLOPT_USERNAME, options.basicCredentials->first.c_str());
      api->easy_setopt(easy, CURLOPT_PASSWORD, options.basicCredentials->second.c_str());
    }
    SetMethod();
    // libcurl would ask for "100 Continue" before larger bodies; the peers
    // here take the body straight away.
    headerList = api->slist_append(headerList, "Expect:");
    for (const auto& h : added) {
      // To libcurl "Name:" with nothing after the colon means leaving that header out, while
      // "Name: value" sets or replaces it.
      std::string line = h.name + (h.value.empty() ? ":" : ": " + h.value);
      headerList = api->slist_append(headerList, line.c_str());
    }
    // libcurl does not copy this list, so it must outlive the transfer; the destructor frees it
    // after the easy handle.
    api->easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
    if (api->multi_add_handle(multi, easy) != CURLM_OK) {
      Fail(HttpError::kTransport, "libcurl refused the request");
      return false;
    }
    inMulti = true;
    return true;
  }

  void SetMethod() {
    // A HEAD answer may declare a length but carries no body; NOBODY stops libcurl from waiting
    // for one.
    if (method == "HEAD") {
      api->easy_setopt(easy, CURLOPT_NOBODY, 1L);
      return;
    }
    if (body != Body::kNone) {
      uint64_t size = body == Body::kWhole ? wholeBody.size() : streamSize;
      // UPLOAD makes the request a PUT that reads its body through OnSend. Other methods keep that
      // machinery and replace just the name, so a POST of "abc" is sent with a declared size of 3.
      api->easy_setopt(easy, CURLOPT_UPLOAD, 1L);
      api->easy_setopt(easy, CURLOPT_READFUNCTION, &State::OnSend);
      api->easy_setopt(easy, CURLOPT_READDATA, this);
      api->easy_setopt(easy, CURLOPT_SEEKFUNCTION, &State::OnSeek);
      api->easy_setopt(easy, CURLOPT_SEEKDATA, this);
      api->easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
      if (method != "PUT") api->easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
      return;
    }
    if (method == "GET")
      api->easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    else
      api->easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  bool SendingBody() const { return body == Body::kStreamed ? streamSent < streamSize : false; }

  // Runs libcurl until `ready` holds, the exchange ends or the deadline
  // passes; enforces the send and receive time-outs and the abort hooks.
  HttpError Drive(const std::function<bool()>& ready,
                  std::optional<SteadyClock::time_point> deadline = std::nullopt) {
    // Silence is measured from here, so time the caller spent between calls does not count against
    // it.
    lastActivity = SteadyClock::now();
    for (;;) {
      if (done) return error;
      if (ready()) return HttpError::kNone;
      if (AbortWanted()) {
        Fail(HttpError::kAborted, "aborted");
        return error;
      }
      int running = 0;
      CURLMcode mc = api->multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        Fail(HttpError::kTransport, api->multi_strerror(mc));
        return error;
      }
      Reap();
      // Checked before ready, so the result of an ended exchange is not hidden by a condition that
      // came true in the same pass.
      if (done) return error;
      if (ready()) return HttpError::kNone;
      auto now = SteadyClock::now();
      if (!connected) {
        curl_off_t pre = 0;
        // This time becomes non-zero once the connection, TLS included, is ready for the request.
        // The activity clock restarts there, so connecting is not charged to the send or receive
        // limit.
        if (api->easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pre) == CURLE_OK && pre > 0) {
          connected = true;
          lastActivity = now;
        }
      }
      // The send limit applies while streamed bytes are outstanding and libcurl is not waiting for
      // more of them.
      auto limit = SendingBody() && !readPaused ? options.timeouts.send : options.timeouts.receive;
      if (connected && now - lastActivity >= limit) {
        Fail(HttpError::kTimeout, std::string(SendingBody() ? "send" : "receive") + " timed out after " +
                                      std::to_string(limit.count()) + " ms");
        return error;
      }
      // A passed deadline is not a failure; the caller looks at done to learn whether the exchange
      // ended.
      if (deadline && now >= *deadline) return HttpError::kNone;
      auto wait = kSlice;
      if (connected) {
        // The cast drops fractions, so a remaining 0.4 ms would become a wait of 0 and spin; the
        // extra millisecond makes it 1.
        wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(limit - (now - lastActivity)) +
                                  std::chrono::milliseconds(1));
      }
      if (deadline)
        wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now) +
                                  std::chrono::milliseconds(1));
      int fds = 0;
      // Returns early on network activity or when Abort wakes it. Otherwise it lasts at most
      // kSlice, after which the loop asks the abort hook again.
      api->multi_poll(multi, nullptr, 0, static_cast<int>(std::max<long long>(wait.count(), 0)), &fds);
    }
  }

  // Hands every queued body byte to libcurl.
  HttpError Flush() {
    if (outboxOffset == outbox.size()) return done ? error : HttpError::kNone;
    Resume();
    HttpError e = Drive([this] { return outboxOffset == outbox.size(); });
    bool sent = outboxOffset == outbox.size();
    outbox.clear();
    outboxOffset = 0;
    // Judged by the bytes taken, not by e: the exchange may end in the pass that took the last
    // byte. A later call then reports that end.
    if (sent) return HttpError::kNone;
    if (done && headComplete) return HttpError::kAnsweredEarly;
    // Unsent bytes must not pass as success, so an exchange that ended without an error of its own
    // becomes kTransport.
    return e != HttpError::kNone ? e : HttpError::kTransport;
  }

  void Resume() {
    if (!inMulti || (!readPaused && !writePaused)) return;
    // The flags are cleared first because easy_pause may run the callbacks before it returns, and
    // they may pause again. CONT releases both directions; an upload with an empty outbox simply
    // pauses itself once more.
    readPaused = false;
    writePaused = false;
    api->easy_pause(easy, CURLPAUSE_CONT);
  }
};

HttpTransfer::HttpTransfer(std::string method, std::string url, HttpOptions options) : s_(new State) {
  s_->method = std::move(method);
  s_->url = std::move(url);
  s_->options = std::move(options);
  // Made here rather than in SetUp, so the pointer Abort reads from another thread does not change
  // after construction.
  if (s_->api) s_->multi = s_->api->multi_init();
}

// The order matters: detach the easy handle, free it, free multi, then free the header list the
// easy handle referred to. An unfinished exchange is dropped without calling onComplete.
HttpTransfer::~HttpTransfer() {
  if (s_->inMulti) s_->api->multi_remove_handle(s_->multi, s_->easy);
  if (s_->easy) s_->api->easy_cleanup(s_->easy);
  if (s_->multi) s_->api->multi_cleanup(s_->multi);
  if (s_->headerList) s_->api->slist_free_all(s_->headerList);
}

void HttpTransfer::AddHeader(std::string_view name, std::string_view value) {
  s_->added.push_back({std::string(name), std::string(value)});
}

bool HttpTransfer::HasHeader(std::string_view name) const {
  return std::any_of(s_->added.begin(), s_->added.end(),
                     [&](const HttpHeader& h) { return EqualsIgnoreCaseAscii(h.name, name); });
}

void HttpTransfer::SetBody(std::string body) {
  s_->body = State::Body::kWhole;
  s_->wholeBody = std::move(body);
}

void HttpTransfer::SetStreamedBody(uint64_t size) {
  s_->body = State::Body::kStreamed;
  s_->streamSize = size;
}

HttpError HttpTransfer::Start() {
  if (s_->setUp) return s_->done ? s_->error : HttpError::kNone;
  if (!s_->SetUp()) return s_->error;
  // readPaused means OnSend was asked for body bytes and had none, so the server can be sent the
  // body. headComplete covers a server that answers without waiting for it. With a declared size
  // of 0 there is nothing to write, and the wait is for the head.
  if (s_->body == State::Body::kStreamed && s_->streamSize > 0)
    return s_->Drive([this] { return s_->readPaused || s_->headComplete; });
  return s_->Drive([this] { return s_->headComplete; });
}

HttpError HttpTransfer::Write(const void* data, size_t size) {
  State& s = *s_;
  // Compared by subtraction so that a huge size cannot overflow. With 10 bytes declared and 8
  // queued, a Write of 3 is refused and queues nothing.
  if (s.body != State::Body::kStreamed || size > s.streamSize - s.streamQueued) return HttpError::kUsage;
  if (!s.setUp) {
    if (HttpError e = Start(); e != HttpError::kNone) return e;
  }
  if (s.done) return s.headComplete ? HttpError::kAnsweredEarly : s.error;
  if (s.outboxOffset == s.outbox.size()) {
    s.outbox.clear();
    s.outboxOffset = 0;
  }
  s.outbox.append(static_cast<const char*>(data), size);
  s.streamQueued += size;
  // Small writes are gathered, so the server gets large sends.
  if (s.outbox.size() - s.outboxOffset < static_cast<size_t>(kSendBuffer) && s.streamQueued < s.streamSize) return HttpError::kNone;
  // With writes of 100 KiB the first two are held, and the third makes 300 KiB, which goes out
  // together. The last declared byte sends whatever is left.
  return s.Flush();
}

HttpError HttpTransfer::Finish() {
  State& s = *s_;
  if (s.body != State::Body::kStreamed) return HttpError::kUsage;
  if (!s.setUp) {
    if (HttpError e = Start(); e != HttpError::kNone) return e;
  }
  if (s.streamQueued < s.streamSize) {
    // Fail detaches the unfinished request, which closes its connection, so the server does not
    // take the part it got for the whole body.
    s.Fail(HttpError::kShortBody, "request body ended after " + std::to_string(s.streamQueued) + " of " +
                                      std::to_string(s.streamSize) + " bytes");
    return s.error;
  }
  if (HttpError e = s.Flush(); e != HttpError::kNone) return e;
  s.Resume();
  HttpError e = s.Drive([&s] { return s.headComplete; });
  // The exchange ended without an error but also without a final head, so there is no reply to
  // hand out.
  if (e == HttpError::kNone && !s.headComplete) return HttpError::kTransport;
  return e;
}

HttpError HttpTransfer::Read(void* buffer, size_t size, size_t& got) {
  State& s = *s_;
  got = 0;
  if (!s.setUp) {
    if (HttpError e = Start(); e != HttpError::kNone) return e;
  }
  auto* out = static_cast<char*>(buffer);
  for (;;) {
    // Buffered bytes are copied before done is looked at, so data that arrived ahead of a failure
    // is still delivered, and got can be above 0 beside an error.
    size_t take = std::min(size - got, s.Available());
    std::memcpy(out + got, s.spill.data() + s.spillOffset, take);
    got += take;
    s.spillOffset += take;
    if (s.spillOffset == s.spill.size()) {
      s.spill.clear();
      s.spillOffset = 0;
    }
    if (got == size) return HttpError::kNone;
    if (s.done) return s.error;
    s.Resume();
    size_t want = size - got;
    // The result is not needed: the next round copies what came in and then reads done and error.
    s.Drive([&s, want] { return s.Available() >= want; });
  }
}

HttpError HttpTransfer::ReadAll(std::string& body) {
  State& s = *s_;
  if (!s.setUp) {
    if (HttpError e = Start(); e != HttpError::kNone) return e;
  }
  s.collect = true;
  s.Resume();
  // The condition is never true, so this returns when the exchange has ended. What arrived is
  // appended to body even on failure, without the part that earlier Read calls took.
  HttpError e = s.Drive([] { return false; });
  body.append(s.spill, s.spillOffset, std::string::npos);
  s.spill.clear();
  s.spillOffset = 0;
  return e;
}

void HttpTransfer::SetOnComplete(std::function<void()> onComplete) { s_->onComplete = std::move(onComplete); }

// The first call also sets the request up. True means ended, whether well or badly; Error tells
// which. The cap is lifted because no reader empties spill while Poll runs.
bool HttpTransfer::Poll(std::chrono::milliseconds slice) {
  State& s = *s_;
  s.collect = true;
  if (!s.setUp && !s.SetUp()) return true;
  s.Resume();
  s.Drive([] { return false; }, SteadyClock::now() + slice);
  return s.done;
}

// Hands over the unread bytes and empties the buffer, so calling it between Polls yields the body
// in pieces.
std::string HttpTransfer::TakeBody() {
  std::string body = s_->spill.substr(s_->spillOffset);
  s_->spill.clear();
  s_->spillOffset = 0;
  return body;
}

void HttpTransfer::Abort() {
  // The flag is set before the wake-up, so the woken Drive finds it. Drive, in its own thread, is
  // what ends the exchange; the flag is not cleared again.
  s_->abortFlag = true;
  if (s_->multi) s_->api->multi_wakeup(s_->multi);
}

bool HttpTransfer::Complete() const { return s_->done; }
HttpError HttpTransfer::Error() const { return s_->error; }
std::string HttpTransfer::ErrorText() const {
  return s_->errorText.empty() ? std::string(HttpErrorName(s_->error)) : s_->errorText;
}
const HttpReply& HttpTransfer::Reply() const { return s_->reply; }
uint64_t HttpTransfer::BodyBytesReceived() const { return s_->bodyReceived; }

// An HTTP status such as 404 is a normal answer here and returns kNone; callers check
// Reply().status. If Start fails, body is left untouched.
HttpError HttpPerform(HttpTransfer& transfer, std::string& body) {
  if (HttpError e = transfer.Start(); e != HttpError::kNone) return e;
  return transfer.ReadAll(body);
}

}  // namespace platform
