/*
 * Exercises the relay SDK end to end against a RelayBroker running in the test process. The
 * fixture starts a broker for each test; a test signs an SDK object in through Prepare and
 * Connect, opens a relay listener, and plays the outside peer with a plain TCP connection to the
 * broker's public port. A selector then reports the listener and Accept gives the relay end of
 * that connection. Teardown order matters: selectors are released before the sockets registered
 * with them are closed, and the SDK disconnects last.
 */
#include "platform/relay/VNStack.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/fs/Files.h"
#include "platform/relay/RelayProtocol.h"
#include "tools/relay-broker/RelayBroker.h"

namespace {

using namespace std::chrono_literals;
using relaybroker::BrokerConfig;
using relaybroker::RelayBroker;

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BrokerConfig config;
    // Bounds how long a peer may wait to be accepted; APeerNobodyAcceptsIsClosedByTheBroker blocks
    // for about these 2 seconds.
    config.attachTimeoutMs = 2000;
    config.accounts.push_back({"alice", "s3cret pass", "relay-alice", {}});
    config.accounts.push_back({"bob", "pw", "", {}});
    broker_ = std::make_unique<RelayBroker>(config);
    std::string error;
    ASSERT_TRUE(broker_->Start(error)) << error;
    url_ = "127.0.0.1:" + std::to_string(broker_->ControlPort());
  }

  // Sets an SDK up for a sign-in as the relay controller does.
  void Prepare(IVeyanetSdk& sdk, const std::string& account, const std::string& password,
               const std::string& antioverlap = "a1", std::string url = "") {
    // Initialize resets the sign-in settings, so it has to come before the setters; calling
    // Prepare again on a used SDK therefore starts from a clean set.
    sdk.Initialize(3);
    sdk.SetNetworkTimeout(3000);
    sdk.SetBrokerUrl((url.empty() ? url_ : url).c_str());
    sdk.SetCipherList("AES128-SHA");
    sdk.SetAccount(account.c_str());
    sdk.SetPassword(password.c_str());
    sdk.SetFlagA(1);
    sdk.SetFlagB(1);
    sdk.SetFlagC(1);
    sdk.SetAntioverlap(antioverlap.c_str());
  }

  std::unique_ptr<IVeyanetSdk> SignedInAlice() {
    auto sdk = VeyanetCreator::CreateSdk();
    Prepare(*sdk, "alice", "s3cret pass");
    // A refused sign-in becomes a null pointer, which callers check before they use the SDK.
    return sdk->Connect() ? std::move(sdk) : nullptr;
  }

  static int ConnectTo(uint16_t port) { return platform::relay::ConnectTcp("127.0.0.1", port, 2000); }

  // A relay listener on `relayPort` and the broker's public port for it.
  IVeyanetSocket* ListenOn(IVeyanetSdk& sdk, uint16_t relayPort, uint16_t& publicPort) {
    IVeyanetSocket* socket = sdk.CreateSocket(1, 0);
    if (!socket) return nullptr;
    int one = 1;
    socket->SetSockOpt(0xFFFF, 4, &one, 4);
    socket->Bind(relayPort);
    // On refusal the socket is closed here, so a null result leaves the caller nothing to free;
    // otherwise the caller must Close the listener.
    if (socket->Listen(1) != 0) {
      socket->Close();
      return nullptr;
    }
    // The port is asked for after Listen has succeeded, since that is what makes the broker
    // forward it; the wait is limited to 3 seconds.
    publicPort = broker_->WaitForPublicPort("alice", relayPort, 3000);
    return socket;
  }

  // Alice signed in, her relay listener on 8080 and a peer connected to the
  // broker's public port for it.
  struct PeerAtListener {
    // Only the SDK frees itself; the test has to close the listener and the peer descriptor.
    std::unique_ptr<IVeyanetSdk> sdk;
    IVeyanetSocket* listener = nullptr;
    uint16_t publicPort = 0;
    int peer = -1;
  };
  // A failed ASSERT returns from this helper alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE
  // to stop the test as well.
  void ConnectPeer(PeerAtListener& at) {
    at.sdk = SignedInAlice();
    ASSERT_TRUE(at.sdk);
    at.listener = ListenOn(*at.sdk, 8080, at.publicPort);
    ASSERT_NE(at.listener, nullptr);
    at.peer = ConnectTo(at.publicPort);
    ASSERT_GE(at.peer, 0);
  }

  // Waits (up to 3 s) until the selector reports the listener and accepts
  // its peer; null when the selector reported anything else.
  static IVeyanetSocket* AcceptPeer(IVeyanetSelector& selector, IVeyanetSocket& listener, int& events,
                                    char* address, int& length) {
    if (selector.Wait(&events, 3000) != &listener) return nullptr;
    // `length` goes in as the size of the address buffer and is afterwards passed to GetNameInfo
    // as the length of the address.
    return listener.Accept(address, &length);
  }

  std::unique_ptr<RelayBroker> broker_;
  std::string url_;
};

