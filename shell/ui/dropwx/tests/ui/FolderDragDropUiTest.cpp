// Paste into a folder view on a real display: another process puts local
// files on the desktop's clipboard as "text/uri-list", the view's Paste
// uploads them through the frame's engine to a real rclone WebDAV server,
// and the test checks the server's disk, the view's rows and the clipboard
// (a paste consumes it); and real drags with the pointer (xdotool) of a file
// from one frame's view onto another frame's view of the same node, with the
// left button and with the right one (its menu: Cancel, then Move), and of a
// file onto a stand-in of the desktop's trash (the question, No, then Yes).
// Screenshots go to $CORVANE_SCREENSHOT_DIR when set.
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/clipbrd.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/Locations.h"
#include "shell/storage/engine/CrvComnManager.h"
#include "shell/storage/nodes/NodeItemList.h"
#include "shell/storage/services/CrvFileSystemService.h"
#include "shell/ui/browse/FolderListing.h"
#include "shell/ui/dialogs/DlgProgress.h"
#include "shell/ui/dropwx/DragImage.h"
#include "shell/ui/dropwx/FolderDragDrop.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WxUiTest.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using wxtest::PumpUntil;

void Shot(wxWindow* window, const std::string& name) {
  const char* folder = std::getenv("CORVANE_SCREENSHOT_DIR");
  if (!folder || !*folder) return;
  wxtest::Settle(600);
  wxRect r = window->GetScreenRect().Inflate(20);
  std::string geometry = std::to_string(r.width) + "x" + std::to_string(r.height) + "+" +
                         std::to_string(std::max(0, r.x)) + "+" + std::to_string(std::max(0, r.y));
  testsupport::Run(
      {"import", "-window", "root", "-crop", geometry, (fs::path(folder) / (name + ".png")).string()});
}

