// The shell's drops turned into actions and run by a frame's action engine
// against real WebDAV servers (rclone and Apache mod_dav): local files into
// a node, one node's items onto another, items within a node, and staged
// local copies of a node's items; checked on the disks of both sides.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include "shell/storage/engine/CrvComnManager.h"
#include "shell/storage/nodes/NodeItemList.h"
#include "shell/storage/services/CrvFileSystemService.h"
#include "shell/ui/dnd/DragSource.h"
#include "shell/ui/dnd/DropEffects.h"
#include "shell/ui/dnd/DropRoutines.h"
#include "tests/integration/DavServers.h"
#include "tests/integration/StandInFrame.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using davtest::GiveToWwwData;

// Relative path -> "/" for a folder, else size and a checksum of the
// contents, below `root`.
std::map<std::string, std::string> Tree(const fs::path& root) {
  // Keys are relative to the root, so the trees of two different folders compare equal when their
  // contents match. The map is a plain snapshot: take it before a move, because the source is gone
  // afterwards.
  std::map<std::string, std::string> out;
  // A missing root gives the same empty map as an empty folder. A test that must tell the two
  // apart needs its own exists check.
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Folders get an entry too, so an empty folder lost on the way makes two maps differ.
    std::string value = "/";
    if (!e.is_directory()) {
      std::string data = testsupport::ReadFile(e.path());
      // std::hash promises equal results only within one run of a program. Both sides of a
      // comparison are computed in the same test, so never store these values or compare them with
      // ones from another run.
      value = std::to_string(data.size()) + ":" + std::to_string(std::hash<std::string>{}(data));
    }
    out[fs::relative(e.path(), root).string()] = value;
  }
  return out;
}

// Makes three folders, one of them empty, and five files, so Tree gives eight entries. The names
// hold a space, '+', '#', '%' and Japanese letters, which need care in a URL, and the sizes run
// from 0 to 1048576 bytes. Tests below count on these numbers: five streams when staging, two
// entries left beside a late file.
void WriteSampleTree(const fs::path& dir) {
  fs::create_directories(dir / "inner +#%" / "deep");
  fs::create_directories(dir / "empty");
  // Raised before each use, so the files get seeds 1 to 5.
  unsigned seed = 0;
  for (auto [name, size] : std::vector<std::pair<std::string, size_t>>{{"empty.txt", 0},
                                                                       {"block+1.bin", 20001},
                                                                       {"inner +#%/odd.bin", 45001},
                                                                       {"inner +#%/deep/big.bin", 1 << 20},
                                                                       {"inner +#%/deep/日本語.txt", 333}})
    testsupport::WriteFile(dir / name, testsupport::PatternBytes(size, ++seed));
}

// A frame that refreshes at once, and the view's side of the engine.
using View = shelltest::StandInFrame;