struct CallbackCount {
  // Atomic because a test polls the count while the callback may be running on another thread.
  std::atomic<int> calls{0};
  static void Fire(void* self) { ++static_cast<CallbackCount*>(self)->calls; }
};

// Covers both ends of the table (0 and 42), the values just outside it (-1 and 43) and the gap at
// 1.
TEST(RelayErrorNames, LookedUpWithinTheTableOnly) {
  struct Case {
    int code;
    const char* name;
  } cases[] = {{0, "VN_ERROR_SUCCESS"}, {6, "VN_ERROR_SESSION_ERROR"}, {14, "VN_ERROR_AUTH"},
               {24, "VN_ERROR_TIMEOUT"}, {42, "VN_ERROR_NO_DATA"},     {1, nullptr},
               {-1, nullptr},           {43, nullptr},                {100000, nullptr}};
  for (const auto& c : cases) {
    const char* got = VNErrorName(c.code);
    if (c.name)
      EXPECT_STREQ(got, c.name) << c.code;
    else
      EXPECT_EQ(got, nullptr) << c.code;
  }
}

// The fields include an empty one, a space, a percent sign, a newline and non-ASCII bytes, all of
// which must survive joining and splitting. The bad escapes are one digit short, not hexadecimal,
// and without digits.
TEST(RelayProtocolFields, RoundTripAndRejectBadEscapes) {
  using namespace platform::relay;
  std::vector<std::string> fields{"LOGIN", "a b", "", "100%", "line\nbreak", "\xe3\x81\x82"};
  auto back = SplitFields(JoinFields(fields));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, fields);
  for (const char* bad : {"%4", "%zz", "a%"}) EXPECT_FALSE(UnescapeField(bad)) << bad;
}

// An empty url means the fixture's broker. An unknown account gives the same code as a wrong
// password, and the row for an absent broker relies on nothing listening on port 1.
TEST_F(RelayTest, SignInErrorsCarryTheRelayCodes) {
  struct Case {
    const char* what;
    std::string account, password, url;
    int code;
  } cases[] = {
      {"wrong password", "alice", "wrong", "", VN_ERROR_AUTH},
      {"unknown account", "carol", "s3cret pass", "", VN_ERROR_AUTH},
      {"no broker there", "alice", "s3cret pass", "127.0.0.1:1", VN_ERROR_SESSION_ERROR},
      {"malformed broker address", "alice", "s3cret pass", "no-port-here", VN_ERROR_BROKER_URI},
  };
  for (const auto& c : cases) {
    auto sdk = VeyanetCreator::CreateSdk();
    Prepare(*sdk, c.account, c.password, "a1", c.url);
    EXPECT_FALSE(sdk->Connect()) << c.what;
    EXPECT_EQ(sdk->GetLastError(), c.code) << c.what;
    EXPECT_EQ(sdk->GetRelayAddress(), "") << c.what;
  }
  auto sdk = VeyanetCreator::CreateSdk();
  EXPECT_FALSE(sdk->Connect()) << "not initialised";
  EXPECT_EQ(sdk->GetLastError(), VN_ERROR_NOT_INITIALISED);
}