// A frame with a report list of one folder of a node, wired like the shell's
// view: the engine, its callbacks and the drag and drop attachment.
class TestView : public wxFrame,
                 public IFolderDropView,
                 public IComnFrameWindow,
                 public IComnManagerComnActionCallback,
                 public IComnManagerAsyncOperationCallback {
 public:
  TestView(const CNodeItemList& nodes, const CNodeItem& node, const std::string& folder,
           TransferSources& sources, uint64_t frameId = 1, wxPoint at = wxPoint(60, 60))
      : wxFrame(nullptr, wxID_ANY, "Corvane test view - " + wxString::FromUTF8(node.title + folder), at,
                wxSize(520, 320)),
        nodes_(nodes),
        node_(node),
        folder_(folder),
        sources_(sources),
        frameId_(frameId) {
    list_ = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
    list_->AppendColumn("Name", wxLIST_FORMAT_LEFT, 300);
    list_->AppendColumn("Size", wxLIST_FORMAT_RIGHT, 120);
    auto* images = new wxImageList(16, 16, true, 1);
    images->Add(wxArtProvider::GetBitmap(wxART_NORMAL_FILE, wxART_LIST, wxSize(16, 16)));
    list_->AssignImageList(images, wxIMAGE_LIST_SMALL);
    engine_.SetFileSystemService(&service_);
    engine_.Start();
    handle_ = std::make_shared<TransferView>();
    handle_->viewId = TransferSources::NextViewId();
    handle_->frameId = frameId_;
    handle_->nodeTitle = node.title;
    alive_ = std::make_shared<int>(0);
    self_ = std::shared_ptr<IComnFrameWindow>(alive_, static_cast<IComnFrameWindow*>(this));
    handle_->frame = self_;
    dragDrop_ = AttachFolderDragDrop(list_, *this);
    auto beginDrag = [this](wxListEvent&) {
      ++dragsBegun;
      dragDrop_->BeginDrag();
    };
    list_->Bind(wxEVT_LIST_BEGIN_DRAG, beginDrag);
    list_->Bind(wxEVT_LIST_BEGIN_RDRAG, beginDrag);
    Relist();
  }
  ~TestView() override {
    dragDrop_.reset();
    engine_.Stop();
  }

  void Relist() {
    list_->DeleteAllItems();
    rows_.clear();
    NodeRemoteLister lister;
    std::vector<CCrvFile> entries;
    if (lister.List(node_, folder_, entries) != 200) return;
    std::vector<const CCrvFile*> pointers;
    for (const auto& e : entries) pointers.push_back(&e);
    for (const auto& row : BuildFolderRows(OwnEntryPath(NodeNumber(node_.nodeKind), node_.nodeName, folder_),
                                           false, pointers)) {
      if (row.kind == ITEM_PARENT) continue;
      long i = list_->InsertItem(list_->GetItemCount(), wxString::FromUTF8(row.leaf), 0);
      list_->SetItem(i, 1,
                     row.kind == ITEM_FOLDER ? wxString("") : wxString::FromUTF8(SizeColumnText(row.size)));
      rows_.push_back({row.kind, row.size, row.leaf});
    }
  }
  FolderDragDrop& DragDrop() { return *dragDrop_; }
  CCrvComnManager& Engine() override { return engine_; }
  const std::vector<ViewItemData>& Rows() const { return rows_; }
  std::atomic<int> errors{0};
  int dragsBegun = 0;

  // IDropHost
  const CNodeItem* FrameNode() const override { return &node_; }
  std::string CurrentFolder() const override { return folder_; }
  bool FolderMode() const override { return true; }
  bool IsBusy() const override { return busy_; }
  void SetBusy(bool busy) override { busy_ = busy; }
  OverwriteAnswer AskOverwrite(const std::string&) override { return OverwriteAnswer::kYes; }
  void ShowProgress(int) override {}
  std::weak_ptr<IComnFrameWindow> FrameWindow() const override { return self_; }
  uint64_t FrameId() const override { return frameId_; }
  wxListCtrl* List() const { return list_; }
  // IFolderDropView
  std::vector<ViewItemData> SelectedRows() const override {
    std::vector<ViewItemData> out;
    for (long i = -1; (i = list_->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) != -1;)
      out.push_back(rows_[static_cast<size_t>(i)]);
    return out;
  }
  std::optional<ViewItemData> RowAt(const wxPoint& point, bool* dragged) const override {
    int flags = 0;
    long i = list_->HitTest(point, flags);
    if (i < 0 || static_cast<size_t>(i) >= rows_.size()) return std::nullopt;
    if (dragged) *dragged = list_->GetItemState(i, wxLIST_STATE_SELECTED) != 0;
    return rows_[static_cast<size_t>(i)];
  }
  void HighlightDropRow(const ViewItemData*) override {}
  wxBitmap CreateDragImage(wxPoint* hotspot) const override {
    return PaintDragImage(
        *list_,
        [this](long row) {
          return DragRowLook{wxString::FromUTF8(rows_[static_cast<size_t>(row)].name), 0};
        },
        list_->ScreenToClient(wxGetMousePosition()), hotspot);
  }
  bool AskDeleteTrashed() override {
    ++trashQuestions;
    return trashAnswer;
  }
  int trashQuestions = 0;
  bool trashAnswer = false;
  IComnManagerComnActionCallback* ActionCallback() override { return this; }
  IComnManagerAsyncOperationCallback* AsyncCallback() override { return this; }
  const CNodeItemList& Nodes() const override { return nodes_; }
  TransferSources& Sources() override { return sources_; }
  std::shared_ptr<TransferView> TransferHandle() override { return handle_; }
  // IComnFrameWindow: the refresh re-lists on the user-interface thread.
  bool PostFrameCommand(int, std::function<void()> handled) override {
    CallAfter([this, handled] {
      Relist();
      handled();
    });
    return true;
  }
  // The engine's callbacks, on its thread.
  void OnComnActionSuccess() override {}
  void OnComnActionAborted() override {}
  void OnComnActionError() override { ++errors; }
  void OnAsyncOperationStart() override {}
  void OnAsyncOperationFinish(int, int) override {
    CallAfter([this] { busy_ = false; });
  }

 private:
  const CNodeItemList& nodes_;
  CNodeItem node_;
  std::string folder_;
  wxListCtrl* list_;
  std::vector<ViewItemData> rows_;
  CCrvFileSystemService service_;
  CCrvComnManager engine_;
  TransferSources& sources_;
  uint64_t frameId_;
  std::shared_ptr<TransferView> handle_;
  std::shared_ptr<int> alive_;
  std::shared_ptr<IComnFrameWindow> self_;
  std::unique_ptr<FolderDragDrop> dragDrop_;
  bool busy_ = false;
};

