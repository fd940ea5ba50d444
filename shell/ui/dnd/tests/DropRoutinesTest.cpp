// The drop and paste routines on a scripted view, node and engine: what they
// queue, what they refuse, and that the view is never left busy when nothing
// reached the engine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "shell/storage/engine/CrvComnActionTransfer.h"
#include "shell/storage/nodes/NodeItemList.h"
#include "shell/ui/dnd/DropActions.h"
#include "shell/ui/dnd/DropEffects.h"
#include "shell/ui/dnd/DropRoutines.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Runs the posted handler at once on the calling thread, so a test sees its effects without a
// message loop.
struct Frame : IComnFrameWindow {
  bool PostFrameCommand(int, std::function<void()> handled) override {
    handled();
    return true;
  }
};

// A view reduced to plain fields: tests set the folder, the busy flag and the answer, and read
// back what the routines did.
class Host : public IDropHost {
 public:
  const CNodeItem* FrameNode() const override { return node; }
  std::string CurrentFolder() const override { return folder; }
  bool FolderMode() const override { return true; }
  bool IsBusy() const override { return busy; }
  void SetBusy(bool b) override { busy = b; }
  // Gives the same answer to every question and counts them, so a test can tell one question for a
  // whole folder from one per file.
  OverwriteAnswer AskOverwrite(const std::string&) override {
    ++questions;
    return answer;
  }
  void ShowProgress(int id) override { progressTitle = id; }
  std::weak_ptr<IComnFrameWindow> FrameWindow() const override { return frame; }
  // Differs from the frame id 2 of the source view in SetUp, so a drop concerns two frames and two
  // refreshes are expected.
  uint64_t FrameId() const override { return 1; }

  // Not owned: it points at a node inside the fixture's list.
  const CNodeItem* node = nullptr;
  std::string folder = "/dst/";
  bool busy = false;
  OverwriteAnswer answer = OverwriteAnswer::kYes;
  int questions = 0;
  int progressTitle = 0;
  std::shared_ptr<Frame> frame = std::make_shared<Frame>();
};

