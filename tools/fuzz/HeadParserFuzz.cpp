// libFuzzer target for the request-head parser and the steps behind it
// (target parsing, path checks and mapping), over a scripted socket.
#include <cstdlib>

#include "agent/server/http/tests/HeadFuzzDriver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!RunHeadFuzzInput(data, size)) std::abort();
  return 0;
}