class Rclone {
 public:
  // `extra`: more options of the server (a bandwidth limit).
  explicit Rclone(const std::vector<std::string>& extra = {}) {
    fs::create_directories(root_.path() / "dav" / "N");
    port_ = testsupport::FreePort();
    std::vector<std::string> argv = {"rclone",   "serve",
                                     "webdav",   (root_.path() / "dav").string(),
                                     "--addr",   "127.0.0.1:" + std::to_string(port_),
                                     "--user",   "me",
                                     "--pass",   "pw",
                                     "--config", (root_.path() / "rclone.conf").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    process_ = testsupport::ChildProcess(argv, root_.path() / "out.log");
    ready_ = testsupport::WaitForPort(port_);
  }
  fs::path NodeDir() const { return root_.path() / "dav" / "N"; }
  std::string Address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool Ready() const { return ready_; }

 private:
  testsupport::TempDir root_{"corvane-dnd-dav"};
  testsupport::ChildProcess process_;
  int port_ = 0;
  bool ready_ = false;
};

std::string SelfPath() { return fs::read_symlink("/proc/self/exe").string(); }

TEST(FolderDragDropUi, FilesCopiedByAnotherProgramArePastedIntoTheNode) {
  if (!testsupport::HaveProgram("rclone")) GTEST_SKIP() << "rclone is not installed";
  Rclone server;
  ASSERT_TRUE(server.Ready());
  fs::create_directories(server.NodeDir() / "inbox");
  testsupport::WriteFile(server.NodeDir() / "inbox" / "already there.txt", "old");
  CNodeItemList nodes;
  CNodeItem* node = nodes.addNode(1, server.Address(), "N", "me", "pw", "/", "Test node", 6, 0, 0);
  ASSERT_TRUE(node);

  testsupport::TempDir desk("corvane-dnd-desk");
  fs::create_directories(desk.path() / "holiday photos");
  testsupport::WriteFile(desk.path() / "holiday photos" / "beach.jpg", testsupport::PatternBytes(150000, 1));
  testsupport::WriteFile(desk.path() / "holiday photos" / "dunes.jpg", testsupport::PatternBytes(90000, 2));
  testsupport::WriteFile(desk.path() / "notes 日本.txt", "notes");
  const std::string list =
      EncodeUriList({(desk.path() / "holiday photos").string(), (desk.path() / "notes 日本.txt").string()});
  const fs::path ready = desk.path() / "offered";
  testsupport::ChildProcess offerer({SelfPath(), "--offer-clipboard", list, ready.string()});
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(ready); }, 30s));

  TransferSources sources;
  auto* view = new TestView(nodes, *node, "/inbox/", sources);
  view->Show();
  ASSERT_TRUE(PumpUntil([&] { return view->IsShownOnScreen(); }));
  Shot(view, "dnd-before-paste");
  EXPECT_EQ(view->Rows().size(), 1u);

  EXPECT_EQ(view->DragDrop().Paste(), DROPEFFECT_COPY);
  ASSERT_TRUE(PumpUntil([&] { return !view->IsBusy() && !view->Engine().IsBusy(); }, 120s));
  EXPECT_EQ(view->errors.load(), 0);
  EXPECT_EQ(testsupport::ReadFile(server.NodeDir() / "inbox" / "holiday photos" / "beach.jpg"),
            testsupport::PatternBytes(150000, 1));
  EXPECT_EQ(testsupport::ReadFile(server.NodeDir() / "inbox" / "holiday photos" / "dunes.jpg"),
            testsupport::PatternBytes(90000, 2));
  EXPECT_EQ(testsupport::ReadFile(server.NodeDir() / "inbox" / "notes 日本.txt"), "notes");
  // A copy leaves the desktop's files where they were.
  EXPECT_TRUE(fs::exists(desk.path() / "holiday photos" / "beach.jpg"));
  // The view was refreshed and shows what arrived.
  ASSERT_TRUE(PumpUntil([&] { return view->Rows().size() == 3; }, 30s));
  Shot(view, "dnd-after-paste");
  // The paste consumed the clipboard.
  ASSERT_TRUE(wxTheClipboard->Open());
  EXPECT_FALSE(wxTheClipboard->IsSupported(wxDataFormat(kUriListFormatName)));
  wxTheClipboard->Close();
  view->Destroy();
  PumpUntil([] { return false; }, 300ms);
}

