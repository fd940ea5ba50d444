/*
 * Runs real listeners and senders in one process, inside a temporary runtime folder. An echo
 * handler shows that command and text arrive whole; the other tests cover refused messages, a name
 * already held, leftover sockets, files and open folders in the way, and a peer that stalls. Raw
 * sockets set up the states that the channel's own functions do not produce.
 */
#include "platform/control/ControlChannel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

using platform::ControlAnswer;
using platform::ControlMessage;
using platform::ControlServer;
using platform::SendControlMessage;

class ControlChannelTest : public ::testing::Test {
 protected:
  // Locations::RuntimeDir looks at this variable first, so sockets and locks land in tmp_ and not
  // in the user's real runtime folder.
  void SetUp() override { setenv("CORVANE_RUNTIME_DIR", tmp_.path().c_str(), 1); }
  void TearDown() override { unsetenv("CORVANE_RUNTIME_DIR"); }

  // The command "fail" gives the ERR path; any other comes back as "command|text", so a mix-up of
  // the two parts would show.
  static ControlServer::Handler Echo() {
    return [](const ControlMessage& m) {
      if (m.command == "fail") return ControlAnswer{false, "refused: " + m.text};
      return ControlAnswer{true, m.command + "|" + m.text};
    };
  }

  testsupport::TempDir tmp_{"control-test"};
};

TEST_F(ControlChannelTest, CommandAndTextTravelAndTheAnswerComesBack) {
  std::string error;
  auto server = ControlServer::Listen("Corvane", "Corvane@Agent", Echo(), &error);
  ASSERT_TRUE(server) << error;
  EXPECT_EQ(server->socketPath(), tmp_.path() / "Corvane" / "Corvane@Agent.sock");

  // The line end inside a text shows that only the first one ends the head. The last case sends
  // 65528 bytes and gets 4 + 65528 = 65532 back, just under the limit of 65536, so Serve does not
  // cut it.
  struct Case {
    std::string command, text;
    bool ok;
    std::string answer;
  } cases[] = {
      {"show", "", true, "show|"},
      {"open-shortcut", "Home:/docs\nwith a line end", true, "open-shortcut|Home:/docs\nwith a line end"},
      {"fail", "x", false, "refused: x"},
      {"big", std::string(platform::kControlMaxText - 8, 'a'), true, "big|" + std::string(platform::kControlMaxText - 8, 'a')},
  };
  for (const auto& c : cases) {
    auto answer = SendControlMessage("Corvane", "Corvane@Agent", {c.command, c.text});
    ASSERT_TRUE(answer) << c.command;
    EXPECT_EQ(answer->ok, c.ok) << c.command;
    EXPECT_EQ(answer->text, c.answer) << c.command;
  }
}

TEST_F(ControlChannelTest, FolderAndSocketAreTheUsersOwn) {
  auto server = ControlServer::Listen("CorvaneShell", "CorvaneShellMainFrameClass", Echo());
  ASSERT_TRUE(server);
  struct stat st {};
  ASSERT_EQ(stat((tmp_.path() / "CorvaneShell").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(lstat(server->socketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0077, 0u);
  auto path = server->socketPath();
  server.reset();
  EXPECT_NE(lstat(path.c_str(), &st), 0) << "the socket goes with its listener";
}

TEST_F(ControlChannelTest, NothingListeningOrBadMessagesGiveNoAnswer) {
  EXPECT_FALSE(SendControlMessage("Corvane", "Corvane@Agent", {"show", ""}));
  auto server = ControlServer::Listen("Corvane", "Corvane@Agent", Echo());
  ASSERT_TRUE(server);
  // Each of these fails ValidControlCommand, so nothing is sent; 65 letters is one over the limit.
  for (const std::string& bad : std::vector<std::string>{"", "two words", "line\nend", std::string(65, 'a'), "x/y"})
    EXPECT_FALSE(SendControlMessage("Corvane", "Corvane@Agent", {bad, ""})) << bad;
  EXPECT_FALSE(SendControlMessage("Corvane", "Corvane@Agent", {"show", std::string(platform::kControlMaxText + 1, 'a')}));
  // A window name with path characters cannot reach outside the folder.
  EXPECT_EQ(platform::ControlSocketPath("Corvane", "../x").filename(), ".._x.sock");
}

TEST_F(ControlChannelTest, ALiveNameIsRefusedAndAStaleSocketIsReplaced) {
  auto first = ControlServer::Listen("Corvane", "Corvane@Agent", Echo());
  ASSERT_TRUE(first);
  std::string error;
  // flock belongs to the open file, not to the process, so a second open of the lock file is
  // refused even within one process.
  EXPECT_FALSE(ControlServer::Listen("Corvane", "Corvane@Agent", Echo(), &error));
  EXPECT_FALSE(error.empty());
  auto path = first->socketPath();
  first.reset();

  // A program that died left its socket behind.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Closing a bound Unix-domain socket leaves its file in place, which gives a stale socket with
  // no lock held.
  close(fd);
  auto second = ControlServer::Listen("Corvane", "Corvane@Agent", Echo(), &error);
  ASSERT_TRUE(second) << error;
  auto answer = SendControlMessage("Corvane", "Corvane@Agent", {"exit", ""});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text, "exit|");
}

TEST_F(ControlChannelTest, AFileOrAnOpenFolderIsNeverTakenOver) {
  auto path = platform::ControlSocketPath("Corvane", "Corvane@Agent");
  std::filesystem::create_directories(path.parent_path());
  // With 0700 the folder check passes, so the refusal must come from the plain file at the
  // socket's path.
  chmod(path.parent_path().c_str(), 0700);
  testsupport::WriteFile(path, "precious");
  EXPECT_FALSE(ControlServer::Listen("Corvane", "Corvane@Agent", Echo()));
  EXPECT_EQ(testsupport::ReadFile(path), "precious");
  // Without the file, the folder's mode is the one thing left to refuse.
  std::filesystem::remove(path);

  chmod(path.parent_path().c_str(), 0755);
  EXPECT_FALSE(ControlServer::Listen("Corvane", "Corvane@Agent", Echo()));
}

TEST_F(ControlChannelTest, ASilentPeerDoesNotBlockTheNextOne) {
  auto server = ControlServer::Listen("Corvane", "Corvane@Agent", Echo());
  ASSERT_TRUE(server);
  // Connects and sends half a request, then says nothing.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, server->socketPath().c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // 15 bytes of head and 2 of the 10 announced bytes make 17, so Serve waits for the rest until
  // its 2 seconds run out. The second message sits in the listen queue meanwhile, hence its longer
  // time-out.
  ASSERT_EQ(write(fd, "CVCTL1 show 10\nab", 17), 17);
  auto answer = SendControlMessage("Corvane", "Corvane@Agent", {"show", "next"}, std::chrono::seconds(10));
  close(fd);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text, "show|next");
}

}  // namespace
