/*
 * Packs a JSON head and a byte body into one length-prefixed frame, and cuts such frames out of a
 * stream that arrives in arbitrary pieces. The reader keeps unread bytes from its start offset on,
 * and a malformed frame stops it for good.
 */
#include "platform/ui/WebPaneFrames.h"

#include <cstdint>
#include <memory>

namespace platform::ui {

namespace {

// A page's bytes are small; anything near this is a broken stream.
constexpr uint32_t kLargestPart = 256u << 20;

void PutLength(std::string* out, size_t n) {
  // Lowest byte first: 300 (0x12c) becomes 2c 01 00 00.
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((n >> (8 * i)) & 0xff));
}

uint32_t GetLength(const char* p) {
  uint32_t n = 0;
  // The cast stops a byte above 0x7f from being sign-extended over the higher ones.
  for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(p[i]);
  return n;
}

}  // namespace

std::string EncodeWebPaneFrame(const Json::Value& head, std::string_view body) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  const std::string text = Json::writeString(builder, head);
  std::string out;
  out.reserve(8 + text.size() + body.size());
  PutLength(&out, text.size());
  out += text;
  PutLength(&out, body.size());
  out += body;
  return out;
}

bool WebPaneFrameReader::Next(WebPaneFrame* frame) {
  if (broken_) return false;
  const size_t have = buffer_.size() - start_;
  if (have < 4) return false;
  const char* p = buffer_.data() + start_;
  const uint32_t headSize = GetLength(p);
  // Until the head and the length after it are here, 0 stands in; the size check below then
  // returns false.
  const uint32_t bodySize = have < 8 + size_t{headSize} ? 0 : GetLength(p + 4 + headSize);
  if (headSize > kLargestPart || bodySize > kLargestPart) {
    broken_ = true;
    return false;
  }
  if (have < 8 + size_t{headSize} + bodySize) return false;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  frame->head = Json::Value();
  if (!reader->parse(p + 4, p + 4 + headSize, &frame->head, nullptr) || !frame->head.isObject()) {
    broken_ = true;
    return false;
  }
  frame->body.assign(p + 8 + headSize, bodySize);
  start_ += 8 + size_t{headSize} + bodySize;
  // Keeps the buffer from growing with a long stream.
  if (start_ > 65536 && start_ * 2 > buffer_.size()) {
    // By now the head and body are copied out, so nothing points into the erased bytes.
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return true;
}

}  // namespace platform::ui