// One 4 MiB file in "/out/" of a server that sends 1 MiB a second, shown in a
// view and copied to the clipboard; another program (xclip) asks for it at
// once, before it is local.
class SlowCopy {
 public:
  SlowCopy() : server_({"--bwlimit", "1M"}) {
    fs::create_directories(server_.NodeDir() / "out");
    testsupport::WriteFile(server_.NodeDir() / "out" / "large copy.bin", big);
    node_ = nodes_.addNode(1, server_.Address(), "N", "me", "pw", "/", "Test node", 6, 0, 0);
    if (!server_.Ready() || !node_) return;
    view = new TestView(nodes_, *node_, "/out/", sources_);
    view->Show();
    ready_ = PumpUntil([&] { return view->IsShownOnScreen(); }) && view->Rows().size() == 1;
    if (ready_) view->List()->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  }
  ~SlowCopy() {
    if (wxTheClipboard->Open()) {
      wxTheClipboard->Clear();
      wxTheClipboard->Close();
    }
    if (view) view->Destroy();
    PumpUntil([] { return false; }, 300ms);
  }
  bool Ready() const { return ready_; }
  // Copies, lets xclip ask, and returns what xclip wrote (its messages too)
  // once it ended.
  std::optional<std::string> CopyAndAsk() {
    if (!view->DragDrop().Copy()) return std::nullopt;
    testsupport::ChildProcess asker({"xclip", "-o", "-selection", "clipboard", "-t", "text/uri-list"},
                                    out_.path() / "list");
    if (!PumpUntil([&] { return !asker.Running(); }, 120s)) return std::nullopt;
    return testsupport::ReadFile(out_.path() / "list");
  }
  fs::path ServedFile() const { return server_.NodeDir() / "out" / "large copy.bin"; }

  const std::string big = testsupport::PatternBytes(4 << 20, 9);
  TestView* view = nullptr;

 private:
  Rclone server_;
  CNodeItemList nodes_;
  CNodeItem* node_ = nullptr;
  TransferSources sources_;
  testsupport::TempDir out_{"corvane-dnd-out"};
  bool ready_ = false;
};

void ShotOfScreen(const wxRect& area, const std::string& name) {
  const char* folder = std::getenv("CORVANE_SCREENSHOT_DIR");
  if (!folder || !*folder) return;
  const wxRect r = wxRect(area).Inflate(20);
  testsupport::Run({"import", "-window", "root", "-crop",
                    std::to_string(r.width) + "x" + std::to_string(r.height) + "+" +
                        std::to_string(std::max(0, r.x)) + "+" + std::to_string(std::max(0, r.y)),
                    (fs::path(folder) / (name + ".png")).string()});
}

// This run's stage folders, and the files in them.
std::set<fs::path> StageFolders() {
  std::set<fs::path> folders;
  const std::string mine = "staged-" + std::to_string(getpid()) + "-";
  std::error_code ec;
  for (const auto& folder : fs::directory_iterator(platform::Locations::PrivateTempDir(), ec))
    if (folder.path().filename().string().rfind(mine, 0) == 0) folders.insert(folder.path());
  return folders;
}
std::vector<std::string> FilesIn(const std::set<fs::path>& folders) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const fs::path& folder : folders)
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
      if (!entry.is_directory()) files.push_back(entry.path().filename().string());
  return files;
}

