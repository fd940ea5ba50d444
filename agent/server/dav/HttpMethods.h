// The WebDAV and upload method handlers (GET is the action dispatcher's, in
// HttpGet.cpp) and the file operations they share. Each handler turns one
// parsed and mapped request into file-system work and an answer; the
// dispatcher sends that answer afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "agent/server/http/HttpMethod.h"

class BodyStream;
class RecvBuffer;
class UploadFile;

// HEAD answers with the head of the GET answer.
class CHttp_HEAD : public CHttpMethod {
 public:
  explicit CHttp_HEAD(const HttpMethodArgs& args) : CHttpMethod(args), buffer_(args.buffer) {}
  void Execute(RequestPath& path) override;

 private:
  RecvBuffer& buffer_;
};

class CHttp_DELETE : public CHttpMethod {
 public:
  using CHttpMethod::CHttpMethod;
  void Execute(RequestPath& path) override;
};

class CHttp_MKCOL : public CHttpMethod {
 public:
  using CHttpMethod::CHttpMethod;
  void Execute(RequestPath& path) override;
};

// COPY and MOVE share the reading of the destination.
class CHttpCopyMove : public CHttpMethod {
 public:
  using CHttpMethod::CHttpMethod;
  void Execute(RequestPath& path) override;

 protected:
  virtual bool Transfer(const std::string& destination, const std::string& source) = 0;
  // MOVE changes the source too.
  virtual bool Moves() const { return false; }
};

class CHttp_COPY : public CHttpCopyMove {
 public:
  using CHttpCopyMove::CHttpCopyMove;

 protected:
  bool Transfer(const std::string& destination, const std::string& source) override;
};

class CHttp_MOVE : public CHttpCopyMove {
 public:
  using CHttpCopyMove::CHttpCopyMove;

 protected:
  bool Transfer(const std::string& destination, const std::string& source) override;
  bool Moves() const override { return true; }
};

class CHttp_OPTION : public CHttpMethod {
 public:
  using CHttpMethod::CHttpMethod;
  void Execute(RequestPath& path) override;
};

class CHttp_PROPFIND : public CHttpMethod {
 public:
  using CHttpMethod::CHttpMethod;
  void Execute(RequestPath& path) override;
};

class CHttp_PROPPATCH : public CHttpMethod {
 public:
  using CHttpMethod::CHttpMethod;
  void Execute(RequestPath& path) override;
};

// The handlers that read a request body keep the connection's buffer, the
// part of the body not yet read and its coding.
class CHttpBodyMethod : public CHttpMethod {
 public:
  explicit CHttpBodyMethod(const HttpMethodArgs& args)
      : CHttpMethod(args), buffer(args.buffer), remaining(args.bodyLength), chunked(args.chunked) {}

 protected:
  RecvBuffer& buffer;
  int64_t remaining;
  bool chunked;
};

// LOCK takes or refreshes a write lock in the process-wide lock table
// (DavLocks.h); UNLOCK gives one up.
class CHttp_LOCK : public CHttpBodyMethod {
 public:
  using CHttpBodyMethod::CHttpBodyMethod;
  void Execute(RequestPath& path) override;

 private:
  // The body, up to a bound; false when it did not come whole.
  bool ReadBody(std::string& body);
};

class CHttp_UNLOCK : public CHttpMethod {
 public:
  using CHttpMethod::CHttpMethod;
  void Execute(RequestPath& path) override;
};

class CHttp_PUT : public CHttpBodyMethod {
 public:
  using CHttpBodyMethod::CHttpBodyMethod;
  void Execute(RequestPath& path) override;

  // Reads one chunk-size line of a chunked body into `size`; false when the
  // line is missing or malformed.
  bool ReadChunkSize(int64_t& size);

 private:
  // 200 when the whole body was written, else the error status.
  int ReceiveBody(UploadFile& file);
  BodyStream* stream_ = nullptr;  // while the body is read
};

class CHttp_POST : public CHttpBodyMethod {
 public:
  using CHttpBodyMethod::CHttpBodyMethod;
  void Execute(RequestPath& path) override;

  void DeleteFormFiles(const std::string& localPath);
  void ReceiveMultipart(const std::string& boundary, const std::string& localPath);

 private:
  // Sends the error answer of a failed upload at once and closes the
  // connection after it.
  void FailUpload(int status);
};

// Copies a file (never over an existing destination when failIfExists) or a
// folder tree (only the folder's own files when not recursive). A folder is
// never copied onto an existing destination. True on success.
bool CopyPath(bool recursive, const std::string& destination, const std::string& source, bool failIfExists);
// Moves a file or folder; an existing destination is never replaced. True on
// success.
bool MovePath(const std::string& destination, const std::string& source);
// Deletes a file or a whole folder tree (links are removed, never followed).
bool DeletePath(const std::string& path);

// True for the names desktop systems leave beside files: a name beginning
// with "._", ".DS_Store" and ".Trashes". Nothing is stored under them.
bool IsDesktopMetadataName(const std::string& name);
