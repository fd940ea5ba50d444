// The shell view's item commands against real servers (Apache mod_dav,
// rclone and the project's own agent): the batches of New Folder, Rename
// and Delete, Copy and Paste within a node, and a file opened for editing
// whose stand-in editor (the desktop's handler for text files in a private
// XDG environment) changes it, uploaded back after the question; each
// checked on the server's disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/storage/engine/CrvComnActionFileSystem.h"
#include "shell/storage/engine/CrvComnManager.h"
#include "shell/storage/engine/CrvFileMonitorManager.h"
#include "shell/storage/nodes/NodeItemList.h"
#include "shell/storage/services/CrvFileSystemService.h"
#include "shell/ui/browse/ItemBatches.h"
#include "shell/ui/desktop/DesktopOpener.h"
#include "shell/ui/desktop/EditedFiles.h"
#include "shell/ui/dnd/DragSource.h"
#include "shell/ui/dnd/DropEffects.h"
#include "shell/ui/dnd/DropRoutines.h"
#include "tests/integration/DavServers.h"
#include "tests/integration/StandInFrame.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct LocalAgent : davtest::AgentDav {
  LocalAgent() : AgentDav(false) {}
};

// The frame and view as the engine and the paste see them; every batch
// ends with the frame's refresh. It answers No to an overwrite.
using Frame = shelltest::StandInFrame;

template <typename Server>
class ShellItemCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.Ready()) GTEST_SKIP() << "server did not start";
    CNodeItem n = server_.Node();
    node_ = nodes_.addNode(1, n.address, n.nodeName, n.userName, n.password, "/", "the node", 6, 0, 0);
    ASSERT_NE(node_, nullptr);
    frame_.node = node_;
    frame_.answer = OverwriteAnswer::kNo;
    frameHandle_ = std::shared_ptr<Frame>(&frame_, [](Frame*) {});
    frame_.self = std::shared_ptr<IComnFrameWindow>(frameHandle_, static_cast<IComnFrameWindow*>(&frame_));
    engine_.SetFileSystemService(&service_);
    engine_.SetMonitorManager(&monitors_);
    engine_.SetComnActionCallback(&frame_);
    engine_.SetAsyncOperationCallback(&frame_);
    ASSERT_TRUE(engine_.Start());
  }
  void TearDown() override {
    engine_.Stop();
    monitors_.Stop();
  }
  fs::path Disk() const { return server_.NodeDir(); }
  // Apache serves as www-data.
  void Served() {
    if (std::string(server_.Name()) == "apache") davtest::GiveToWwwData(Disk());
  }
  // Queues the batch with its final refresh and waits for both.
  void Run(ActionBatch batch) {
    const int refreshes = frame_.refreshes.load();
    for (QueuedAction& queued : batch) ASSERT_TRUE(engine_.RegisterAction(queued.action.release()));
    ASSERT_TRUE(engine_.RegisterAction(new CCrvComnActionRefresh(&frame_)));
    WaitForRefresh(refreshes);
  }
  void WaitForRefresh(int before) {
    for (int i = 0; i < 3000 && (frame_.refreshes.load() == before || engine_.IsBusy()); ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_GT(frame_.refreshes.load(), before);
  }

  Server server_;
  CNodeItemList nodes_;
  CNodeItem* node_ = nullptr;
  Frame frame_;
  std::shared_ptr<Frame> frameHandle_;
  CCrvFileSystemService service_;
  CCrvFileMonitorManager monitors_;
  CCrvComnManager engine_;
};

using Servers = ::testing::Types<davtest::ApacheDav, davtest::RcloneDav, LocalAgent>;
TYPED_TEST_SUITE(ShellItemCommands, Servers);