// Keeps the actions without running any of them. Whatever normally follows a finished transfer
// therefore does not happen in these tests, and a view set busy stays busy until the test resets
// it.
class ScriptedQueue : public IActionQueue {
 public:
  void Setup(const EngineSetup& s) override { setup = s; }
  // A refused action is destroyed on return, since ownership has already passed in.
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
      // The class decides here, not the kind number, so the removal of an emptied folder stands
      // out in the expected lines.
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
  // Every path is absent unless a test scripts an answer, so by default no overwrite question
  // comes up.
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
  // Sets up the target node, a second node to transfer from and an open source view, which every
  // test starts with.
  void SetUp() override {
    here_ = nodes_.addNode(1, "http://127.0.0.1:1", "N", "me", "pw", "/", "Here", 1, 0, 0);
    there_ = nodes_.addNode(1, "http://127.0.0.1:2", "M", "me", "pw", "/", "There", 1, 0, 0);
    // The same server and folder under another title.
    nodes_.addNode(1, "HTTP://127.0.0.1:1", "N", "me", "pw", "/", "Here again", 1, 0, 0);
    // Read after a further node was added, so the list must keep earlier node pointers valid as it
    // grows.
    host_.node = here_;
    source_ = std::make_shared<TransferView>();
    source_->viewId = TransferSources::NextViewId();
    source_->frameId = 2;
    source_->frame = sourceFrame_;
    sources_.Set(source_);
  }
  // Builds a record as this run would make it, with the id of the live source view. It reads
  // source_, so it has to be called before a test resets that pointer.
  TransferRecord Record(const std::string& node, const std::string& folder) {
    TransferRecord r;
    r.nodeTitle = node;
    r.sourceFolder = folder;
    r.instance = TransferSources::Instance();
    r.sourceView = source_->viewId;
    // The names are what was selected; the entries below also hold everything inside pics/,
    // folders before files.
    r.names = {"pics/", "a.txt"};
    r.entries = {
        {"pics/", true, 0}, {"pics/old/", true, 0}, {"pics/old/x.jpg", false, 3}, {"a.txt", false, 1}};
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
  // Stands for the open source view: resetting it is how a test closes that view.
  std::shared_ptr<TransferView> source_;
  std::shared_ptr<Frame> sourceFrame_ = std::make_shared<Frame>();
};

// Within one node only the two selected names are queued, not the four entries, because moving a
// folder on the server takes its content along.
TEST_F(DropRoutinesTest, AMoveWithinTheNodeQueuesServerMovesAndRefreshesBothFrames) {
  auto routines = Routines();
  EXPECT_EQ(routines.Drop(Record("Here", "/src/"), DROPEFFECT_MOVE, nullptr), DROPEFFECT_MOVE);
  EXPECT_EQ(queue_.Lines(),
            (std::vector<std::string>{"10 /src/pics/ -> /dst/pics/", "10 /src/a.txt -> /dst/a.txt"}));
  EXPECT_TRUE(queue_.setup.silent);
  EXPECT_EQ(queue_.Refreshes(), 2);
  // The queue runs nothing, so the view is still busy with the accepted actions.
  EXPECT_TRUE(host_.busy);
  // The transfer source is let go after the drop.
  EXPECT_FALSE(sources_.Current());
}

TEST_F(DropRoutinesTest, ACopyOrMoveOntoItselfIsRefused) {
  auto routines = Routines();
  // Dropped into the folder it came from, and a folder into its own subfolder.
  host_.folder = "/src/";
  // The destination equals the source folder, so every name would land on itself and nothing may
  // start.
  EXPECT_EQ(routines.DropFilesInnerCrv(Record("Here", "/src/"), *source_, DROPEFFECT_COPY, nullptr), 0);
  ViewItemData into{ITEM_FOLDER, 0, "old"};
  host_.folder = "/src/pics/";
  // The row makes the target /src/pics/old/. That lies inside pics/, so pics/ is refused, while
  // a.txt beside it can still go there.
  routines.DropFilesInnerCrv(Record("Here", "/src/"), *source_, DROPEFFECT_MOVE, &into);
  EXPECT_EQ(queue_.Lines(), (std::vector<std::string>{"10 /src/a.txt -> /src/pics/old/a.txt"}));
  // Another node record of the same server and folder: the same entries.
  queue_.actions.clear();
  host_.folder = "/src/";
  // "Here again" differs from "Here" only in its title and in the case of the scheme. Taken for
  // another node, the move would write each file onto itself.
  routines.DropFilesCrvToCrv(Record("Here again", "/src/"), *source_, DROPEFFECT_MOVE, nullptr);
  EXPECT_TRUE(queue_.Lines().empty());
}

// Between nodes the tree is taken apart: folders are created parents first, each file is moved on
// its own, and the source folders go last, deepest first, so that pics/old/ is gone before pics/
// is tried.
TEST_F(DropRoutinesTest, ANodeToNodeMoveCreatesFoldersMovesFilesAndRemovesOnlyEmptiedFolders) {
  auto routines = Routines();
  EXPECT_EQ(routines.Drop(Record("There", "/src/"), DROPEFFECT_MOVE, nullptr), DROPEFFECT_MOVE);
  EXPECT_EQ(host_.progressTitle, 303);
  EXPECT_EQ(queue_.Lines(),
            (std::vector<std::string>{
                "6  -> /dst/pics/", "6  -> /dst/pics/old/", "12 /src/pics/old/x.jpg -> /dst/pics/old/x.jpg",
                "12 /src/a.txt -> /dst/a.txt", "emptied  -> /src/pics/old/", "emptied  -> /src/pics/"}));
  // Index 2 counts all queued actions, refreshes included, so this also relies on the first file
  // coming right after the two new folders.
  EXPECT_EQ(queue_.actions[2]->GetSourceNode().title, "There");
  EXPECT_EQ(queue_.actions[2]->GetTargetNode().title, "Here");
  EXPECT_EQ(host_.questions, 0);
}

TEST_F(DropRoutinesTest, TheOverwriteAnswerDecidesWhatAnExistingDestinationGets) {
  // Only the top folder exists at the destination; everything below it counts as absent.
  probe_.answers["/dst/pics/"] = Existence::kExists;
  {
    host_.answer = OverwriteAnswer::kNo;
    auto routines = Routines();
    routines.DropFilesCrvToCrv(Record("There", "/src/"), *source_, DROPEFFECT_MOVE, nullptr);
    // The existing folder and all below it are skipped, neither copied into nor deleted.
    EXPECT_EQ(queue_.Lines(), (std::vector<std::string>{"12 /src/a.txt -> /dst/a.txt"}));
    // A No to pics/ settles everything below it, so there is one question and not one for each
    // entry.
    EXPECT_EQ(host_.questions, 1);
  }
  {
    queue_.actions.clear();
    host_.answer = OverwriteAnswer::kYes;
    auto routines = Routines();
    routines.DropFilesCrvToCrv(Record("There", "/src/"), *source_, DROPEFFECT_COPY, nullptr);
    // After a Yes the existing pics/ is not created again, only pics/old/ is. A copy uses kind 11
    // where the move used 12, and it removes nothing at the source.
    EXPECT_EQ(queue_.Lines(), (std::vector<std::string>{"6  -> /dst/pics/old/",
                                                        "11 /src/pics/old/x.jpg -> /dst/pics/old/x.jpg",
                                                        "11 /src/a.txt -> /dst/a.txt"}));
  }
  {
    queue_.actions.clear();
    host_.answer = OverwriteAnswer::kCancel;
    auto routines = Routines();
    // Cancelling ends the whole drop, so even a.txt, which has no conflict, is not queued.
    EXPECT_EQ(routines.DropFilesCrvToCrv(Record("There", "/src/"), *source_, DROPEFFECT_COPY, nullptr), 0);
    EXPECT_TRUE(queue_.Lines().empty());
    // Lines() leaves refreshes out, so they are counted apart: a cancelled drop still refreshes
    // both frames.
    EXPECT_EQ(queue_.Refreshes(), 2);
    EXPECT_FALSE(host_.busy);
  }
}

TEST_F(DropRoutinesTest, ACheckThatFailsCountsAsExistingAndIsAskedAbout) {
  // Stands for a check that could not be answered. Treating it as absent would overwrite a file
  // without asking.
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
  // A refused start must report no effect and undo the busy state, since no action is left that
  // could end it later.
  EXPECT_EQ(routines.Drop(Record("There", "/src/"), DROPEFFECT_COPY, nullptr), 0);
  EXPECT_FALSE(host_.busy);

  queue_.refuse = false;
  // The drop before let go of the transfer source, so it has to be set again.
  sources_.Set(source_);
  auto record = Record("There", "/src/");
  source_.reset();  // the source view closed
  // The record still carries the old view id, but no live view answers to it. Not even a refresh
  // may be queued.
  EXPECT_EQ(routines.Drop(record, DROPEFFECT_COPY, nullptr), 0);
  EXPECT_TRUE(queue_.actions.empty());
  EXPECT_FALSE(host_.busy);
}

TEST_F(DropRoutinesTest, ARecordOfAnotherRunNamesNoViewHere) {
  auto record = Record("There", "/src/");
  // The view id still matches a live view, so only the instance shows that the record comes from
  // elsewhere.
  record.instance = "someone-else";
  auto routines = Routines();
  EXPECT_EQ(routines.Drop(record, DROPEFFECT_COPY, nullptr), 0);
  EXPECT_TRUE(queue_.actions.empty());
}

TEST_F(DropRoutinesTest, PasteAndDropAtAClosedRootOrWhileBusyDoNothing) {
  auto routines = Routines();
  host_.folder = "/";
  // The host's node is of kind 1, so "/" takes no paste.
  EXPECT_EQ(routines.Paste(LocalFiles{{"/tmp"}}, false), 0);
  host_.folder = "/dst/";
  host_.busy = true;
  EXPECT_EQ(routines.Paste(LocalFiles{{"/tmp"}}, false), 0);
  EXPECT_TRUE(queue_.actions.empty());
  host_.busy = false;
  // Every paste, also a refused one, lets go of the transfer source.
  EXPECT_FALSE(sources_.Current());
  // Set again because the refused pastes have already dropped it; the paste below needs a live
  // source.
  sources_.Set(source_);
  // A cut pastes as a move.
  EXPECT_EQ(routines.Paste(Record("There", "/src/"), true), DROPEFFECT_MOVE);
}

// A move of local files has to remove them locally, so the test checks both what is uploaded and
// which local folders are then deleted.
TEST_F(DropRoutinesTest, LocalFilesAreUploadedAndAMovedTreeLeavesOnlyWhenAllOfItWent) {
  testsupport::TempDir local("corvane-drop");
  fs::create_directories(local.path() / "tree/sub");
  testsupport::WriteFile(local.path() / "tree/sub/b.txt", "b");
  testsupport::WriteFile(local.path() / "tree/a.txt", "a");
  testsupport::WriteFile(local.path() / "one.txt", "1");
  const std::string l = local.path().string();
  auto routines = Routines();
  EXPECT_EQ(routines.Drop(LocalFiles{{l + "/tree", l + "/one.txt"}}, DROPEFFECT_MOVE, nullptr),
            DROPEFFECT_MOVE);
  EXPECT_EQ(host_.progressTitle, 301);
  // The dropped items are handled one after the other: the tree's folders, its files and then its
  // local folders from the inside out, all before one.txt. Uploads in a move have kind 5 and the
  // removals of local folders kind 8.
  EXPECT_EQ(queue_.Lines(),
            (std::vector<std::string>{
                "6  -> /dst/tree/", "6  -> /dst/tree/sub/", "5 " + l + "/tree/a.txt -> /dst/tree/a.txt",
                "5 " + l + "/tree/sub/b.txt -> /dst/tree/sub/b.txt", "8  -> " + l + "/tree/sub",
                "8  -> " + l + "/tree", "5 " + l + "/one.txt -> /dst/one.txt"}));
  // A folder with something that cannot be uploaded keeps its folders.
  ASSERT_EQ(mkfifo((local.path() / "tree/sub/pipe").c_str(), 0600), 0);
  queue_.actions.clear();
  // Reset by hand, because nothing runs the queued actions and a busy view would turn the next
  // drop away.
  host_.busy = false;
  routines.Drop(LocalFiles{{l + "/tree"}}, DROPEFFECT_MOVE, nullptr);
  // Looks only for kind 8: the files may still be uploaded, but with the pipe left behind no local
  // folder may be deleted.
  for (const auto& line : queue_.Lines()) EXPECT_NE(line.substr(0, 2), "8 ") << line;
  // A fifo dropped by itself is left out (an upload of it would wait for a
  // writer); the plain file beside it goes.
  ASSERT_EQ(mkfifo((local.path() / "top pipe").c_str(), 0600), 0);
  queue_.actions.clear();
  host_.busy = false;
  routines.Drop(LocalFiles{{l + "/top pipe", l + "/one.txt"}}, DROPEFFECT_COPY, nullptr);
  // The same upload has kind 4 in a copy, where the local file stays.
  EXPECT_EQ(queue_.Lines(), (std::vector<std::string>{"4 " + l + "/one.txt -> /dst/one.txt"}));
  // Into "/" of a kind-1 node nothing goes.
  queue_.actions.clear();
  host_.busy = false;
  host_.folder = "/";
  ViewItemData parent{ITEM_PARENT, 0, ".."};
  EXPECT_EQ(routines.DropFilesWinToCrv(LocalFiles{{l + "/one.txt"}}, DROPEFFECT_COPY, &parent), 0);
  EXPECT_TRUE(queue_.Lines().empty());
}

// Lists `folder` as a user without special rights (root reads every
// folder whatever its mode): the listing's result, or -1 when that cannot be
// arranged.
int ListAsPlainUser(const std::string& folder, std::string* error) {
  // Without root rights the calling process already is a plain user and can list directly.
  if (geteuid() != 0) {
    LocalTree tree;
    return ListLocalDir(folder, tree, error) ? 1 : 0;
  }
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  // Rights given up with setuid cannot be taken back, so a child gives them up and the test itself
  // stays root.
  pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    LocalTree tree;
    std::string why;
    // The group has to change before the user, since afterwards the right to do so is gone. The
    // byte is '1' for listed, '0' for failed and 'x' when the rights could not be dropped.
    char result =
        (setgid(65534) == 0 && setuid(65534) == 0) ? (ListLocalDir(folder, tree, &why) ? '1' : '0') : 'x';
    [[maybe_unused]] auto w = write(pipeFds[1], &result, 1);
    // The message follows the result byte without a separator; the parent splits them again by
    // position.
    [[maybe_unused]] auto w2 = write(pipeFds[1], why.data(), why.size());
    _exit(0);
  }
  // The parent's writing end must be closed, or the read loop below would never see the end of the
  // pipe.
  close(pipeFds[1]);
  std::string got;
  char buffer[256];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    got.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  // Waits only after the pipe is drained, so a child with a long message cannot block on a full
  // pipe while the parent waits for it.
  waitpid(child, &status, 0);
  // No bytes at all means that the child ended before it could report.
  if (got.empty() || got[0] == 'x') return -1;
  if (error) *error = got.substr(1);
  return got[0] == '1' ? 1 : 0;
}

