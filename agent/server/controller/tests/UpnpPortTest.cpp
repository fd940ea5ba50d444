/*
 * Checks by sampling that the default port picker reaches both ends of its range and favours no
 * part of it.
 */
#include <gtest/gtest.h>

#include <map>

#include "agent/server/controller/UpnpPortMapping.h"

namespace {

TEST(RandomExternalPort, CoversExactlyTheRangeEvenly) {
  std::map<int, int> quarters;
  int low = 65535, high = 0;
  // Over 3072 ports this averages 13 draws a port, so missing either end is very unlikely.
  constexpr int draws = 40000;
  for (int i = 0; i < draws; ++i) {
    int port = RandomExternalPort();
    low = std::min(low, port);
    high = std::max(high, port);
    // Port 1024 falls in quarter 0 and 4095 in 3071 / 768 = 3.
    ++quarters[(port - 1024) / 768];
  }
  EXPECT_EQ(low, 1024);
  EXPECT_EQ(high, 4095);
  ASSERT_EQ(quarters.size(), 4u);
  for (auto [quarter, count] : quarters) EXPECT_NEAR(count, draws / 4, draws / 40) << quarter;
}

}  // namespace