TYPED_TEST(ShellItemCommands, NewFolderRenameDeleteAndPasteLandOnTheDisk) {
  const fs::path disk = this->Disk();
  fs::create_directories(disk / "work" / "docs" / "inner");
  testsupport::WriteFile(disk / "work" / "docs" / "inner" / "a.txt", "inner text");
  testsupport::WriteFile(disk / "work" / "notes.txt", "notes");
  testsupport::WriteFile(disk / "work" / "old.txt", "old");
  this->Served();
  const CNodeItem& node = *this->node_;
  this->frame_.folder = "/work/";

  this->Run(NewFolderBatch(node, "/work/", "New Folder (2)"));
  EXPECT_TRUE(fs::is_directory(disk / "work" / "New Folder (2)"));

  // A folder and a file renamed; the folder keeps what it holds.
  this->Run(RenameBatch(node, "/work/", {ITEM_FOLDER, 0, "docs"}, "papers"));
  this->Run(RenameBatch(node, "/work/", {ITEM_FILE, 5, "notes.txt"}, "notes 2026.txt"));
  EXPECT_FALSE(fs::exists(disk / "work" / "docs"));
  EXPECT_EQ(testsupport::ReadFile(disk / "work" / "papers" / "inner" / "a.txt"), "inner text");
  EXPECT_EQ(testsupport::ReadFile(disk / "work" / "notes 2026.txt"), "notes");

  // Copy and Paste of the folder into a subfolder of the same node.
  std::shared_ptr<TransferView> source = std::make_shared<TransferView>();
  source->viewId = TransferSources::NextViewId();
  source->frameId = 1;
  source->nodeTitle = node.title;
  source->frame = this->frame_.self;
  TransferSources sources;
  sources.Set(source);
  NodeRemoteLister lister;
  std::string error;
  auto record = CreateTransferRecord(node, "/work/", {{ITEM_FOLDER, 0, "papers"}}, 0, source->viewId, lister, &error);
  ASSERT_TRUE(record) << error;
  this->frame_.folder = "/work/New Folder (2)/";
  EngineActionQueue queue(this->engine_, &this->frame_, &this->frame_);
  NodeExistenceProbe probe;
  DropRoutines routines(this->frame_, queue, probe, this->nodes_, sources);
  const int refreshes = this->frame_.refreshes.load();
  EXPECT_EQ(routines.Paste(DropData(*record), false), DROPEFFECT_COPY);
  this->WaitForRefresh(refreshes);
  EXPECT_EQ(testsupport::ReadFile(disk / "work" / "New Folder (2)" / "papers" / "inner" / "a.txt"), "inner text");
  EXPECT_TRUE(fs::exists(disk / "work" / "papers" / "inner" / "a.txt")) << "a copy leaves the source";

  // Delete: the rows chosen, never the folder itself through the parent
  // row or an empty name.
  this->frame_.folder = "/work/";
  this->Run(DeleteBatch(node, "/work/",
                        {{ITEM_PARENT, 0, ".."}, {ITEM_FILE, 0, ""}, {ITEM_FOLDER, 0, "papers"}, {ITEM_FILE, 3, "old.txt"}}));
  EXPECT_FALSE(fs::exists(disk / "work" / "papers"));
  EXPECT_FALSE(fs::exists(disk / "work" / "old.txt"));
  EXPECT_TRUE(fs::exists(disk / "work" / "notes 2026.txt"));
  EXPECT_TRUE(fs::exists(disk / "work" / "New Folder (2)" / "papers"));
  EXPECT_EQ(this->frame_.errors.load(), 0);
}

// A private XDG environment whose handler of text files is a stand-in
// editor: it appends a line naming the file's folder to the file and ends.
void UseStandInEditor(const fs::path& dir) {
  testsupport::UsePrivateDesktop(dir,
                                 "#!/bin/sh\nsleep 0.3\nprintf 'edited in %s\\n' \"$(basename \"$(dirname \"$1\")\")\" >> "
                                 "\"$1\"\n",
                                 "text/plain");
}

