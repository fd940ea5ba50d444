// One run of the request pipeline on arbitrary bytes, shared by the fuzz
// target (tools/fuzz) and the corpus test. The first byte picks where the
// stream is cut into reads; the rest is what the peer sends.
#pragma once

#include <cstdint>
#include <string>

#include "agent/server/http/tests/ScriptedSocket.h"

// False when the server sent something that is not an HTTP answer.
inline bool RunHeadFuzzInput(const uint8_t* data, size_t size) {
  if (size == 0) return true;
  const unsigned step = data[0] % 64 + 1;
  std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::deque<std::string> chunks;
  for (size_t at = 0; at < stream.size(); at += step) chunks.push_back(stream.substr(at, step));
  auto context = MakeTestContext();
  context->limits.maxHeadBytes = 2048;
  context->limits.maxSkippedBody = 4096;
  DirectoryMapSet(".auth", ".auth", context->publicMap, 1, "/srv/auth");
  ConnectionOrigin origin = (data[0] & 64) ? ConnectionOrigin::RelayPublic : ConnectionOrigin::Loopback;
  auto served = Serve(std::move(chunks), context, origin);
  const std::string& sent = served.socket->sent;
  return sent.empty() || sent.compare(0, 7, "HTTP/1.") == 0;
}
