// The listed entries' array and the hold a listing takes on it.
#include <gtest/gtest.h>

#include <memory>

#include "shell/storage/backend/CrvFile.h"

namespace {

// The using line makes BeginListing callable from the test body. AddFile gives the other fields
// fixed values, as only the href matters here.
struct Provider : CCrvFileProvider {
  using CCrvFileProvider::BeginListing;
  void AddFile(const char* href) { Add(std::make_unique<CCrvFile>(href, 0, "", "", 1)); }
};

TEST(FileProvider, OneListingAtATimeAndEachStartsFromAnEmptyArray) {
  Provider p;
  p.AddFile("/old.txt");
  {
    // The hold lasts until this block closes, which is what lets the later listing in.
    auto first = p.BeginListing();
    ASSERT_TRUE(first);
    EXPECT_EQ(p.GetFileCount(), 0u) << "a listing starts empty";
    p.AddFile("/a%20b.txt");
    EXPECT_FALSE(p.BeginListing()) << "a second listing while the first runs";
    EXPECT_FALSE(p.BeginListing()) << "a refused listing's end frees nothing";
    ASSERT_EQ(p.GetFileCount(), 1u) << "a refused listing leaves the array alone";
    // The entry's name is its href decoded.
    EXPECT_EQ(p.GetFirstFile()->name, "/a b.txt");
  }
  auto again = p.BeginListing();
  EXPECT_TRUE(again) << "the hold ended with its listing";
  EXPECT_EQ(p.GetFirstFile(), nullptr);
}

}  // namespace
