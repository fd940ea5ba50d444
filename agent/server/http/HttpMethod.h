// The method handlers' base class and the table the dispatcher picks them
// from. Each handler registers itself from its own file:
//
//   class CHttp_MKCOL : public CHttpMethod {
//    public:
//     using CHttpMethod::CHttpMethod;
//     void Execute(RequestPath& path) override;
//   };
//   REGISTER_HTTP_METHOD(HTTP_MKCOL, CHttp_MKCOL);
//
// A method without a registered handler answers 501, as an unknown method
// word does. The registration leaves a symbol corvane_http_method_<Class>
// that the link options of the handler's library keep, so a handler in a
// static library is never dropped by the linker (see
// agent/server/dav/CMakeLists.txt).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "agent/server/http/HttpRequest.h"

class HttpResponse;
class RecvBuffer;
class ServerContext;
struct RequestPath;

// What a handler is made with: the request records and, for the handlers
// that read a body (PUT, POST), the connection's buffer and the body's
// declared length and coding. A handler takes body bytes from the buffer
// (Consume) and reads the rest through buffer.socket(); whatever it leaves
// of a Content-Length body is dropped by the connection before the next
// request (a chunked body closes the connection after the answer).
struct HttpMethodArgs {
  HttpRequest& request;
  HttpResponse& response;
  ServerContext& context;
  RecvBuffer& buffer;
  int64_t bodyLength;
  bool chunked;
};

class CHttpMethod {
 public:
  explicit CHttpMethod(const HttpMethodArgs& args)
      : request(args.request), response(args.response), context(args.context) {}
  virtual ~CHttpMethod() = default;
  // Serves the request; the dispatcher sends the response afterwards unless
  // the handler set response.sent.
  virtual void Execute(RequestPath& path) = 0;

 protected:
  HttpRequest& request;
  HttpResponse& response;
  ServerContext& context;
};

using HttpMethodFactory = std::unique_ptr<CHttpMethod> (*)(const HttpMethodArgs&);

class HttpMethodTable {
 public:
  // The process-wide table that REGISTER_HTTP_METHOD fills.
  static HttpMethodTable& Default();

  // Returns 1 so that it can initialise the registration symbol.
  int Register(HttpMethodType type, HttpMethodFactory factory);
  // None when no handler is registered for the type.
  HttpMethodFactory Find(HttpMethodType type) const;

 private:
  std::array<HttpMethodFactory, kHttpMethodTypeCount> factories_{};
};

template <class Handler>
std::unique_ptr<CHttpMethod> MakeHttpMethod(const HttpMethodArgs& args) {
  return std::make_unique<Handler>(args);
}

#define REGISTER_HTTP_METHOD(type, Class)                  \
  extern "C" {                                             \
  extern const int corvane_http_method_##Class;            \
  const int corvane_http_method_##Class =                  \
      HttpMethodTable::Default().Register((type), &MakeHttpMethod<Class>); \
  }
