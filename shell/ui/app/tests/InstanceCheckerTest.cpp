/*
 * Checks the shared record through which a second instance finds the first and hands it a
 * shortcut. Several CInstanceChecker objects on one name play the instances, mostly inside this
 * process; a forked child plays the one that dies. Replaced senders stand in for the command
 * channel, either noting each command in g_sent or reporting failure.
 */
#include "shell/ui/app/InstanceChecker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/shm/SharedMemory.h"

namespace {

std::vector<std::string> g_sent;
bool RecordingSender(const std::string& command) {
  g_sent.push_back(command);
  return true;
}
bool DeadSender(const std::string&) { return false; }

class InstanceCheckerTest : public ::testing::Test {
 protected:
  void SetUp() override { g_sent.clear(); }
  // The process id and test name keep records of parallel runs and of other tests apart.
  std::string name_ = "ShellTest" + std::to_string(getpid()) + "_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

TEST_F(InstanceCheckerTest, RecordRoundTripWithModeAndName) {
  CInstanceChecker first(name_);
  EXPECT_TRUE(first.GetMappingName().starts_with("CInstanceChecker_MMF_" + name_ + "."));
  EXPECT_FALSE(first.PreviousInstanceRunning());
  ASSERT_TRUE(first.TrackFirstInstanceRunning());
  struct stat st {};
  ASSERT_EQ(stat(("/dev/shm/" + first.GetMappingName()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 528);

  CInstanceChecker second(name_);
  second.SetSender(&RecordingSender);
  ASSERT_TRUE(second.PreviousInstanceRunning());
  // 306 characters, so the cut at 259 leaves "Home:/" and 253 of the 300 letters.
  const std::string address = "Home:/" + std::string(300, 'd');
  // Both checkers live in this process, so the first instance's id is our own.
  EXPECT_EQ(second.ActivatePreviousInstance(&address, 2), getpid());
  ASSERT_EQ(g_sent, std::vector<std::string>{kInstanceOpenShortcutCommand});

  std::string read;
  int nodeType = -1;
  ASSERT_TRUE(first.ReadShortcut(read, nodeType));
  EXPECT_EQ(read, address.substr(0, 259)) << "cut to 259 characters";
  EXPECT_EQ(nodeType, 2);

  // Without an address: the show command and an empty record.
  ASSERT_TRUE(second.PreviousInstanceRunning());
  second.ActivatePreviousInstance(nullptr, 0);
  EXPECT_EQ(g_sent.back(), kInstanceShowCommand);
  ASSERT_TRUE(first.ReadShortcut(read, nodeType));
  EXPECT_EQ(read, "");
  EXPECT_EQ(nodeType, 0);

  // A second publisher is refused; the record goes with the first.
  EXPECT_FALSE(second.TrackFirstInstanceRunning());
  first.ReleaseFirstInstance();
  EXPECT_FALSE(second.PreviousInstanceRunning());
}

TEST_F(InstanceCheckerTest, AStaleRecordOfADeadInstanceIsReplaced) {
  std::string mapping = CInstanceChecker(name_).GetMappingName();
  // A first instance that died without removing its record.
  pid_t child = fork();
  if (child == 0) {
    CInstanceChecker dying(name_);
    // _exit skips destructors, so the child's checker gets no chance to remove its record on the
    // way out.
    _exit(dying.TrackFirstInstanceRunning() ? 0 : 1);
  }
  int status = 0;
  // The child must have ended and been reaped before the next checker judges its record.
  waitpid(child, &status, 0);
  ASSERT_TRUE(platform::SharedMemory::Open(mapping, 528, false)) << "the record outlived its process";

  CInstanceChecker next(name_);
  EXPECT_FALSE(next.PreviousInstanceRunning());
  EXPECT_TRUE(next.TrackFirstInstanceRunning());
  CInstanceChecker third(name_);
  // The third checker now finds the record of `next`, whose process is alive.
  EXPECT_TRUE(third.PreviousInstanceRunning());
}

TEST_F(InstanceCheckerTest, AHandOverNobodyAnswersReportsNoWindow) {
  CInstanceChecker first(name_);
  ASSERT_TRUE(first.TrackFirstInstanceRunning());
  CInstanceChecker second(name_);
  second.SetSender(&DeadSender);
  ASSERT_TRUE(second.PreviousInstanceRunning());
  // The record is valid and its owner runs; only the failed send turns the result into 0 instead
  // of a process id.
  EXPECT_EQ(second.ActivatePreviousInstance(nullptr, 0), 0);
}

TEST_F(InstanceCheckerTest, AddressesKeepTheirCharacters) {
  InstanceRecord record{};
  SetInstanceAddress(record, "ホーム:/写真/2010");
  EXPECT_EQ(GetInstanceAddress(record), "ホーム:/写真/2010");
  // The text takes 12 units, so the last of the 260 places remains zero as terminator.
  EXPECT_EQ(record.address[259], 0);
}

}  // namespace
