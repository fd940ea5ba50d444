// The drop and paste routines on a scripted view, node and engine: what they
// queue, what they refuse, and that the view is never left busy when nothing
// reached the engine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "shell/storage/engine/CrvComnActionTransfer.h"
#include "shell/storage/nodes/NodeItemList.h"
#include "shell/ui/dnd/DropActions.h"
#include "shell/ui/dnd/DropEffects.h"
#include "shell/ui/dnd/DropRoutines.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

struct Frame : IComnFrameWindow {
  bool PostFrameCommand(int, std::function<void()> handled) override {
    handled();
    return true;
  }
};

class Host : public IDropHost {
 public:
  const CNodeItem* FrameNode() const override { return node; }
  std::string CurrentFolder() const override { return folder; }
  bool FolderMode() const override { return true; }
  bool IsBusy() const override { return busy; }
  void SetBusy(bool b) override { busy = b; }
  OverwriteAnswer AskOverwrite() override {
    ++questions;
    return answer;
  }
  void ShowProgress(int id) override { progressTitle = id; }
  std::weak_ptr<IComnFrameWindow> FrameWindow() const override { return frame; }
  uint64_t FrameId() const override { return 1; }

  const CNodeItem* node = nullptr;
  std::string folder = "/dst/";
  bool busy = false;
  OverwriteAnswer answer = OverwriteAnswer::kYes;
  int questions = 0;
  int progressTitle = 0;
  std::shared_ptr<Frame> frame = std::make_shared<Frame>();
};

class ScriptedQueue : public IActionQueue {
 public:
  void Setup(const EngineSetup& s) override { setup = s; }
  bool Queue(std::unique_ptr<CCrvComnAction> a) override {
    if (refuse) return false;
    actions.push_back(std::move(a));
    return true;
  }
  // "kind source -> destination" of every action but the refreshes.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const auto& a : actions) {
      if (a->GetKind() == COMN_KIND_REFRESH) continue;
      std::string kind = std::to_string(a->GetKind());
      if (dynamic_cast<CCrvComnActionDeleteEmptied*>(a.get())) kind = "emptied";
      out.push_back(kind + " " + a->GetSourcePath() + " -> " + a->GetDestinationPath());
    }
    return out;
  }
  int Refreshes() const {
    int n = 0;
    for (const auto& a : actions) n += a->GetKind() == COMN_KIND_REFRESH;
    return n;
  }
  EngineSetup setup;
  bool refuse = false;
  std::vector<std::unique_ptr<CCrvComnAction>> actions;
};

class Probe : public IExistenceProbe {
 public:
  Existence Check(const CNodeItem& node, const std::string& path) override {
    checked.push_back(node.title + ":" + path);
    auto it = answers.find(path);
    return it == answers.end() ? Existence::kAbsent : it->second;
  }
  std::map<std::string, Existence> answers;
  std::vector<std::string> checked;
};

class DropRoutinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    here_ = nodes_.addNode(1, "http://127.0.0.1:1", "N", "me", "pw", "/", "Here", 1, 0, 0);
    there_ = nodes_.addNode(1, "http://127.0.0.1:2", "M", "me", "pw", "/", "There", 1, 0, 0);
    // The same server and folder under another title.
    nodes_.addNode(1, "HTTP://127.0.0.1:1", "N", "me", "pw", "/", "Here again", 1, 0, 0);
    host_.node = here_;
    source_ = std::make_shared<TransferView>();
    source_->viewId = TransferSources::NextViewId();
    source_->frameId = 2;
    source_->frame = sourceFrame_;
    sources_.Set(source_);
  }
  TransferRecord Record(const std::string& node, const std::string& folder) {
    TransferRecord r;
    r.nodeTitle = node;
    r.sourceFolder = folder;
    r.instance = TransferSources::Instance();
    r.sourceView = source_->viewId;
    r.names = {"pics/", "a.txt"};
    r.entries = {{"pics/", true, 0}, {"pics/old/", true, 0}, {"pics/old/x.jpg", false, 3}, {"a.txt", false, 1}};
    return r;
  }
  DropRoutines Routines() { return DropRoutines(host_, queue_, probe_, nodes_, sources_); }

  CNodeItemList nodes_;
  CNodeItem* here_ = nullptr;
  CNodeItem* there_ = nullptr;
  Host host_;
  ScriptedQueue queue_;
  Probe probe_;
  TransferSources sources_;
  std::shared_ptr<TransferView> source_;
  std::shared_ptr<Frame> sourceFrame_ = std::make_shared<Frame>();
};

