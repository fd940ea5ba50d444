/*
 * Checks the account hand-over across a real process boundary. A probe program plays the agent: it
 * takes commands on its standard input and answers with the mapping name, while the test process
 * plays the shell and reads the block under that name. Further cases cover a block made by someone
 * else and the cutting of long texts. The tests look at shared memory through /dev/shm, so they
 * need Linux.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/account/ExchangeAccountInfo.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The agent in a second process: the hand-over probe, driven over pipes.
class AgentProcess {
 public:
  AgentProcess() {
    int in[2], out[2];
    // The child's copies on descriptors 0 and 1 lose the close-on-exec flag through dup2, while
    // the original pipe ends close at exec. Otherwise the probe would hold the write end of its
    // own input and never see it end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execl(CORVANE_BINARY_DIR "/common/account/exchange_account_probe", "probe", nullptr);
      // Reached only when exec fails. _exit skips the static destructors, which belong to the
      // parent's state copied by fork.
      _exit(127);
    }
    // With the child's ends closed here, a probe that dies makes read report end of file instead
    // of blocking for ever.
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  ~AgentProcess() {
    // Exit sets pid_ to 0, so a test that ended the agent itself does not close the pipes twice.
    if (pid_ > 0) {
      Exit();
    }
  }
  // Sends one line and waits for one line back, so commands and replies stay in step. The reply is
  // read byte by byte to leave anything after its newline in the pipe.
  std::string Command(const std::string& line) {
    std::string text = line + "\n";
    if (write(toChild_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
    std::string reply;
    char c;
    while (read(fromChild_, &c, 1) == 1 && c != '\n') reply += c;
    return reply;
  }
  // "write" and the mapping name it used, or "" on failure.
  std::string Write(const std::string& mail, const std::string& password, const std::string& node) {
    std::string reply = Command("write\t" + mail + "\t" + password + "\t" + node);
    return reply.rfind("ok ", 0) == 0 ? reply.substr(3) : "";
  }
  // Ends the agent as it ends at exit: its input closes and it returns from main.
  int Exit() {
    // Closing must precede the wait, because the probe ends on the end of its input; waiting first
    // would hang. A probe killed by a signal gives -1.
    close(toChild_);
    close(fromChild_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = 0;
  int toChild_ = -1, fromChild_ = -1;
};

ExchangeAccountRecord ReadAs(const std::string& name, bool& ok) {
  ExchangeAccountRecord record;
  // The fill pattern lets a test tell an untouched record from one that was written, even with
  // zeros.
  std::memset(&record, 0x5A, sizeof record);
  // The name stays set in this process after the call, so a test that needs the original one has
  // to save it first.
  CExchangeAccountInfo::SetMappingName(name);
  ok = CExchangeAccountInfo::GetExchangeAccountInfo(record);
  return record;
}

bool Exists(const std::string& name) { return fs::exists("/dev/shm/" + name); }

// python3 reads the block as a second implementation of the layout.
const char* kPythonReader = R"(
import os, stat, struct, sys
path = '/dev/shm/' + sys.argv[1]
data = open(path, 'rb').read()
def text(off):
    return data[off:off + 520].decode('utf-16-le').split('\0')[0]
print(len(data), oct(stat.S_IMODE(os.stat(path).st_mode)), struct.unpack_from('<i', data, 1560)[0])
print(text(0)); print(text(520)); print(text(1040))
)";

TEST(ExchangeAccount, RecordCrossesFromTheAgentProcessAndIsRemovedOnceRead) {
  // "@example.com" has 12 characters, so the address fills its field to the limit: 247 + 12 = 259.
  const std::string mail = std::string(259 - 12, 'm') + "@example.com";
  AgentProcess agent;
  const std::string name = agent.Write(mail, "p&ss wörd=%+", "my pc");
  ASSERT_FALSE(name.empty());
  const std::string prefix = "CExchangeAccountInfo_MMF_";
  ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
  EXPECT_EQ(name.find_first_not_of("0123456789", prefix.size()), std::string::npos) << name;
  EXPECT_GT(name.size(), prefix.size() + 6) << "a number too long to guess";
  // This has to be compared before ReadAs, which overwrites this process's name with the agent's.
  EXPECT_NE(name, CExchangeAccountInfo::GetMappingName()) << "every process makes its own name";

  // Python only looks at the block and leaves it in place; it must run before ReadAs, which
  // removes it.
  auto py = testsupport::Run(
      {fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3", "-c", kPythonReader, name});
  ASSERT_EQ(py.exitCode, 0) << py.err;
  // Each text field takes 260 * 2 = 520 bytes, which puts the texts at 0, 520 and 1040 and the
  // number at 1560. The 6 is the node kind the probe fills in; the command carries only the three
  // texts.
  EXPECT_EQ(py.out, "1564 0o600 6\n" + mail + "\np&ss wörd=%+\nmy pc\n");

  bool ok = false;
  ExchangeAccountRecord record = ReadAs(name, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(GetRecordText(record.mailAddress), mail);
  EXPECT_EQ(GetRecordText(record.password), "p&ss wörd=%+");
  EXPECT_FALSE(Exists(name)) << "the shell removes the block once it has read it";
  EXPECT_EQ(agent.Exit(), 0);
}

TEST(ExchangeAccount, ASecondHandOverCarriesTheLatestRecordUnderTheSameName) {
  AgentProcess agent;
  const std::string first = agent.Write("a@example.com", "one", "pc");
  const std::string second = agent.Write("b@example.com", "two", "pc");  // the shell never read the first
  ASSERT_FALSE(first.empty());
  // The same name twice shows that the agent removed its own unread block, since creating over it
  // would have failed.
  EXPECT_EQ(second, first);
  bool ok = false;
  EXPECT_EQ(GetRecordText(ReadAs(first, ok).password), "two");
  EXPECT_TRUE(ok);

  // The agent still believes it owns the first block, though the reader has unlinked it. Removing
  // a name that is already gone must not stop the next write.
  EXPECT_EQ(agent.Write("c@example.com", "three", "pc"), first);  // after the shell read and removed it
  EXPECT_EQ(GetRecordText(ReadAs(first, ok).mailAddress), "c@example.com");
  EXPECT_TRUE(ok);
}

TEST(ExchangeAccount, AnUnreadBlockGoesWhenTheAgentEnds) {
  AgentProcess agent;
  const std::string name = agent.Write("a@example.com", "secret", "pc");
  ASSERT_TRUE(Exists(name));
  EXPECT_EQ(agent.Exit(), 0);
  EXPECT_FALSE(Exists(name));
  // Starting from true makes sure that the failed read is what clears it.
  bool ok = true;
  ExchangeAccountRecord record = ReadAs(name, ok);
  EXPECT_FALSE(ok) << "a shell started later with an old name finds nothing";
  // One UTF-16 unit covers two bytes of the 0x5A pattern.
  EXPECT_EQ(record.mailAddress[0], 0x5A5A) << "the caller's record is left as it was";
}

TEST(ExchangeAccount, ANameSomeoneElseMadeIsNeitherWrittenNorRead) {
  const std::string name = "CExchangeAccountInfo_MMF_test" + std::to_string(getpid());
  // The process id in the name keeps parallel test runs apart. shm_open wants a leading slash,
  // which the channel's names do not carry.
  int fd = shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  // The umask may have narrowed the mode given at creation, so the read permission for others is
  // set explicitly.
  fchmod(fd, 0644);
  // The block gets the record's exact size, so the refusal below cannot be put down to a wrong
  // length.
  ASSERT_EQ(ftruncate(fd, sizeof(ExchangeAccountRecord)), 0);
  close(fd);

  const std::string own = CExchangeAccountInfo::GetMappingName();
  CExchangeAccountInfo::SetMappingName(name);
  ExchangeAccountRecord record{};
  SetRecordText(record.password, "secret");
  EXPECT_FALSE(CExchangeAccountInfo::SetExchangeAccountInfo(record)) << "the block is made exclusively";
  bool ok = true;
  ReadAs(name, ok);
  EXPECT_FALSE(ok) << "a block others may read is not the agent's";
  // Neither the failed write nor the failed read may remove a block that belongs to someone else.
  EXPECT_TRUE(Exists(name));
  shm_unlink(("/" + name).c_str());
  // Puts back the name ReadAs and this test replaced, for code that runs later in the same
  // process.
  CExchangeAccountInfo::SetMappingName(own);
}

TEST(ExchangeAccount, TextFieldsKeepAtMost259UnitsAndNeverSplitACharacter) {
  // In the third case 258 units plus a surrogate pair make 260, one too many. The pair is dropped
  // whole, which leaves 258 rather than 259.
  struct Case {
    std::string in, kept;
  } cases[] = {
      {std::string(259, 'a'), std::string(259, 'a')},
      {std::string(300, 'a'), std::string(259, 'a')},
      {std::string(258, 'a') + "\xF0\x9F\x98\x80", std::string(258, 'a')},  // a pair needs two units
      {"日本語", "日本語"},
  };
  for (const auto& c : cases) {
    ExchangeAccountRecord record;
    // Without the pattern, a missing terminator could go unnoticed in memory that happened to be
    // zero.
    std::memset(&record, 0x5A, sizeof record);
    SetRecordText(record.nodeName, c.in);
    EXPECT_EQ(GetRecordText(record.nodeName), c.kept);
    EXPECT_EQ(record.nodeName[ExchangeAccountRecord::kTextUnits - 1], 0) << "the field ends with zeros";
  }
}

}  // namespace
