/*
 * Drives a FolderNavigator with a lister that only records requests, so each test decides when and
 * in which order the answers come. A request that starts appears in lister.calls with its ticket,
 * and Answer hands that ticket back through OnListed with a status and entries. The tests pin down
 * that a navigation during a listing waits for it, that an answer counts only while its ticket is
 * the running one, and that a failed answer leaves rows and path as they were. BusyCount is tested
 * apart from this.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/storage/backend/CrvFile.h"
#include "shell/ui/browse/FolderNavigator.h"

namespace {

// Holds the listings it was asked for; the test answers them in any order.
struct ScriptedLister : IFolderLister {
  struct Call {
    uint64_t ticket;
    std::string path;
  };
  std::vector<Call> calls;
  void StartListing(uint64_t ticket, const std::string& path) override { calls.push_back({ticket, path}); }
};

struct Listing {
  std::vector<std::unique_ptr<CCrvFile>> owned;
  Listing(std::initializer_list<std::pair<const char*, int>> entries) {
    for (auto [href, folder] : entries) owned.push_back(std::make_unique<CCrvFile>(href, folder, "", "", 10));
  }
  std::vector<const CCrvFile*> View() const {
    std::vector<const CCrvFile*> v;
    for (const auto& f : owned) v.push_back(f.get());
    return v;
  }
};

class Navigation : public ::testing::Test {
 protected:
  Navigation() : nav(lister) {
    nav.SetNode(9, "");
    nav.SetOnDone([this](const NavigationOutcome& o) { outcomes.push_back(o); });
  }
  // The argument call is an index into lister.calls, not a ticket. at() throws when that request
  // was never made, so a missing request cannot turn into a read past the end.
  void Answer(size_t call, int status, const Listing& listing) {
    nav.OnListed(lister.calls.at(call).ticket, status, listing.View());
  }
  // Declared before nav, which takes it in its constructor: members are built in this order.
  ScriptedLister lister;
  FolderNavigator nav;
  std::vector<NavigationOutcome> outcomes;
};

const Listing kRoot{{"/", 1}, {"/docs/", 1}, {"/a.txt", 0}};
const Listing kDocs{{"/docs/", 1}, {"/docs/b.txt", 0}};
const Listing kPics{{"/pics/", 1}, {"/pics/p.png", 0}, {"/pics/q.png", 0}};

TEST_F(Navigation, WalksIntoAFolderAndBack) {
  ASSERT_EQ(nav.Navigate("/"), FolderNavigator::Start::kStarted);
  Answer(0, 200, kRoot);
  ASSERT_EQ(nav.Rows().size(), 3u);
  ASSERT_EQ(nav.Rows()[1].leaf, "docs");
  // The refusal makes no request, so the folder opened next is calls[1].
  EXPECT_EQ(nav.OpenRow(2), FolderNavigator::Start::kRefused);  // a file
  ASSERT_EQ(nav.OpenRow(1), FolderNavigator::Start::kStarted);
  EXPECT_EQ(lister.calls[1].path, "/docs/");
  Answer(1, 200, kDocs);
  EXPECT_EQ(nav.CurrentPath(), "/docs/");
  ASSERT_EQ(nav.Rows()[0].kind, ITEM_PARENT);
  ASSERT_EQ(nav.OpenRow(0), FolderNavigator::Start::kStarted);
  EXPECT_EQ(lister.calls[2].path, "/");
}

TEST_F(Navigation, ARefreshDuringAListingListsItsFolderAgain) {
  nav.Navigate("/");
  Answer(0, 200, kRoot);
  nav.Navigate("/docs/");
  EXPECT_EQ(nav.Refresh(), FolderNavigator::Start::kDeferred);
  // This answer also starts the deferred refresh, before Answer returns. It goes to "/docs/", the
  // folder being listed when Refresh was called, and not to "/", whose rows were still shown then.
  Answer(1, 200, kDocs);
  ASSERT_EQ(lister.calls.size(), 3u);
  EXPECT_EQ(lister.calls[2].path, "/docs/");
}

TEST_F(Navigation, AFailedListingKeepsRowsAndPath) {
  nav.Navigate("/");
  Answer(0, 200, kRoot);
  nav.Navigate("/gone/");
  Answer(1, 404, Listing{});
  EXPECT_EQ(nav.CurrentPath(), "/");
  EXPECT_EQ(nav.Rows().size(), 3u);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[1].status, 404);
  // The path that failed is known only from the outcome; CurrentPath still names the last folder
  // listed with success.
  EXPECT_EQ(outcomes[1].path, "/gone/");
}

TEST_F(Navigation, ANavigationDuringAListingWaitsAndNeverMerges) {
  nav.Navigate("/docs/");
  // Two more while the first runs: only the latest is started, afterwards.
  EXPECT_EQ(nav.Navigate("/other/"), FolderNavigator::Start::kDeferred);
  EXPECT_EQ(nav.Navigate("/pics/"), FolderNavigator::Start::kDeferred);
  // The refresh leaves "/pics/" waiting and does not put back "/docs/", the folder whose listing
  // is running.
  EXPECT_EQ(nav.Refresh(), FolderNavigator::Start::kDeferred);  // of the deferred folder
  EXPECT_EQ(nav.DeferredPath(), "/pics/");
  ASSERT_EQ(lister.calls.size(), 1u);
  // A stale answer with a ticket that is not running is dropped.
  nav.OnListed(lister.calls[0].ticket + 7, 200, kRoot.View());
  EXPECT_FALSE(nav.HasListing());
  // Ends the running listing and, within the same call, starts the one that waits. "/other/" was
  // replaced while waiting and never reaches the lister.
  Answer(0, 200, kDocs);
  EXPECT_EQ(nav.CurrentPath(), "/docs/");
  EXPECT_EQ(nav.Rows().size(), 2u);
  ASSERT_EQ(lister.calls.size(), 2u);
  EXPECT_EQ(lister.calls[1].path, "/pics/");
  // The first ticket answering again must not add its rows to the new ones.
  Answer(0, 200, kDocs);
  Answer(1, 200, kPics);
  EXPECT_EQ(nav.CurrentPath(), "/pics/");
  ASSERT_EQ(nav.Rows().size(), 3u);
  EXPECT_EQ(nav.Rows()[1].leaf, "p.png");
  EXPECT_FALSE(nav.IsListing());
  // Four answers but two outcomes: the one with the unknown ticket and the repeated one are
  // dropped without a report.
  EXPECT_EQ(outcomes.size(), 2u);
}

TEST_F(Navigation, AnotherNodeDropsTheListingOfTheNodeBefore) {
  nav.Navigate("/docs/");
  // Another node while the first node's listing runs: that answer, built
  // for the node before, must not become the new node's rows.
  nav.SetNode(9, "");
  // SetNode got the same values as in the fixture and still ended the listing, so it is the ticket
  // and not the node that tells the late answer apart.
  EXPECT_FALSE(nav.IsListing());
  ASSERT_EQ(nav.Navigate("/pics/"), FolderNavigator::Start::kStarted);
  Answer(0, 200, kDocs);
  EXPECT_FALSE(nav.HasListing());
  Answer(1, 200, kPics);
  EXPECT_EQ(nav.CurrentPath(), "/pics/");
  EXPECT_EQ(nav.Rows().size(), 3u);
  EXPECT_EQ(outcomes.size(), 1u);
}

TEST_F(Navigation, HostileAndTooDeepPathsAreRefused) {
  for (const char* path : {"docs", "/a/../b/", "/./", "/a//b/", "/.."})
    EXPECT_EQ(nav.Navigate(path), FolderNavigator::Start::kRefused) << path;
  std::string deep;
  // Builds a path of exactly kMaxFolderDepth names, the deepest one accepted; one more "/d" is
  // refused.
  for (int i = 0; i < kMaxFolderDepth; ++i) deep += "/d";
  EXPECT_EQ(nav.Navigate(deep), FolderNavigator::Start::kStarted);
  // Ends the listing first, so the next Navigate is judged with nothing running.
  Answer(0, 200, Listing{});
  EXPECT_EQ(nav.Navigate(deep + "/d"), FolderNavigator::Start::kRefused);
  EXPECT_EQ(lister.calls.size(), 1u);
}

TEST(BusyCount, CountsOverlappingOperations) {
  BusyCount busy;
  busy.Enter();
  busy.Enter();
  busy.Leave();
  EXPECT_TRUE(busy.IsBusy());
  busy.Leave();
  busy.Leave();  // an extra end never goes below idle
  EXPECT_FALSE(busy.IsBusy());
  // Had the extra Leave taken the count to -1, this Enter would only bring it back to 0 and IsBusy
  // would stay false.
  busy.Enter();
  EXPECT_TRUE(busy.IsBusy());
}

}  // namespace
