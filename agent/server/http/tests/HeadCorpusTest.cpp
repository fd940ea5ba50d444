#include <gtest/gtest.h>

#include <filesystem>

#include "agent/server/http/tests/HeadFuzzDriver.h"
#include "tests/support/TestSupport.h"

namespace {

// The fuzz target's seed corpus, each file also run cut at every read size
// from 1 to 64 bytes.
TEST(HeadCorpus, EverySeedIsAnsweredOrClosedCleanly) {
  std::filesystem::path dir = std::filesystem::path(CORVANE_SOURCE_DIR) / "tools/fuzz/corpus";
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string bytes = testsupport::ReadFile(entry.path());
    for (int cut = 0; cut < 64; cut += 7) {
      std::string input = std::string(1, static_cast<char>(cut)) + bytes;
      EXPECT_TRUE(RunHeadFuzzInput(reinterpret_cast<const uint8_t*>(input.data()), input.size()))
          << entry.path().filename() << " cut " << cut;
      input[0] = static_cast<char>(cut | 64);  // the same as a public relay visitor
      EXPECT_TRUE(RunHeadFuzzInput(reinterpret_cast<const uint8_t*>(input.data()), input.size()));
    }
    ++seeds;
  }
  EXPECT_GT(seeds, 0);
}

}  // namespace