class ShellDrop : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip ends SetUp and the test body does not run, but gtest still calls TearDown. Stop is
    // then called on an engine that was never started.
    for (const char* program : {"apache2", "rclone", "htpasswd"})
      if (!testsupport::HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
    rclone_ = davtest::Start("rclone");
    apache_ = davtest::Start("apache");
    ASSERT_TRUE(rclone_->Ready() && apache_->Ready());
    CNodeItem r = rclone_->Node(), a = apache_->Node();
    // Both nodes go into nodes_ because the same list is later handed to DecodeTransferRecord and
    // to DropRoutines. The tests keep the returned pointers to choose a drop's target or a
    // record's source.
    rcloneNode_ = nodes_.addNode(1, r.address, r.nodeName, r.userName, r.password, "/", "rclone node", 6, 0, 0);
    apacheNode_ = nodes_.addNode(1, a.address, a.nodeName, a.userName, a.password, "/", "apache node", 6, 0, 0);
    ASSERT_TRUE(rcloneNode_ && apacheNode_);
    engine_.SetFileSystemService(&service_);
    engine_.Start();
    // The deleter does nothing because viewObject_ is a member of the fixture; a normal shared_ptr
    // would delete an object that was never allocated by itself.
    view_ = std::shared_ptr<View>(&viewObject_, [](View*) {});
    // The aliasing constructor shares ownership with view_ while pointing at the IComnFrameWindow
    // base, so no second owner with a real deleter comes into being.
    viewObject_.self = std::shared_ptr<IComnFrameWindow>(view_, static_cast<IComnFrameWindow*>(&viewObject_));
    queue_ = std::make_unique<EngineActionQueue>(engine_, &viewObject_, &viewObject_);
  }
  // viewObject_ is declared after engine_ and so destroyed before it. Stopping here ends the
  // engine while the view it reports to still exists.
  void TearDown() override { engine_.Stop(); }

  // The drop's batch has ended without an error.
  void RunDrop(const std::function<int(DropRoutines&)>& drop, int expected) {
    // The target is whatever viewObject_ holds, so a test sets node and folder before calling
    // RunDrop. A failed ASSERT leaves just this function, and the calling test goes on to its disk
    // checks.
    DropRoutines routines(viewObject_, *queue_, probe_, nodes_, sources_);
    ASSERT_EQ(drop(routines), expected);
    // Until the engine has run everything and the view is no longer busy.
    for (int i = 0; i < 6000 && (viewObject_.busy.load() || engine_.IsBusy()); ++i)
      std::this_thread::sleep_for(20ms);
    // The wait above gives up after 6000 rounds of 20 ms, two minutes, so a drop that hangs is
    // caught here.
    ASSERT_FALSE(engine_.IsBusy());
    EXPECT_EQ(viewObject_.errors.load(), 0);
    EXPECT_FALSE(viewObject_.busy.load());
  }

  // A record as the source view builds it from the real listing.
  TransferRecord RecordOf(const CNodeItem& node, const std::string& folder, std::vector<ViewItemData> rows,
                          std::shared_ptr<TransferView>& sourceView) {
    // Handed back through the reference so that the test owns the source view for as long as the
    // record is in use.
    sourceView = std::make_shared<TransferView>();
    sourceView->viewId = TransferSources::NextViewId();
    sourceView->frameId = 2;
    sourceView->frame = viewObject_.self;
    sources_.Set(sourceView);
    NodeRemoteLister lister;
    std::string error;
    auto record = CreateTransferRecord(node, folder, rows, 0, sourceView->viewId, lister, &error);
    // ASSERT macros need a void function, so failures here are EXPECTs, and value_or supplies an
    // empty record where reading an empty optional would be undefined.
    EXPECT_TRUE(record) << error;
    // Through the format, as another view reads it.
    auto back = DecodeTransferRecord(EncodeTransferRecord(record.value_or(TransferRecord{})), nodes_, &error);
    EXPECT_TRUE(back) << error;
    return back.value_or(TransferRecord{});
  }

  std::unique_ptr<davtest::DavServer> rclone_, apache_;
  CNodeItemList nodes_;
  CNodeItem* rcloneNode_ = nullptr;
  CNodeItem* apacheNode_ = nullptr;
  CCrvFileSystemService service_;
  CCrvComnManager engine_;
  View viewObject_;
  std::shared_ptr<View> view_;
  std::unique_ptr<EngineActionQueue> queue_;
  NodeExistenceProbe probe_;
  TransferSources sources_;
};

TEST_F(ShellDrop, DesktopFilesMovedIntoANodeArriveWholeAndLeaveTheDesktop) {
  testsupport::TempDir desk("corvane-desk");
  WriteSampleTree(desk.path() / "tree");
  testsupport::WriteFile(desk.path() / "single file.txt", "single");
  // Taken before the drop, as the move empties the desktop folder.
  const auto tree = Tree(desk.path() / "tree");
  fs::create_directories(rclone_->NodeDir() / "in");
  viewObject_.node = rcloneNode_;
  viewObject_.folder = "/in/";
  RunDrop([&](DropRoutines& r) {
    return r.Drop(LocalFiles{{(desk.path() / "tree").string(), (desk.path() / "single file.txt").string()}},
                  DROPEFFECT_MOVE, nullptr);
  }, DROPEFFECT_MOVE);
  EXPECT_EQ(Tree(rclone_->NodeDir() / "in" / "tree"), tree);
  EXPECT_EQ(testsupport::ReadFile(rclone_->NodeDir() / "in" / "single file.txt"), "single");
  // The moved folders must be gone as well as their files, including the one that was empty from
  // the start.
  EXPECT_TRUE(fs::is_empty(desk.path()));
}