TEST_F(DropRoutinesTest, AMoveWithinTheNodeQueuesServerMovesAndRefreshesBothFrames) {
  auto routines = Routines();
  EXPECT_EQ(routines.Drop(Record("Here", "/src/"), DROPEFFECT_MOVE, nullptr), DROPEFFECT_MOVE);
  EXPECT_EQ(queue_.Lines(), (std::vector<std::string>{"10 /src/pics/ -> /dst/pics/", "10 /src/a.txt -> /dst/a.txt"}));
  EXPECT_TRUE(queue_.setup.silent);
  EXPECT_EQ(queue_.Refreshes(), 2);
  EXPECT_TRUE(host_.busy);
  // The transfer source is let go after the drop.
  EXPECT_FALSE(sources_.Current());
}

TEST_F(DropRoutinesTest, ACopyOrMoveOntoItselfIsRefused) {
  auto routines = Routines();
  // Dropped into the folder it came from, and a folder into its own subfolder.
  host_.folder = "/src/";
  EXPECT_EQ(routines.DropFilesInnerCrv(Record("Here", "/src/"), *source_, DROPEFFECT_COPY, nullptr), 0);
  ViewItemData into{ITEM_FOLDER, 0, "old"};
  host_.folder = "/src/pics/";
  routines.DropFilesInnerCrv(Record("Here", "/src/"), *source_, DROPEFFECT_MOVE, &into);
  EXPECT_EQ(queue_.Lines(), (std::vector<std::string>{"10 /src/a.txt -> /src/pics/old/a.txt"}));
  // Another node record of the same server and folder: the same entries.
  queue_.actions.clear();
  host_.folder = "/src/";
  routines.DropFilesCrvToCrv(Record("Here again", "/src/"), *source_, DROPEFFECT_MOVE, nullptr);
  EXPECT_TRUE(queue_.Lines().empty());
}

TEST_F(DropRoutinesTest, ANodeToNodeMoveCreatesFoldersMovesFilesAndRemovesOnlyEmptiedFolders) {
  auto routines = Routines();
  EXPECT_EQ(routines.Drop(Record("There", "/src/"), DROPEFFECT_MOVE, nullptr), DROPEFFECT_MOVE);
  EXPECT_EQ(host_.progressTitle, 303);
  EXPECT_EQ(queue_.Lines(), (std::vector<std::string>{
                                "6  -> /dst/pics/", "6  -> /dst/pics/old/",
                                "12 /src/pics/old/x.jpg -> /dst/pics/old/x.jpg", "12 /src/a.txt -> /dst/a.txt",
                                "emptied  -> /src/pics/old/", "emptied  -> /src/pics/"}));
  EXPECT_EQ(queue_.actions[2]->GetSourceNode().title, "There");
  EXPECT_EQ(queue_.actions[2]->GetTargetNode().title, "Here");
  EXPECT_EQ(host_.questions, 0);
}

TEST_F(DropRoutinesTest, TheOverwriteAnswerDecidesWhatAnExistingDestinationGets) {
  probe_.answers["/dst/pics/"] = Existence::kExists;
  {
    host_.answer = OverwriteAnswer::kNo;
    auto routines = Routines();
    routines.DropFilesCrvToCrv(Record("There", "/src/"), *source_, DROPEFFECT_MOVE, nullptr);
    // The existing folder and all below it are skipped, neither copied into nor deleted.
    EXPECT_EQ(queue_.Lines(), (std::vector<std::string>{"12 /src/a.txt -> /dst/a.txt"}));
    EXPECT_EQ(host_.questions, 1);
  }
  {
    queue_.actions.clear();
    host_.answer = OverwriteAnswer::kYes;
    auto routines = Routines();
    routines.DropFilesCrvToCrv(Record("There", "/src/"), *source_, DROPEFFECT_COPY, nullptr);
    EXPECT_EQ(queue_.Lines(), (std::vector<std::string>{"6  -> /dst/pics/old/",
                                                        "11 /src/pics/old/x.jpg -> /dst/pics/old/x.jpg",
                                                        "11 /src/a.txt -> /dst/a.txt"}));
  }
  {
    queue_.actions.clear();
    host_.answer = OverwriteAnswer::kCancel;
    auto routines = Routines();
    EXPECT_EQ(routines.DropFilesCrvToCrv(Record("There", "/src/"), *source_, DROPEFFECT_COPY, nullptr), 0);
    EXPECT_TRUE(queue_.Lines().empty());
    EXPECT_EQ(queue_.Refreshes(), 2);
    EXPECT_FALSE(host_.busy);
  }
}

TEST_F(DropRoutinesTest, ACheckThatFailsCountsAsExistingAndIsAskedAbout) {
  probe_.answers["/dst/a.txt"] = Existence::kUnknown;
  host_.answer = OverwriteAnswer::kNo;
  auto routines = Routines();
  routines.DropFilesCrvToCrv(Record("There", "/src/"), *source_, DROPEFFECT_COPY, nullptr);
  EXPECT_EQ(host_.questions, 1);
  for (const auto& line : queue_.Lines()) EXPECT_EQ(line.find("a.txt"), std::string::npos) << line;
}