// The copy is staged in the background; the other program waits for the
// whole copy, and meanwhile this program's window goes on running its timers
// and painting, and the progress window shows the file under way.
TEST(FolderDragDropUi, AnotherProgramGetsWholeCopiesWhileTheWindowStaysResponsive) {
  if (!testsupport::HaveProgram("rclone") || !testsupport::HaveProgram("xclip"))
    GTEST_SKIP() << "rclone or xclip is not installed";
  SlowCopy copy;
  ASSERT_TRUE(copy.Ready());
  int ticksWhileWaiting = 0, ticksShown = 0;
  std::string title, caption;
  bool viewEnabled = true;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (!StagingWaitUnderWay()) return;
    if (++ticksWhileWaiting == 10) ShotOfScreen(copy.view->GetScreenRect(), "dnd-waiting-for-staged-copy");
    CDlgProgress* progress = StagingProgressShown();
    if (!progress || !progress->IsShownOnScreen()) return;
    // Once the file is under way; the picture a second later.
    if (!title.empty()) {
      if (++ticksShown == 40) ShotOfScreen(progress->GetScreenRect(), "dnd-staging-progress");
      return;
    }
    const wxString shown = wxWindow::FindWindowById(1008, progress)->GetLabel();
    if (shown.utf8_string().front() != '"') return;
    title = progress->GetTitle().utf8_string();
    caption = shown.utf8_string();
    viewEnabled = copy.view->IsEnabled();
  });
  timer.Start(25);
  const std::optional<std::string> list = copy.CopyAndAsk();
  timer.Stop();
  ASSERT_TRUE(list);
  // The request came before the copy was local, and the timer ran while it
  // waited (the copy takes seconds at this server's pace).
  EXPECT_GT(ticksWhileWaiting, 10);
  EXPECT_EQ(title, "Downloading...");
  EXPECT_EQ(caption, "\"large copy.bin\"");
  // Meanwhile only the progress window took input.
  EXPECT_FALSE(viewEnabled);
  EXPECT_TRUE(copy.view->IsEnabled());
  EXPECT_EQ(StagingProgressShown(), nullptr);
  std::string error;
  auto paths = DecodeUriList(*list, &error);
  ASSERT_TRUE(paths) << error;
  ASSERT_EQ(paths->size(), 1u);
  EXPECT_EQ(fs::path(paths->front()).filename(), "large copy.bin");
  EXPECT_EQ(testsupport::ReadFile(paths->front()), copy.big);
  EXPECT_FALSE(fs::exists(paths->front() + ".part"));
  // Toward another program a copy: the node keeps its file.
  EXPECT_EQ(testsupport::ReadFile(copy.ServedFile()), copy.big);
}

// Cancel in the progress window, clicked with the pointer: the staging ends
// at once, the other program is given no file, and no partial copy is left.
TEST(FolderDragDropUi, CancelInTheProgressWindowLeavesNoPartialCopy) {
  if (!testsupport::HaveProgram("rclone") || !testsupport::HaveProgram("xclip") ||
      !testsupport::HaveProgram("xdotool"))
    GTEST_SKIP() << "rclone, xclip or xdotool is not installed";
  SlowCopy copy;
  ASSERT_TRUE(copy.Ready());
  bool clicked = false;
  int ticksShown = 0;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    CDlgProgress* progress = StagingProgressShown();
    if (clicked || !progress || !progress->IsShownOnScreen()) return;
    wxWindow* cancel = wxWindow::FindWindowById(1009, progress);
    if (!cancel || !cancel->IsShownOnScreen()) return;
    // A second after it shows, when the window manager has placed it: a
    // click at the place it first reported can miss on a loaded machine.
    // The copy takes seconds more at this server's pace.
    if (++ticksShown < 10) return;
    const wxPoint at = cancel->GetScreenRect().GetPosition() + cancel->GetSize() / 2;
    clicked = testsupport::Run({"xdotool", "mousemove", "--sync", std::to_string(at.x), std::to_string(at.y),
                                "sleep", "0.2", "click", "1"})
                  .exitCode == 0;
  });
  timer.Start(100);
  const std::set<fs::path> before = StageFolders();
  const std::optional<std::string> list = copy.CopyAndAsk();
  timer.Stop();
  ASSERT_TRUE(clicked);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->find("file://"), std::string::npos) << *list;
  std::set<fs::path> made;
  std::ranges::set_difference(StageFolders(), before, std::inserter(made, made.end()));
  EXPECT_EQ(made.size(), 1u);
  EXPECT_EQ(FilesIn(made), std::vector<std::string>());
  EXPECT_EQ(StagingProgressShown(), nullptr);
  EXPECT_TRUE(copy.view->IsEnabled());
  EXPECT_EQ(testsupport::ReadFile(copy.ServedFile()), copy.big);
}

