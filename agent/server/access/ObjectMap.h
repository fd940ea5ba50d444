// A map from text key to an owned object, with the path of the file it is kept
// in. Removing an entry, RemoveAll and destruction destroy the objects.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

template <typename T>
class ObjectMap {
 public:
  using Entries = std::map<std::string, std::unique_ptr<T>>;

  T* Lookup(const std::string& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second.get();
  }
  // Stores the object unless the key is taken; false (the object destroyed) then.
  bool Insert(const std::string& key, std::unique_ptr<T> object) {
    return entries_.try_emplace(key, std::move(object)).second;
  }
  // Stores the object, destroying any object that the key held.
  void Set(const std::string& key, std::unique_ptr<T> object) { entries_[key] = std::move(object); }
  void Remove(const std::string& key) { entries_.erase(key); }
  void RemoveAll() { entries_.clear(); }
  size_t Size() const { return entries_.size(); }
  bool Empty() const { return entries_.empty(); }

  Entries& entries() { return entries_; }
  const Entries& entries() const { return entries_; }

  std::filesystem::path path;

 private:
  Entries entries_;
};