TEST_F(ShellDrop, ANodesTreeMovedOntoAnotherNodeArrivesWholeAndOnlyThenLeavesTheSource) {
  WriteSampleTree(rclone_->NodeDir() / "src" / "tree");
  testsupport::WriteFile(rclone_->NodeDir() / "src" / "top.txt", "top");
  const auto tree = Tree(rclone_->NodeDir() / "src" / "tree");
  fs::create_directories(apache_->NodeDir() / "box" / "dst");
  // The folders were made by the test's own user, while Apache runs as www-data and must be able
  // to write into them.
  GiveToWwwData(apache_->NodeDir());
  std::shared_ptr<TransferView> source;
  TransferRecord record =
      RecordOf(*rcloneNode_, "/src/", {{ITEM_FOLDER, 0, "tree"}, {ITEM_FILE, 3, "top.txt"}}, source);
  viewObject_.node = apacheNode_;
  // The view shows /box/ and the row is "dst", so the items land in /box/dst/.
  viewObject_.folder = "/box/";
  // Dropped onto the folder row "dst".
  ViewItemData dst{ITEM_FOLDER, 0, "dst"};
  RunDrop([&](DropRoutines& r) { return r.Drop(record, DROPEFFECT_MOVE, &dst); }, DROPEFFECT_MOVE);
  EXPECT_EQ(Tree(apache_->NodeDir() / "box" / "dst" / "tree"), tree);
  EXPECT_EQ(testsupport::ReadFile(apache_->NodeDir() / "box" / "dst" / "top.txt"), "top");
  EXPECT_EQ(Tree(rclone_->NodeDir() / "src"), (std::map<std::string, std::string>{}));
  // The empty map above would also fit a removed "src". The moved items leave, but the folder that
  // held them stays.
  EXPECT_TRUE(fs::exists(rclone_->NodeDir() / "src"));
}

TEST_F(ShellDrop, AFileAddedBesideAMovedTreeKeepsItsFolderAtTheSource) {
  WriteSampleTree(apache_->NodeDir() / "src" / "tree");
  GiveToWwwData(apache_->NodeDir());
  std::shared_ptr<TransferView> source;
  TransferRecord record = RecordOf(*apacheNode_, "/src/", {{ITEM_FOLDER, 0, "tree"}}, source);
  // Written after the listing: the move does not know it and must not take it.
  testsupport::WriteFile(apache_->NodeDir() / "src" / "tree" / "inner +#%" / "late.txt", "late");
  // Once more, because the late file was written after the first handover.
  GiveToWwwData(apache_->NodeDir());
  fs::create_directories(rclone_->NodeDir() / "dst");
  viewObject_.node = rcloneNode_;
  viewObject_.folder = "/dst/";
  RunDrop([&](DropRoutines& r) { return r.Drop(record, DROPEFFECT_MOVE, nullptr); }, DROPEFFECT_MOVE);
  auto left = Tree(apache_->NodeDir() / "src" / "tree");
  // Of nine entries, the eight of the sample plus late.txt, two remain: "inner +#%" and the file
  // in it. The folders "empty" and "deep" and the five sample files have left.
  EXPECT_EQ(left.size(), 2u);
  EXPECT_EQ(left.count("inner +#%/late.txt"), 1u);
  EXPECT_TRUE(fs::exists(rclone_->NodeDir() / "dst" / "tree" / "inner +#%" / "deep" / "big.bin"));
}

