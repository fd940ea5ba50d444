// The frames between a program and its browser process (CorvaneWebPane,
// platform/ui/webhost): a JSON object (the message) and a byte string (a
// page's bytes, else empty), each preceded by its length in 4 bytes
// (little-endian). Both sides use these; the messages are listed in
// WebPaneProcess.cpp.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::ui {

struct WebPaneFrame {
  Json::Value head;
  std::string body;
};

std::string EncodeWebPaneFrame(const Json::Value& head, std::string_view body = {});

// Cuts the bytes of a stream into frames as they arrive.
class WebPaneFrameReader {
 public:
  void Feed(const char* data, size_t size) { buffer_.append(data, size); }
  // The next whole frame; false until one is there, and for good once the
  // stream is malformed (Broken).
  bool Next(WebPaneFrame* frame);
  bool Broken() const { return broken_; }

 private:
  std::string buffer_;
  size_t start_ = 0;
  bool broken_ = false;
};

}  // namespace platform::ui