TEST(ListLocalDir, ListsOnlyWhatLiesInTheFolderAndFailsOnWhatItCannotRead) {
  testsupport::TempDir scratch("corvane-list");
  // Lies beside the dropped folder, not in it, so any of its names in a listing would show that a
  // link was followed.
  const fs::path outside = scratch.path() / "outside";
  fs::create_directories(outside / "secret folder");
  testsupport::WriteFile(outside / "secret.txt", "s");
  testsupport::WriteFile(outside / "secret folder" / "deep.txt", "d");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;  // below the dropped folder "tree"
    // Paths start with the name of the dropped folder. `left` holds what was seen but not taken
    // along.
    std::vector<std::string> folders, files, left;
  };
  const std::vector<Case> cases = {
      {"plain tree, depth first and sorted",
       [](const fs::path& t) {
         // b is made before a, while the expected list has a first, so the order must come from
         // sorting and not from creation.
         fs::create_directories(t / "b" / "inner");
         fs::create_directories(t / "a");
         testsupport::WriteFile(t / "z.txt", "z");
         testsupport::WriteFile(t / "b" / "inner" / "x.bin", "x");
       },
       {"tree", "tree/a", "tree/b", "tree/b/inner"},
       {"tree/b/inner/x.bin", "tree/z.txt"},
       {}},
      {"a link to a file outside",
       [&](const fs::path& t) {
         testsupport::WriteFile(t / "mine.txt", "m");
         fs::create_symlink(outside / "secret.txt", t / "link.txt");
       },
       {"tree"},
       {"tree/mine.txt"},
       {"tree/link.txt"}},
      {"a link to a folder outside",
       [&](const fs::path& t) { fs::create_directory_symlink(outside / "secret folder", t / "linked"); },
       {"tree"},
       {},
       {"tree/linked"}},
      {"a link inside the folder",
       [](const fs::path& t) {
         testsupport::WriteFile(t / "real.txt", "r");
         // The target lies inside the folder and is listed under its own name. The link is still
         // left out, so where a link points makes no difference.
         fs::create_symlink("real.txt", t / "again.txt");
       },
       {"tree"},
       {"tree/real.txt"},
       {"tree/again.txt"}},
      {"a fifo is never opened",
       [](const fs::path& t) {
         fs::create_directories(t / "sub");
         // Opening a pipe for reading would wait for a writer, so a listing that opened it would
         // hang here instead of failing.
         ASSERT_EQ(mkfifo((t / "sub" / "pipe").c_str(), 0600), 0);
       },
       {"tree", "tree/sub"},
       {},
       {"tree/sub/pipe"}},
      {"an empty folder", [](const fs::path&) {}, {"tree"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path tree = scratch.path() / "tree";
    // Every case starts from a fresh folder. remove_all deletes links without following them, so
    // the files outside survive.
    fs::remove_all(tree);
    fs::create_directories(tree);
    c.make(tree);
    LocalTree listed;
    std::string error;
    // The path ends in a slash here, yet the listed names must still begin with "tree".
    ASSERT_TRUE(ListLocalDir(tree.string() + "/", listed, &error)) << error;
    EXPECT_EQ(listed.folders, c.folders);
    EXPECT_EQ(listed.files, c.files);
    EXPECT_EQ(listed.left, c.left);
    // Leaving something out is no failure: the call succeeds and only `complete` turns false,
    // which is what keeps a moved tree's folders in place.
    EXPECT_EQ(listed.complete, c.left.empty());
  }

  // What cannot be listed is a failure, never an empty folder.
  LocalTree none;
  std::string error;
  EXPECT_FALSE(ListLocalDir((scratch.path() / "missing").string(), none, &error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
  // A plain file given as the folder has to fail too, not list as empty.
  EXPECT_FALSE(ListLocalDir((outside / "secret.txt").string(), none, &error));
  const fs::path tree = scratch.path() / "tree";
  fs::remove_all(tree);
  fs::create_directories(tree / "open");
  fs::create_directories(tree / "closed");
  testsupport::WriteFile(tree / "closed" / "hidden.txt", "h");
  // The other user must be able to pass through the scratch folder; otherwise both listings would
  // fail there and not at the folder under test.
  fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  // Locked only after hidden.txt was written into it.
  fs::permissions(tree / "closed", fs::perms::none);
  error.clear();
  int unreadableSub = ListAsPlainUser(tree.string(), &error);
  // The first listing needed a readable tree, so the root is locked only after it.
  fs::permissions(tree, fs::perms::none);
  std::string rootError;
  int unreadableRoot = ListAsPlainUser(tree.string(), &rootError);
  // Rights are given back before any check can end the test, so that cleanup can delete the
  // folders. The tree comes first, because "closed" is reached through it.
  fs::permissions(tree, fs::perms::owner_all);
  fs::permissions(tree / "closed", fs::perms::owner_all);
  if (unreadableSub < 0) GTEST_SKIP() << "no user without rights to list as";
  // One unreadable subfolder fails the whole listing, even with a readable "open" beside it, and
  // the message names the culprit.
  EXPECT_EQ(unreadableSub, 0);
  EXPECT_NE(error.find("closed"), std::string::npos) << error;
  EXPECT_EQ(unreadableRoot, 0);
}

TEST(ExistenceOfStatuses, OnlyA404MeansAbsent) {
  EXPECT_EQ(ExistenceOfStatuses(200, 0), Existence::kExists);
  // The first status alone does not settle a 404; a success in the second still means that the
  // entry exists.
  EXPECT_EQ(ExistenceOfStatuses(404, 200), Existence::kExists);
  EXPECT_EQ(ExistenceOfStatuses(404, 404), Existence::kAbsent);
  // After a 404 in first place, a 400 in second place counts as absent as well.
  EXPECT_EQ(ExistenceOfStatuses(404, 400), Existence::kAbsent);
  // Any of these in first place leaves the answer open, even with a 404 in second place. So 400
  // means unknown here but absent in the line above: the position matters.
  for (int s : {0, 400, 401, 403, 500, 503}) EXPECT_EQ(ExistenceOfStatuses(s, 404), Existence::kUnknown) << s;
}

}  // namespace