// The monitors whose editor ended with the copy changed.
class EditsSeen : public IMonitorManagerFileStatusCallback {
 public:
  void OnFileStatusUnknown(CCrvFileMonitor*) override {}
  void OnFileOpenUnchanged(CCrvFileMonitor*) override {}
  void OnFileOpenModified(CCrvFileMonitor*) override {}
  void OnFileClosedUnchanged(CCrvFileMonitor* monitor) override { monitor->MarkFinished(); }
  void OnFileClosedModified(CCrvFileMonitor* monitor) override {
    std::lock_guard lock(mutex);
    modified.push_back(monitor);
  }
  std::vector<CCrvFileMonitor*> Take(size_t count) {
    for (int i = 0; i < 3000; ++i) {
      {
        std::lock_guard lock(mutex);
        if (modified.size() >= count) return modified;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(mutex);
    return modified;
  }
  std::mutex mutex;
  std::vector<CCrvFileMonitor*> modified;
};

using EditServers = ::testing::Types<davtest::RcloneDav, davtest::ApacheDav>;
template <typename Server>
class ShellEditUpload : public ShellItemCommands<Server> {};
TYPED_TEST_SUITE(ShellEditUpload, EditServers);

TYPED_TEST(ShellEditUpload, TwoSameNamedFilesAreEditedInTheirOwnCopiesAndUploadedBack) {
  testsupport::TempDir desktop("corvane-editor");
  UseStandInEditor(desktop.path());
  SetDownloadedFileOpener([](const std::string& path, pid_t* process) {
    std::string error;
    bool opened = OpenWithDesktopHandler(path, process, &error);
    EXPECT_TRUE(opened) << error;
    return opened;
  });
  EditsSeen edits;
  this->monitors_.SetCallback(&edits);
  this->monitors_.SetPollInterval(50ms);
  ASSERT_TRUE(this->monitors_.Start());
  const fs::path disk = this->Disk();
  fs::create_directories(disk / "a");
  fs::create_directories(disk / "b");
  testsupport::WriteFile(disk / "a" / "notes.txt", "text of a\n");
  testsupport::WriteFile(disk / "b" / "notes.txt", "text of b\n");
  this->Served();
  testsupport::TempDir temp("corvane-edits");
  const std::string privateFolder = temp.path().string() + "/";
  std::vector<std::string> copies;
  for (const char* path : {"/a/notes.txt", "/b/notes.txt"}) {
    EditOpening opening = OpenForEditing(privateFolder, *this->node_, path);
    ASSERT_TRUE(opening.download) << opening.error;
    copies.push_back(opening.localPath);
    ActionBatch batch;
    batch.push_back({"CCrvComnActionDownload", std::move(opening.download)});
    this->Run(std::move(batch));
  }
  ASSERT_NE(copies[0], copies[1]);
  // Both editors end with their copies changed; each "Yes" uploads its copy.
  std::vector<CCrvFileMonitor*> modified = edits.Take(2);
  ASSERT_EQ(modified.size(), 2u);
  for (CCrvFileMonitor* monitor : modified) {
    ActionBatch batch;
    batch.push_back({"CCrvComnActionUpload", UploadOfEdit(*monitor)});
    this->Run(std::move(batch));
    monitor->MarkFinished();
  }
  SetDownloadedFileOpener(nullptr);
  EXPECT_EQ(this->frame_.errors.load(), 0);
  for (size_t i = 0; i < 2; ++i) {
    const std::string folder = fs::path(copies[i]).parent_path().filename().string();
    const fs::path remote = disk / (i == 0 ? "a" : "b") / "notes.txt";
    EXPECT_EQ(testsupport::ReadFile(remote),
              std::string(i == 0 ? "text of a\n" : "text of b\n") + "edited in " + folder + "\n");
  }
}

TYPED_TEST(ShellEditUpload, AFailedUploadReportsTheServersRealStatus) {
  // The file's folder is gone on the server: the upload fails with the
  // server's answer, not "off-line".
  testsupport::TempDir temp("corvane-edits");
  const fs::path local = temp / "notes.txt";
  testsupport::WriteFile(local, "changed\n");
  CCrvFileMonitor monitor(this->node_, local.string(), "/gone/notes.txt", 0);
  ActionBatch batch;
  batch.push_back({"CCrvComnActionUpload", UploadOfEdit(monitor)});
  ASSERT_TRUE(this->engine_.RegisterAction(batch.front().action.release()));
  for (int i = 0; i < 3000 && (this->frame_.errors.load() == 0 || this->engine_.IsBusy()); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(this->frame_.errors.load(), 1);
  const int status = this->engine_.GetLastFailureStatus();
  EXPECT_GE(status, 400) << status;
  EXPECT_LT(status, 500) << status;
}

}  // namespace