// Two frames of one node side by side, "/left/" holding one file: shown by
// the X server, placed (the window manager puts new frames where it likes,
// here both at the same spot), and the left list focused (a list without a
// current row lets its first press go by, and then starts no drag).
class TwoFrames {
 public:
  TwoFrames() {
    if (!testsupport::HaveProgram("rclone") || !testsupport::HaveProgram("xdotool")) return;
    if (!server.Ready()) return;
    fs::create_directories(server.NodeDir() / "left");
    fs::create_directories(server.NodeDir() / "right");
    testsupport::WriteFile(server.NodeDir() / "left" / "drag me.bin", bytes);
    node = nodes.addNode(1, server.Address(), "N", "me", "pw", "/", "Test node", 6, 0, 0);
    left = new TestView(nodes, *node, "/left/", sources, 1, wxPoint(20, 60));
    right = new TestView(nodes, *node, "/right/", sources, 2, wxPoint(660, 60));
    left->Show();
    right->Show();
    auto visible = [](const char* title) {
      return testsupport::Run({"xdotool", "search", "--onlyvisible", "--name", title}).exitCode == 0;
    };
    if (!PumpUntil([&] { return visible("Test node/left/") && visible("Test node/right/"); }, 30s)) return;
    for (auto [title, x] : {std::pair{"Test node/left/", "20"}, std::pair{"Test node/right/", "660"}})
      testsupport::Run({"xdotool", "search", "--onlyvisible", "--name", title, "windowmove", x, "60"});
    // Where the lists really are (asked of the X server), once that has
    // stayed the same for half a second.
    auto onScreen = [](wxListCtrl* list) {
      return wxRect(list->ClientToScreen(wxPoint(0, 0)), list->GetClientSize());
    };
    wxRect lastLeft, lastRight;
    int steady = 0;
    if (!PumpUntil(
            [&] {
              std::this_thread::sleep_for(100ms);
              wxRect l = onScreen(left->List()), r = onScreen(right->List());
              steady = (l == lastLeft && r == lastRight && !l.Intersects(r)) ? steady + 1 : 0;
              lastLeft = l;
              lastRight = r;
              return steady >= 5;
            },
            20s))
      return;
    ready = Focus();
  }
  ~TwoFrames() {
    if (left) left->Destroy();
    if (right) right->Destroy();
    PumpUntil([] { return false; }, 300ms);
  }
  bool Focus() {
    left->Raise();
    left->List()->SetFocus();
    if (!PumpUntil(
            [&] {
              wxWindow* focus = wxWindow::FindFocus();
              return focus && (focus == left->List() || focus->GetParent() == left->List());
            },
            10s))
      return false;
    PumpUntil([] { return false; }, 500ms);
    return true;
  }
  // The xdotool steps of a drag with `button` from the left frame's first
  // row to the middle of the right frame: a few moves on the row pressed (the
  // list starts a drag after them, as a hand does), then the way across.
  std::vector<std::string> DragSteps(int button) const {
    wxRect row;
    left->List()->GetItemRect(0, row);
    wxPoint from = left->List()->ClientToScreen(wxPoint(row.x + 30, row.y + row.height / 2));
    wxPoint to = right->List()->ClientToScreen(wxPoint(200, 150));
    const std::string b = std::to_string(button);
    std::vector<std::string> steps = {"xdotool",
                                      "mousemove",
                                      "--sync",
                                      std::to_string(from.x),
                                      std::to_string(from.y),
                                      "sleep",
                                      "0.3",
                                      "mousedown",
                                      b,
                                      "sleep",
                                      "0.3"};
    auto move = [&](int x, int y, const char* pause) {
      for (const std::string& part : {std::string("mousemove"), std::to_string(x), std::to_string(y),
                                      std::string("sleep"), std::string(pause)})
        steps.push_back(part);
    };
    for (int i = 1; i <= 6; ++i) move(from.x + 3 * i, from.y, "0.05");
    for (int i = 1; i <= 20; ++i)
      move(from.x + (to.x - from.x) * i / 20, from.y + (to.y - from.y) * i / 20, "0.08");
    for (const std::string& part : {std::string("sleep"), std::string("0.5"), std::string("mouseup"), b})
      steps.push_back(part);
    return steps;
  }
  bool Moved() const {
    return fs::exists(server.NodeDir() / "right" / "drag me.bin") &&
           !fs::exists(server.NodeDir() / "left" / "drag me.bin");
  }
  void Shot(const std::string& name) const {
    if (const char* folder = std::getenv("CORVANE_SCREENSHOT_DIR"); folder && *folder) {
      PumpUntil([] { return false; }, 600ms);
      testsupport::Run(
          {"import", "-window", "root", "-crop", "1240x400+0+30", (fs::path(folder) / name).string()});
    }
  }