TEST_F(ShellDrop, ItemsMovedWithinANodeLandInTheFolderRowAndRefusedOntoThemselves) {
  WriteSampleTree(apache_->NodeDir() / "work" / "tree");
  fs::create_directories(apache_->NodeDir() / "work" / "archive");
  GiveToWwwData(apache_->NodeDir());
  const auto tree = Tree(apache_->NodeDir() / "work" / "tree");
  std::shared_ptr<TransferView> source;
  TransferRecord record = RecordOf(*apacheNode_, "/work/", {{ITEM_FOLDER, 0, "tree"}}, source);
  viewObject_.node = apacheNode_;
  viewObject_.folder = "/work/";
  // RecordOf gave the source view frame 2, so this drop comes from another frame onto the same
  // node and folder.
  viewObject_.frameId = 3;
  // Onto itself: only the refreshes run.
  RunDrop([&](DropRoutines& r) { return r.DropFilesInnerCrv(record, *source, DROPEFFECT_MOVE, nullptr); }, 0);
  EXPECT_EQ(Tree(apache_->NodeDir() / "work" / "tree"), tree);
  ViewItemData archive{ITEM_FOLDER, 0, "archive"};
  // The same record can be used again because the refused drop moved nothing and its listing still
  // matches the disk.
  RunDrop([&](DropRoutines& r) { return r.Drop(record, DROPEFFECT_MOVE, &archive); }, DROPEFFECT_MOVE);
  EXPECT_EQ(Tree(apache_->NodeDir() / "work" / "archive" / "tree"), tree);
  EXPECT_FALSE(fs::exists(apache_->NodeDir() / "work" / "tree"));
}

TEST_F(ShellDrop, StagedCopiesOfANodesItemsArriveWholeThroughTheirOwnStreams) {
  WriteSampleTree(rclone_->NodeDir() / "src" / "tree");
  const auto tree = Tree(rclone_->NodeDir() / "src" / "tree");
  std::shared_ptr<TransferView> source;
  TransferRecord record = RecordOf(*rcloneNode_, "/src/", {{ITEM_FOLDER, 0, "tree"}}, source);
  testsupport::TempDir stage("corvane-staged");
  int streams = 0;
  StageOutcome out = StageRecord(record, *rcloneNode_, stage.path(), [&](const CNodeItem& node, const std::string& p) {
    ++streams;
    return std::make_unique<EngineFileStream>(engine_, node, p);
  });
  EXPECT_TRUE(out.complete);
  // One stream for each of the five files, the empty one included, and none for folders.
  EXPECT_EQ(streams, 5);
  // Names the top item alone, not the files below it.
  EXPECT_EQ(out.delivered, std::vector<std::string>{(stage.path() / "tree").string()});
  EXPECT_EQ(Tree(stage.path() / "tree"), tree);
  // A copy out of the program never removes the source.
  EXPECT_EQ(Tree(rclone_->NodeDir() / "src" / "tree"), tree);
}

TEST_F(ShellDrop, OnlyA404CountsAsAbsent) {
  testsupport::WriteFile(apache_->NodeDir() / "here.txt", "x");
  fs::create_directories(apache_->NodeDir() / "dir");
  GiveToWwwData(apache_->NodeDir());
  for (davtest::DavServer* server : {static_cast<davtest::DavServer*>(apache_.get()), rclone_.get()}) {
    CNodeItem node = server->Node();
    // Apache's files were written and handed over before the loop; rclone's folder gets the same
    // pair here, so both servers answer the same questions.
    if (server == rclone_.get()) {
      testsupport::WriteFile(server->NodeDir() / "here.txt", "x");
      fs::create_directories(server->NodeDir() / "dir");
    }
    EXPECT_EQ(probe_.Check(node, "/here.txt"), Existence::kExists) << server->Name();
    EXPECT_EQ(probe_.Check(node, "/dir/"), Existence::kExists) << server->Name();
    EXPECT_EQ(probe_.Check(node, "/missing.txt"), Existence::kAbsent) << server->Name();
    EXPECT_EQ(probe_.Check(node, "/missing/"), Existence::kAbsent) << server->Name();
    // A refused login says nothing about the file.
    EXPECT_EQ(probe_.Check(server->Node("wrong"), "/missing.txt"), Existence::kUnknown) << server->Name();
  }
}

}  // namespace
