/*
 * Runs ParseSshAddress over a table of broker addresses and, for the rows it should accept,
 * compares the host, the ports and the display name it reports.
 */
#include <gtest/gtest.h>

#include "platform/relay/RelayLink.h"

namespace {

using platform::relay::ParseSshAddress;

TEST(SshAddress, BrokerAddressesOfTheSshKindAreReadOrRefused) {
  struct Case {
    const char* text;
    bool valid;
    const char* host;
    uint16_t port, port80, port8080;
    const char* name;
  } cases[] = {
      {"ssh://relay.example", true, "relay.example", 22, 80, 8080, "relay.example:22"},
      {"SSH://relay.example:2222/", true, "relay.example", 2222, 80, 8080, "relay.example:2222"},
      {"ssh://127.0.0.1:2200/?port80=18080&port8080=18088", true, "127.0.0.1", 2200, 18080, 18088,
       "127.0.0.1:2200"},
      {"ssh://h?port8080=9000", true, "h", 22, 80, 9000, "h:22"},
      {"ssh://[::1]:22/?port80=81", true, "::1", 22, 81, 8080, "[::1]:22"},
      {"ssh://", false, "", 0, 0, 0, ""},
      {"ssh://:22/", false, "", 0, 0, 0, ""},
      {"ssh://h:/", false, "", 0, 0, 0, ""},
      {"ssh://h:0/", false, "", 0, 0, 0, ""},
      {"ssh://h:65536/", false, "", 0, 0, 0, ""},
      {"ssh://user@h/", false, "", 0, 0, 0, ""},
      {"ssh://h/?port80=", false, "", 0, 0, 0, ""},
      {"ssh://h/?port80=8x", false, "", 0, 0, 0, ""},
      {"ssh://h/?port443=1", false, "", 0, 0, 0, ""},
      {"ssh://h/path", false, "", 0, 0, 0, ""},
      {"ssh://[::1/", false, "", 0, 0, 0, ""},
      {"127.0.0.1:2200", false, "", 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    auto address = ParseSshAddress(c.text);
    ASSERT_EQ(address.has_value(), c.valid) << c.text;
    // Refused rows stop here, so the zeros and empty strings in them are not compared.
    if (!address) continue;
    EXPECT_EQ(address->host, c.host) << c.text;
    EXPECT_EQ(address->port, c.port) << c.text;
    EXPECT_EQ(address->ServerPort(80), c.port80) << c.text;
    EXPECT_EQ(address->ServerPort(8080), c.port8080) << c.text;
    // 80 and 8080 follow the query, so port80=18080 makes ServerPort(80) give 18080, while 443
    // comes back unchanged and a port443 option is refused.
    EXPECT_EQ(address->ServerPort(443), 443) << c.text;
    EXPECT_EQ(address->Name(), c.name) << c.text;
  }
}

}  // namespace