  Rclone server;
  const std::string bytes = testsupport::PatternBytes(70000, 5);
  CNodeItemList nodes;
  CNodeItem* node = nullptr;
  TransferSources sources;
  TestView* left = nullptr;
  TestView* right = nullptr;
  bool ready = false;
};

TEST(FolderDragDropUi, ARealDragMovesAFileFromOneFrameToAnother) {
  if (!testsupport::HaveProgram("rclone") || !testsupport::HaveProgram("xdotool"))
    GTEST_SKIP() << "rclone or xdotool is not installed";
  TwoFrames frames;
  ASSERT_TRUE(frames.ready) << "the two frames were not shown side by side with the left one focused";
  ASSERT_EQ(frames.left->Rows().size(), 1u);
  frames.Shot("dnd-before-drag.png");
  testsupport::ChildProcess drag(frames.DragSteps(1));
  bool arrived = PumpUntil([&] { return frames.Moved(); }, 60s);
  PumpUntil([&] { return !frames.left->Engine().IsBusy() && !frames.right->Engine().IsBusy(); }, 30s);
  PumpUntil([&] { return frames.right->Rows().size() == 1 && frames.left->Rows().empty(); }, 10s);
  frames.Shot("dnd-after-drag.png");
  EXPECT_GT(frames.left->dragsBegun, 0) << "the list started no drag";
  ASSERT_TRUE(arrived);
  // A move between frames of one node is the server's own move.
  EXPECT_EQ(testsupport::ReadFile(frames.server.NodeDir() / "right" / "drag me.bin"), frames.bytes);
  EXPECT_EQ(frames.right->Rows().size(), 1u);
  EXPECT_TRUE(frames.left->Rows().empty());
}

// A drag with the right button asks on a menu at the drop point: Cancel
// (Escape) leaves both folders as they were, Move moves (its key "m").
TEST(FolderDragDropUi, ARightButtonDragAsksCopyMoveOrCancel) {
  if (!testsupport::HaveProgram("rclone") || !testsupport::HaveProgram("xdotool"))
    GTEST_SKIP() << "rclone or xdotool is not installed";
  TwoFrames frames;
  ASSERT_TRUE(frames.ready) << "the two frames were not shown side by side with the left one focused";
  struct Case {
    const char* key;
    bool moves;
  };
  for (const Case& c : {Case{"Escape", false}, Case{"m", true}}) {
    SCOPED_TRACE(c.key);
    ASSERT_TRUE(frames.Focus());
    const int begun = frames.left->dragsBegun;
    // The menu comes up once the drag has ended, and holds this thread in
    // its own loop: the key (and the screenshot of the menu) come from the
    // same xdotool run, a moment later.
    std::vector<std::string> steps = frames.DragSteps(3);
    for (const char* part : {"sleep", "1.5"}) steps.push_back(part);
    const char* shots = std::getenv("CORVANE_SCREENSHOT_DIR");
    if (c.moves && shots && *shots)
      for (const std::string& part :
           {std::string("exec"), std::string("--sync"), std::string("--args"), std::string("6"),
            std::string("import"), std::string("-window"), std::string("root"), std::string("-crop"),
            std::string("1240x400+0+30"), (fs::path(shots) / "dnd-right-drag-menu.png").string()})
        steps.push_back(part);
    for (const char* part : {"key", c.key}) steps.push_back(part);
    testsupport::ChildProcess drag(steps);
    ASSERT_TRUE(PumpUntil([&] { return !drag.Running(); }, 60s));
    bool moved = PumpUntil([&] { return frames.Moved(); }, c.moves ? 60s : 3s);
    PumpUntil([&] { return !frames.left->Engine().IsBusy() && !frames.right->Engine().IsBusy(); }, 30s);
    EXPECT_GT(frames.left->dragsBegun, begun) << "the list started no drag";
    EXPECT_EQ(moved, c.moves);
    EXPECT_EQ(fs::exists(frames.server.NodeDir() / "left" / "drag me.bin"), !c.moves);
  }
  EXPECT_EQ(testsupport::ReadFile(frames.server.NodeDir() / "right" / "drag me.bin"), frames.bytes);
}

