// The shell view's folder navigation against real WebDAV servers: listings
// run as actions of the frame's engine and their answers come back to the
// calling thread (standing in for the user-interface thread) through a queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>

#include "shell/storage/engine/CrvComnManager.h"
#include "shell/storage/services/CrvFileSystemService.h"
#include "shell/ui/browse/EngineFolderLister.h"
#include "tests/integration/DavServers.h"

using namespace std::chrono_literals;

namespace {

// Runs folder navigation against a live server in a typed fixture, with a task queue as the only
// way back from the engine. A test asks the navigator to move, the lister hands the listing to the
// engine, and the answer is posted to the queue. Settled() then runs the posted tasks on the
// test's own thread until no listing is pending, so rows, path and outcomes are read only after it
// returns.
class UiQueue {
 public:
  void Post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    wake_.notify_all();
  }
  // Runs posted tasks until `done` holds or 30 s passed.
  bool RunUntil(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      std::unique_lock lock(mutex_);
      // The deadline is set once for the whole call, so a stream of tasks does not extend the
      // waiting. A task already queued when it passes is still run.
      if (!wake_.wait_until(lock, until, [&] { return !tasks_.empty(); })) return false;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // The task runs unlocked because it may call Post, which takes the same non-recursive mutex.
      lock.unlock();
      task();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
};

template <typename Server>
class ShellListing : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip leaves SetUp here, yet TearDown still runs, so Stop() is then called on an engine
    // that was never started.
    if (!server_.Ready()) GTEST_SKIP() << "server did not start";
    auto dir = server_.NodeDir();
    std::filesystem::create_directories(dir / "MyStorage" / "photos 2026");
    // This folder and boot.img exist to be left out of the root listing.
    std::filesystem::create_directories(dir / "system");
    testsupport::WriteFile(dir / "MyStorage" / "notes.txt", std::string(1500, 'x'));
    // The space and the # must be escaped in a URL; a bare # would start a fragment and cut the
    // name short.
    testsupport::WriteFile(dir / "MyStorage" / "photos 2026" / "a#1.jpg", "jpg");
    testsupport::WriteFile(dir / "boot.img", "b");
    engine_.SetFileSystemService(&service_);
    ASSERT_TRUE(engine_.Start());
    CNodeItem node = server_.Node();
    lister_.SetNode(node);
    lister_.SetNavigator(&nav_);
    nav_.SetNode(NodeNumber(node.nodeKind), node.nodeName);
    nav_.SetOnDone([this](const NavigationOutcome& o) { outcomes_.push_back(o); });
  }
  void TearDown() override { engine_.Stop(); }

  bool Settled() { return ui_.RunUntil([this] { return !nav_.IsListing(); }); }
  std::vector<std::string> Leaves() const {
    std::vector<std::string> out;
    for (const ListingRow& row : nav_.Rows()) out.push_back((row.kind == ITEM_FOLDER ? "d:" : "") + row.leaf);
    return out;
  }

  Server server_;
  CCrvFileSystemService service_;
  CCrvComnManager engine_;
  UiQueue ui_;
  // Members are built in this order and destroyed in reverse: the lister needs the engine and the
  // queue, and the navigator needs the lister.
  EngineFolderLister lister_{engine_, [this](std::function<void()> task) { ui_.Post(std::move(task)); }};
  FolderNavigator nav_{lister_};
  std::vector<NavigationOutcome> outcomes_;
};

using Servers = ::testing::Types<davtest::RcloneDav, davtest::ApacheDav>;
TYPED_TEST_SUITE(ShellListing, Servers);

TYPED_TEST(ShellListing, ListsTheRootWalksIntoFoldersAndBack) {
  setenv("LC_ALL", "C", 1);
  ASSERT_EQ(this->nav_.Navigate("/"), FolderNavigator::Start::kStarted);
  ASSERT_TRUE(this->Settled());
  ASSERT_EQ(this->outcomes_.back().status, 200);
  // A device node's root shows only its storage folders.
  EXPECT_EQ(this->Leaves(), (std::vector<std::string>{"..", "d:MyStorage"}));

  // Row 0 is "..", so row 1 is MyStorage.
  ASSERT_EQ(this->nav_.OpenRow(1), FolderNavigator::Start::kStarted);
  // A refresh asked for while the listing runs waits for it.
  EXPECT_EQ(this->nav_.Refresh(), FolderNavigator::Start::kDeferred);
  ASSERT_TRUE(this->Settled());
  EXPECT_EQ(this->nav_.CurrentPath(), "/MyStorage/");
  auto leaves = this->Leaves();
  std::sort(leaves.begin(), leaves.end());
  EXPECT_EQ(leaves, (std::vector<std::string>{"..", "d:photos 2026", "notes.txt"}));
  EXPECT_EQ(TotalFileSize(this->nav_.Rows()), 1500u);
  // One outcome each for the root, the folder and the deferred refresh, so Settled() waited for
  // the refresh too.
  EXPECT_EQ(this->outcomes_.size(), 3u);

  // Servers may order entries differently, so the row is looked up by name.
  size_t photos = 0;
  for (size_t i = 0; i < this->nav_.Rows().size(); ++i)
    if (this->nav_.Rows()[i].leaf == "photos 2026") photos = i;
  ASSERT_EQ(this->nav_.OpenRow(photos), FolderNavigator::Start::kStarted);
  ASSERT_TRUE(this->Settled());
  EXPECT_EQ(this->nav_.CurrentPath(), "/MyStorage/photos 2026/");
  EXPECT_EQ(this->Leaves(), (std::vector<std::string>{"..", "a#1.jpg"}));

  ASSERT_EQ(this->nav_.Up(), FolderNavigator::Start::kStarted);
  ASSERT_TRUE(this->Settled());
  EXPECT_EQ(this->nav_.CurrentPath(), "/MyStorage/");
}

TYPED_TEST(ShellListing, AMissingFolderFailsAndKeepsTheRows) {
  this->nav_.Navigate("/MyStorage/");
  ASSERT_TRUE(this->Settled());
  size_t rows = this->nav_.Rows().size();
  this->nav_.Navigate("/MyStorage/gone/");
  ASSERT_TRUE(this->Settled());
  // A failed listing also reports an outcome and ends the listing, which is why Settled() holds
  // here.
  EXPECT_EQ(this->outcomes_.back().status, 404);
  EXPECT_EQ(this->nav_.CurrentPath(), "/MyStorage/");
  EXPECT_EQ(this->nav_.Rows().size(), rows);
}

}  // namespace