TEST_F(DropRoutinesTest, AStartTheEngineRefusesOrAGoneSourceLeavesTheViewNotBusy) {
  queue_.refuse = true;
  auto routines = Routines();
  EXPECT_EQ(routines.Drop(Record("There", "/src/"), DROPEFFECT_COPY, nullptr), 0);
  EXPECT_FALSE(host_.busy);

  queue_.refuse = false;
  sources_.Set(source_);
  auto record = Record("There", "/src/");
  source_.reset();  // the source view closed
  EXPECT_EQ(routines.Drop(record, DROPEFFECT_COPY, nullptr), 0);
  EXPECT_TRUE(queue_.actions.empty());
  EXPECT_FALSE(host_.busy);
}

TEST_F(DropRoutinesTest, ARecordOfAnotherRunNamesNoViewHere) {
  auto record = Record("There", "/src/");
  record.instance = "someone-else";
  auto routines = Routines();
  EXPECT_EQ(routines.Drop(record, DROPEFFECT_COPY, nullptr), 0);
  EXPECT_TRUE(queue_.actions.empty());
}

TEST_F(DropRoutinesTest, PasteAndDropAtAClosedRootOrWhileBusyDoNothing) {
  auto routines = Routines();
  host_.folder = "/";
  EXPECT_EQ(routines.Paste(LocalFiles{{"/tmp"}}, false), 0);
  host_.folder = "/dst/";
  host_.busy = true;
  EXPECT_EQ(routines.Paste(LocalFiles{{"/tmp"}}, false), 0);
  EXPECT_TRUE(queue_.actions.empty());
  host_.busy = false;
  // Every paste, also a refused one, lets go of the transfer source.
  EXPECT_FALSE(sources_.Current());
  sources_.Set(source_);
  // A cut pastes as a move.
  EXPECT_EQ(routines.Paste(Record("There", "/src/"), true), DROPEFFECT_MOVE);
}

TEST_F(DropRoutinesTest, LocalFilesAreUploadedAndAMovedTreeLeavesOnlyWhenAllOfItWent) {
  testsupport::TempDir local("corvane-drop");
  fs::create_directories(local.path() / "tree/sub");
  testsupport::WriteFile(local.path() / "tree/sub/b.txt", "b");
  testsupport::WriteFile(local.path() / "tree/a.txt", "a");
  testsupport::WriteFile(local.path() / "one.txt", "1");
  const std::string l = local.path().string();
  auto routines = Routines();
  EXPECT_EQ(routines.Drop(LocalFiles{{l + "/tree", l + "/one.txt"}}, DROPEFFECT_MOVE, nullptr), DROPEFFECT_MOVE);
  EXPECT_EQ(host_.progressTitle, 301);
  EXPECT_EQ(queue_.Lines(),
            (std::vector<std::string>{"6  -> /dst/tree/", "6  -> /dst/tree/sub/", "5 " + l + "/tree/a.txt -> /dst/tree/a.txt",
                                      "5 " + l + "/tree/sub/b.txt -> /dst/tree/sub/b.txt",
                                      "8  -> " + l + "/tree/sub", "8  -> " + l + "/tree",
                                      "5 " + l + "/one.txt -> /dst/one.txt"}));
  // A folder with something that cannot be uploaded keeps its folders.
  ASSERT_EQ(mkfifo((local.path() / "tree/sub/pipe").c_str(), 0600), 0);
  queue_.actions.clear();
  host_.busy = false;
  routines.Drop(LocalFiles{{l + "/tree"}}, DROPEFFECT_MOVE, nullptr);
  for (const auto& line : queue_.Lines()) EXPECT_NE(line.substr(0, 2), "8 ") << line;
  // Into "/" of a kind-1 node nothing goes.
  queue_.actions.clear();
  host_.busy = false;
  host_.folder = "/";
  ViewItemData parent{ITEM_PARENT, 0, ".."};
  EXPECT_EQ(routines.DropFilesWinToCrv(LocalFiles{{l + "/one.txt"}}, DROPEFFECT_COPY, &parent), 0);
  EXPECT_TRUE(queue_.Lines().empty());
}

TEST(ExistenceOfStatuses, OnlyA404MeansAbsent) {
  EXPECT_EQ(ExistenceOfStatuses(200, 0), Existence::kExists);
  EXPECT_EQ(ExistenceOfStatuses(404, 200), Existence::kExists);
  EXPECT_EQ(ExistenceOfStatuses(404, 404), Existence::kAbsent);
  EXPECT_EQ(ExistenceOfStatuses(404, 400), Existence::kAbsent);
  for (int s : {0, 400, 401, 403, 500, 503}) EXPECT_EQ(ExistenceOfStatuses(s, 404), Existence::kUnknown) << s;
}

}  // namespace