// Plays a file manager's trash: what is dropped onto it goes into the
// desktop's trash (through the desktop's own tool), once the drop has been
// answered.
class TrashTarget : public wxFileDropTarget {
 public:
  explicit TrashTarget(wxWindow* window) : window_(window) {}
  bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& files) override {
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.utf8_string());
    window_->CallAfter([paths] {
      for (const auto& path : paths) testsupport::Run({"gio", "trash", path});
    });
    return true;
  }

 private:
  wxWindow* window_;
};

// Rows dragged onto the desktop's trash are copies there: the view asks
// whether to delete them on the node too; No keeps them, Yes deletes them.
TEST(FolderDragDropUi, RowsDraggedIntoTheDesktopsTrashAreDeletedOnTheNodeOnlyAfterYes) {
  if (!testsupport::HaveProgram("rclone") || !testsupport::HaveProgram("xdotool") ||
      !testsupport::HaveProgram("gio"))
    GTEST_SKIP() << "rclone, xdotool or gio is not installed";
  TwoFrames frames;
  ASSERT_TRUE(frames.ready) << "the two frames were not shown side by side with the left one focused";
  frames.right->List()->SetDropTarget(new TrashTarget(frames.right));
  const fs::path onNode = frames.server.NodeDir() / "left" / "drag me.bin";
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "Yes" : "No");
    ASSERT_TRUE(frames.Focus());
    frames.left->trashAnswer = yes;
    const int asked = frames.left->trashQuestions;
    std::vector<std::string> steps = frames.DragSteps(1);
    const char* shots = std::getenv("CORVANE_SCREENSHOT_DIR");
    if (!yes && shots && *shots) {
      // Over the trash, with the button still down: the picture under the
      // pointer.
      auto up = std::find(steps.end() - 4, steps.end(), "mouseup");
      steps.insert(up - 2, {"exec", "--sync", "--args", "6", "import", "-window", "root", "-crop",
                            "1240x400+0+30", (fs::path(shots) / "dnd-drag-picture.png").string()});
    }
    testsupport::ChildProcess drag(steps);
    ASSERT_TRUE(PumpUntil([&] { return frames.left->trashQuestions > asked; }, 60s)) << "no question came";
    PumpUntil([&] { return !frames.left->Engine().IsBusy(); }, 30s);
    EXPECT_EQ(fs::exists(onNode), !yes);
    EXPECT_EQ(frames.left->trashQuestions, asked + 1);
  }
  // The desktop's trash holds the copies, whole.
  const fs::path trash = fs::path(std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "") / "Trash";
  EXPECT_EQ(testsupport::ReadFile(trash / "files" / "drag me.bin"), frames.bytes);
  PumpUntil([&] { return frames.left->Rows().empty(); }, 10s);
  EXPECT_TRUE(frames.left->Rows().empty());
}

class TestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

// The other program: puts `list` on the clipboard as "text/uri-list",
// writes `ready` and serves the clipboard until it is stopped.
int OfferClipboard(const std::string& list, const std::string& ready) {
  if (!wxTheClipboard->Open()) return 3;
  auto* data = new wxCustomDataObject(wxDataFormat(kUriListFormatName));
  data->SetData(list.size(), list.data());
  bool ok = wxTheClipboard->SetData(data);
  wxTheClipboard->Close();
  if (!ok) return 4;
  testsupport::WriteFile(ready, "1");
  for (;;) {
    wxEventLoopBase::GetActive()->Yield(true);
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char** argv) {
  bool offer = argc == 4 && std::string(argv[1]) == "--offer-clipboard";
  if (!offer) ::testing::InitGoogleTest(&argc, argv);
  wxApp::SetInstance(new TestApp);
  int wxArgc = 1;
  if (!wxEntryStart(wxArgc, argv) || !wxTheApp->CallOnInit()) return 1;
  delete wxLog::SetActiveTarget(new wxLogStderr);
  // The toolkit's own handler would hold the run in a debug dialog.
  if (!offer)
    wxSetAssertHandler(
        [](const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
          ADD_FAILURE() << "wx assertion " << cond << " in " << func << " at " << file << ":" << line << ": "
                        << msg;
        });
  int rc;
  {
    wxGUIEventLoop loop;
    wxEventLoopActivator activate(&loop);
    rc = offer ? OfferClipboard(argv[2], argv[3]) : RUN_ALL_TESTS();
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return rc;
}