TEST_F(RelayTest, SignInGivesTheRelayAddressAndRefusalsPassThrough) {
  auto sdk = VeyanetCreator::CreateSdk();
  // The refusal is good for one sign-in: the first Connect gets the maintenance code, and the
  // second, with the same settings and no new Prepare, succeeds.
  broker_->RefuseSignIns("alice", VN_ERROR_MAINTENANCE, 1);
  Prepare(*sdk, "alice", "s3cret pass");
  EXPECT_FALSE(sdk->Connect());
  EXPECT_EQ(sdk->GetLastError(), VN_ERROR_MAINTENANCE);
  ASSERT_TRUE(sdk->Connect());
  EXPECT_EQ(sdk->GetRelayAddress(), "relay-alice");
  EXPECT_TRUE(broker_->SignedIn("alice"));

  auto other = VeyanetCreator::CreateSdk();
  Prepare(*other, "bob", "pw");
  ASSERT_TRUE(other->Connect());
  EXPECT_EQ(other->GetRelayAddress(), "127.0.0.1") << "no address configured: the broker's host";
}

TEST_F(RelayTest, SecondSignInOfAnAccountIsRefusedUnlessItTakesOverWithTheSameId) {
  auto first = VeyanetCreator::CreateSdk();
  CallbackCount dropped;
  Prepare(*first, "alice", "s3cret pass", "id-1");
  ASSERT_TRUE(first->Connect());
  first->SetDisconnectCallback(&CallbackCount::Fire, &dropped);

  auto second = VeyanetCreator::CreateSdk();
  Prepare(*second, "alice", "s3cret pass", "id-2");
  // A different id must be refused without disturbing the first link, hence the zero callback
  // count below.
  EXPECT_FALSE(second->Connect());
  EXPECT_EQ(second->GetLastError(), VN_ERROR_SAME_USER_CONN);
  EXPECT_EQ(dropped.calls, 0);

  Prepare(*second, "alice", "s3cret pass", "id-1");
  ASSERT_TRUE(second->Connect());
  // The first SDK learns of the takeover asynchronously, so this polls for up to 2 seconds (200
  // times 10 ms) and ends early once the callback has fired.
  for (int i = 0; i < 200 && dropped.calls == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(dropped.calls, 1) << "the old link was taken over";
}

TEST_F(RelayTest, DisconnectCallbackFiresOnceAfterDisconnectAndAfterACut) {
  auto sdk = VeyanetCreator::CreateSdk();
  CallbackCount count;
  Prepare(*sdk, "alice", "s3cret pass");
  ASSERT_TRUE(sdk->Connect());
  sdk->SetDisconnectCallback(&CallbackCount::Fire, &count);
  sdk->Disconnect();
  // Checked without waiting, because Disconnect may return only after the callback has run.
  EXPECT_EQ(count.calls, 1) << "fired by the time Disconnect returned";
  sdk->Disconnect();
  EXPECT_EQ(count.calls, 1);

  // Neither the settings nor the callback are set again: both must outlive a Disconnect for the
  // count to reach 2 after the cut.
  ASSERT_TRUE(sdk->Connect());
  ASSERT_TRUE(broker_->CutLink("alice"));
  for (int i = 0; i < 200 && count.calls < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(count.calls, 2);
  sdk->Disconnect();
  EXPECT_EQ(count.calls, 2) << "a dropped link is reported once";
  EXPECT_EQ(sdk->CreateSocket(0), nullptr);
  EXPECT_EQ(sdk->GetLastError(), VN_ERROR_NO_CONNECT);
}

TEST_F(RelayTest, CallbackSetAfterTheLinkDroppedStillFires) {
  auto sdk = VeyanetCreator::CreateSdk();
  Prepare(*sdk, "alice", "s3cret pass");
  ASSERT_TRUE(sdk->Connect());
  ASSERT_TRUE(broker_->CutLink("alice"));
  // Gives the SDK time to notice the cut while no callback is set. The count is then checked
  // straight after setting one, so the late call must happen before SetDisconnectCallback returns.
  std::this_thread::sleep_for(100ms);
  CallbackCount count;
  sdk->SetDisconnectCallback(&CallbackCount::Fire, &count);
  EXPECT_EQ(count.calls, 1);
  sdk->Disconnect();
  EXPECT_EQ(count.calls, 1);
}

TEST_F(RelayTest, PeersOfTheBrokersPortArriveAsAcceptedRelaySockets) {
  auto sdk = SignedInAlice();
  ASSERT_TRUE(sdk);
  uint16_t publicPort = 0;
  IVeyanetSocket* listener = ListenOn(*sdk, 8080, publicPort);
  ASSERT_NE(listener, nullptr);
  ASSERT_NE(publicPort, 0);
  IVeyanetSelector* selector = VeyanetCreator::CreateSelector();
  ASSERT_TRUE(selector->Register(listener, VN_SELECT_READ));

  int events = 0;
  EXPECT_EQ(selector->Wait(&events, 50), nullptr) << "nobody connected yet";
  EXPECT_EQ(selector->GetLastError(), VN_ERROR_TIMEOUT);

  int peer = ConnectTo(publicPort);
  ASSERT_GE(peer, 0);
  char address[128];
  int length = sizeof address;
  IVeyanetSocket* accepted = AcceptPeer(*selector, *listener, events, address, length);
  ASSERT_NE(accepted, nullptr);
  EXPECT_EQ(events, VN_SELECT_READ);
  char host[128], service[128];
  ASSERT_EQ(sdk->GetNameInfo(address, length, host, 127, service, 127, 10), 0);
  EXPECT_STREQ(host, "127.0.0.1");
  // With nobody waiting, Accept returns null at once instead of blocking.
  EXPECT_EQ(listener->Accept(address, &length), nullptr) << "one peer, one socket";

  // Everything sent arrives whole in both directions, and a close reads as 0.
  std::string big(1 << 20, '\0');
  // Byte i is i * 7 modulo 256 (byte 37 is 259, so 3), a changing pattern that lets the comparison
  // catch reordered or shifted data as well as a wrong length.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  // Send runs on its own thread because 1 MiB may exceed what the socket buffers hold; it could
  // then block until this thread reads from the peer.
  std::thread writer([&] { EXPECT_EQ(accepted->Send(big.data(), static_cast<int>(big.size()), 0), int(big.size())); });
  std::string got;
  char buffer[65536];
  while (got.size() < big.size()) {
    ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    got.append(buffer, static_cast<size_t>(n));
  }
  writer.join();
  EXPECT_EQ(got, big);
  ASSERT_TRUE(platform::SendAll(peer, "ping", 4));
  IVeyanetSelector* own = VeyanetCreator::CreateSelector();
  ASSERT_TRUE(own->Register(accepted, VN_SELECT_READ));
  ASSERT_EQ(own->Wait(&events, 3000), accepted);
  char word[8] = {};
  EXPECT_EQ(accepted->Recv(word, sizeof word), 4);
  EXPECT_STREQ(word, "ping");
  ::close(peer);
  EXPECT_EQ(accepted->Recv(word, sizeof word), 0);
  // The selector goes first, since a socket must outlive the selectors it is registered with.
  own->Release();
  accepted->Close();
  selector->Release();
  listener->Close();
  EXPECT_EQ(broker_->PublicPort("alice", 8080), 0) << "closing the listener closes the broker's port";
  sdk->Disconnect();
}

// A peer that stops reading: with a send time-out, Send gives up once no byte
// could be handed over for that long, instead of blocking for good.
TEST_F(RelayTest, SendTimeOutEndsASendToAPeerThatStopsReading) {
  PeerAtListener at;
  ASSERT_NO_FATAL_FAILURE(ConnectPeer(at));
  IVeyanetSelector* selector = VeyanetCreator::CreateSelector();
  ASSERT_TRUE(selector->Register(at.listener, VN_SELECT_READ));
  int events = 0;
  char address[128];
  int length = sizeof address;
  IVeyanetSocket* accepted = AcceptPeer(*selector, *at.listener, events, address, length);
  ASSERT_NE(accepted, nullptr);

  int bad = -1;
  // A negative time-out is refused with an input error, and the valid one set next must still take
  // effect.
  EXPECT_NE(accepted->SetSockOpt(VN_SOL_SOCKET, VN_SO_SNDTIMEO, &bad, sizeof bad), 0);
  EXPECT_EQ(accepted->GetLastError(), VN_ERROR_INPUT_VALUE);
  int timeout = 300;
  ASSERT_EQ(accepted->SetSockOpt(VN_SOL_SOCKET, VN_SO_SNDTIMEO, &timeout, sizeof timeout), 0);
  // Far more than the socket buffers of agent, broker and peer hold.
  std::string big(64 << 20, 'x');
  // The peer never reads, so the buffers fill up and Send must fail after about 300 ms without
  // progress, even though part of the data was handed over.
  EXPECT_LT(accepted->Send(big.data(), static_cast<int>(big.size()), 0), 0);
  EXPECT_EQ(accepted->GetLastError(), VN_ERROR_TIMEOUT);

  ::close(at.peer);
  accepted->Close();
  selector->Release();
  at.listener->Close();
  at.sdk->Disconnect();
}

TEST_F(RelayTest, ListeningTwiceOnOneRelayPortIsRefused) {
  auto sdk = SignedInAlice();
  ASSERT_TRUE(sdk);
  uint16_t publicPort = 0;
  IVeyanetSocket* first = ListenOn(*sdk, 80, publicPort);
  ASSERT_NE(first, nullptr);
  IVeyanetSocket* second = sdk->CreateSocket(0);
  ASSERT_NE(second, nullptr);
  second->Bind(80);
  // The clash is reported by Listen; the result of Bind is not looked at.
  EXPECT_NE(second->Listen(1), 0);
  EXPECT_EQ(second->GetLastError(), VN_ERROR_DUP_PORT);
  second->Close();
  first->Close();
  sdk->Disconnect();
}

TEST_F(RelayTest, ShutdownWakesASelectorWaitingOnTheListener) {
  auto sdk = SignedInAlice();
  ASSERT_TRUE(sdk);
  uint16_t publicPort = 0;
  IVeyanetSocket* listener = ListenOn(*sdk, 8080, publicPort);
  ASSERT_NE(listener, nullptr);
  IVeyanetSelector* selector = VeyanetCreator::CreateSelector();
  selector->Register(listener, VN_SELECT_READ);
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    listener->Shutdown(2);
  });
  int events = 0;
  // The 50 ms delay lets this thread enter Wait before the shutdown. The one-minute time-out is
  // far longer, so getting the listener back shows that the shutdown ended the wait.
  EXPECT_EQ(selector->Wait(&events, 60000), listener);
  stopper.join();
  EXPECT_EQ(listener->Accept(nullptr, nullptr), nullptr);
  selector->Release();
  listener->Close();
  sdk->Disconnect();
}

TEST_F(RelayTest, APeerNobodyAcceptsIsClosedByTheBroker) {
  PeerAtListener at;
  ASSERT_NO_FATAL_FAILURE(ConnectPeer(at));
  char c;
  // This blocking read returns 0 only when the broker closes the connection, as Accept is never
  // called for this peer.
  EXPECT_EQ(::recv(at.peer, &c, 1, 0), 0) << "closed after the attach time-out";
  ::close(at.peer);
  at.listener->Close();
  at.sdk->Disconnect();
}

// An empty selector must still wait its full time. Only the lower bound is checked, because a busy
// machine can wake the thread late.
TEST(RelaySelector, TimeOutIsNotCutShort) {
  IVeyanetSelector* selector = VeyanetCreator::CreateSelector();
  auto start = std::chrono::steady_clock::now();
  int events = 0;
  EXPECT_EQ(selector->Wait(&events, 120), nullptr);
  EXPECT_EQ(selector->GetLastError(), VN_ERROR_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 120ms);
  selector->Release();
}

}  // namespace
