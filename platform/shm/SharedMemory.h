// Named shared memory between processes of one user, over POSIX shm. A block
// is created exclusively (never taken over from whoever made the name first),
// readable and writable by its owner only, and opened only when it belongs to
// the opening user and nobody else may read it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// "/" + name, or nullopt when the name cannot be a shm name of its own: empty,
// holding "/" or a zero byte, or longer than the system allows.
std::optional<std::string> SharedMemoryPath(std::string_view name);

class SharedMemory {
 public:
  // A new block of `size` zero bytes, mode 0600 whatever the umask; nullopt
  // when the name is taken or invalid, or the block cannot be made.
  static std::optional<SharedMemory> Create(std::string_view name, size_t size);
  // An existing block of at least `size` bytes, mapped for `size` bytes.
  // Refused (nullopt) when it is missing, smaller, owned by another user or
  // open to group or others.
  static std::optional<SharedMemory> Open(std::string_view name, size_t size, bool writable);
  // Removes the name; the memory lives on while someone holds it open.
  static bool Unlink(std::string_view name);

  SharedMemory(SharedMemory&& other) noexcept;
  SharedMemory& operator=(SharedMemory&& other) noexcept;
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  ~SharedMemory();

  void* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  SharedMemory(int fd, void* data, size_t size) : fd_(fd), data_(data), size_(size) {}
  void Close();

  int fd_ = -1;
  void* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace platform
