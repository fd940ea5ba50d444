/*
 * Checks name rules, exclusive creation, file mode and refusal of blocks open to others, using
 * real shared memory. Each test that makes a block unlinks it at its end, because such blocks
 * outlive the process.
 */
#include "platform/shm/SharedMemory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// The process id keeps test runs that go on at the same time from taking each other's names.
std::string UniqueName(const char* tag) { return std::string("corvane-shm-test-") + tag + "-" + std::to_string(getpid()); }

// Sets the umask for one scope and puts the former one back. The umask belongs to the whole
// process, so other threads see the change too.
struct Umask {
  explicit Umask(mode_t m) : old(umask(m)) {}
  ~Umask() { umask(old); }
  mode_t old;
};

TEST(SharedMemory, NamesThatCannotBeAShmNameAreRefused) {
  // The length 6 keeps the zero byte inside the last string; without it the string would end at
  // "nul", a valid name.
  for (std::string bad : {std::string(), std::string("a/b"), std::string("/lead"), std::string(".."),
                          std::string(300, 'x'), std::string("nul\0in", 6)}) {
    EXPECT_FALSE(platform::SharedMemoryPath(bad)) << bad;
    EXPECT_FALSE(platform::SharedMemory::Create(bad, 16)) << bad;
  }
  EXPECT_EQ(platform::SharedMemoryPath("CExchangeAccountInfo_MMF_42"), "/CExchangeAccountInfo_MMF_42");
}

TEST(SharedMemory, CreateIsExclusiveOwnerOnlyAndShared) {
  Umask open(0);  // a permissive umask must not widen the mode
  const std::string name = UniqueName("create");
  auto block = platform::SharedMemory::Create(name, 64);
  ASSERT_TRUE(block);
  EXPECT_FALSE(platform::SharedMemory::Create(name, 64)) << "a taken name is never taken over";

  struct stat st {};
  // On Linux the blocks appear as files under /dev/shm, which gives a view of the mode independent
  // of the class.
  ASSERT_EQ(stat(("/dev/shm/" + name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 64);

  std::memcpy(block->data(), "hello", 5);
  auto reader = platform::SharedMemory::Open(name, 64, false);
  ASSERT_TRUE(reader);
  EXPECT_EQ(std::memcmp(reader->data(), "hello", 5), 0);
  EXPECT_FALSE(platform::SharedMemory::Open(name, 65, false)) << "larger than the block";

  // Both mappings are still alive here; only the name goes, so opening and unlinking it again must
  // fail.
  EXPECT_TRUE(platform::SharedMemory::Unlink(name));
  EXPECT_FALSE(platform::SharedMemory::Open(name, 64, false));
  EXPECT_FALSE(platform::SharedMemory::Unlink(name));
}

TEST(SharedMemory, OpenRefusesABlockOthersMayRead) {
  // With a umask of 077 the mode 0644 would shrink to 0600 and Open would rightly accept the
  // block.
  Umask open(0);
  const std::string name = UniqueName("wide");
  int fd = shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 64), 0);
  close(fd);
  EXPECT_FALSE(platform::SharedMemory::Open(name, 64, false));
  shm_unlink(("/" + name).c_str());
}

}  // namespace
