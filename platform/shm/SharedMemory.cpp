/*
 * Creates, opens and maps POSIX shared memory blocks and releases them again. Create and Open both
 * turn the name into a path, get a descriptor, check or prepare the block and map it; the object
 * then owns descriptor and mapping until Close. Destroying an object leaves the name in place, so
 * a block stays openable until Unlink is called.
 */
#include "platform/shm/SharedMemory.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

std::optional<std::string> SharedMemoryPath(std::string_view name) {
  // The leading "/" takes one of the NAME_MAX characters.
  if (name.empty() || name.size() > NAME_MAX - 1) return std::nullopt;
  // A zero byte would end the C string early: "a\0b" would reach the block "/a".
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name == "." || name == "..") return std::nullopt;
  return "/" + std::string(name);
}

namespace {

void* Map(int fd, size_t size, bool writable) {
  void* p = mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
  // MAP_FAILED is not null, so it is turned into the one value the callers test for.
  return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

std::optional<SharedMemory> SharedMemory::Create(std::string_view name, size_t size) {
  auto path = SharedMemoryPath(name);
  if (!path || size == 0) return std::nullopt;
  int fd = shm_open(path->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return std::nullopt;
  // The umask can only take bits away; set the mode once more to be sure of it.
  void* data = nullptr;
  if (fchmod(fd, S_IRUSR | S_IWUSR) == 0 && ftruncate(fd, static_cast<off_t>(size)) == 0)
    data = Map(fd, size, true);
  if (!data) {
    close(fd);
    // This call made the name, so it removes it; left behind, it would make every later Create of
    // that name fail.
    shm_unlink(path->c_str());
    return std::nullopt;
  }
  return SharedMemory(fd, data, size);
}

std::optional<SharedMemory> SharedMemory::Open(std::string_view name, size_t size, bool writable) {
  auto path = SharedMemoryPath(name);
  if (!path || size == 0) return std::nullopt;
  int fd = shm_open(path->c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  void* data = nullptr;
  // The checks look at the open descriptor, not the name, so the block checked is the block
  // mapped. The size matters because touching pages past the end of the block raises SIGBUS.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0 &&
      st.st_size >= static_cast<off_t>(size))
    data = Map(fd, size, writable);
  if (!data) {
    close(fd);
    return std::nullopt;
  }
  return SharedMemory(fd, data, size);
}

bool SharedMemory::Unlink(std::string_view name) {
  auto path = SharedMemoryPath(name);
  return path && shm_unlink(path->c_str()) == 0;
}

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
  // Without this test a self-move would close the block it is meant to keep.
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

SharedMemory::~SharedMemory() { Close(); }

void SharedMemory::Close() {
  if (data_) munmap(data_, size_);
  if (fd_ >= 0) close(fd_);
  // Resetting the fields makes a second Close harmless.
  fd_ = -1;
  data_ = nullptr;
  size_ = 0;
}

}  // namespace platform
