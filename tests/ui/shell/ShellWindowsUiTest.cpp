// The shell's small dialogs and its list view base as real windows: Enter and
// Escape end the dialogs, the frame's WM_END_MODAL ends them with its
// result, sorting keeps every row's data, and a click on the selected row's
// text edits it in place; a frame's address bar lists every node once the
// frame has painted; rows cut to the clipboard look cut until it lets go of
// them (also to another program), and a real drag from a frame without the
// keyboard starts at the first press. Screenshots of each dialog go to the
// build folder.
#include <glib-object.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/storage/engine/CrvComnAction.h"
#include "shell/storage/log/SessionLog.h"
#include "shell/ui/app/ShellStrings.h"
#include "shell/ui/app/SkyfoldApp.h"
#include "shell/ui/browse/CommandTable.h"
#include "shell/ui/dialogs/DlgAbout.h"
#include "shell/ui/dialogs/DlgNotifier.h"
#include "shell/ui/dialogs/DlgProgress.h"
#include "shell/ui/dnd/DropActions.h"
#include "shell/ui/frame/AddressBar.h"
#include "shell/ui/frame/MainFrame.h"
#include "shell/ui/frame/SkyfoldView.h"
#include "shell/ui/listview/SListView.h"
#include "tests/support/DisplayWindows.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WxUiTest.h"
#include "tests/ui/shell/ShellUiTestFiles.h"

namespace {

namespace fs = std::filesystem;

using shelltest::Count;
using wxtest::Key;
using wxtest::Pump;
using wxtest::Screenshot;

// Runs `step` `ms` after the modal loop of `dialog` started.
void After(wxWindow* owner, int ms, std::function<void()> step) {
  auto* timer = new wxTimer();
  timer->Bind(wxEVT_TIMER, [timer, step](wxTimerEvent&) {
    step();
    timer->CallAfter([timer] { delete timer; });
  });
  (void)owner;
  timer->StartOnce(ms);
}

// Runs `step` inside the modal loop of `dialog` once the window manager has
// given the dialog the keyboard (keys sent before go to another window),
// it has been shown `ms`, and `ready` holds. After a minute the test fails
// and the dialog is ended.
void WhenActive(wxDialog* dialog, int ms, std::function<bool()> ready, std::function<void()> step) {
  auto* timer = new wxTimer();
  const auto start = std::chrono::steady_clock::now();
  timer->Bind(wxEVT_TIMER, [timer, dialog, ms, ready, step, start](wxTimerEvent&) {
    const auto now = std::chrono::steady_clock::now();
    if (now - start > std::chrono::minutes(1)) {
      ADD_FAILURE() << "the dialog did not get the keyboard within a minute";
      if (dialog->IsModal()) dialog->EndModal(wxID_ABORT);
    } else if (!dialog->IsShown() || !dialog->IsActive() || now - start < std::chrono::milliseconds(ms) ||
               !ready()) {
      return;
    } else {
      step();
    }
    timer->Stop();
    timer->CallAfter([timer] { delete timer; });
  });
  timer->Start(50);
}

class ShellWindows : public wxtest::FrameTest {};

TEST_F(ShellWindows, AboutClosesWithEnterAndEscapeAndOnTheFramesRequest) {
  {
    CDlgAbout about(frame_);
    WhenActive(
        &about, 700, [] { return true; },
        [] {
          Screenshot("shell-about.png");
          Key(WXK_RETURN);
        });
    EXPECT_EQ(about.ShowModal(), wxID_OK);
  }
  {
    CDlgAbout about(frame_);
    WhenActive(
        &about, 500, [] { return true; }, [] { Key(WXK_ESCAPE); });
    EXPECT_EQ(about.ShowModal(), wxID_OK);
  }
  {
    CDlgAbout about(frame_);
    After(&about, 500,
          [this] { EXPECT_EQ(CDlgModalDialog::EndModalFor(frame_, kEndModalCloseFrameAfter, true), 1); });
    EXPECT_EQ(about.ShowModal(), kEndModalCloseFrameAfter);
    EXPECT_EQ(CDlgModalDialog::OpenCountFor(frame_), 0);
  }
}

TEST_F(ShellWindows, TheNotifierEndsWith2OnEscapeAndStopsItsWorker) {
  std::atomic<int> probes{0};
  CNotifierWorker::Steps steps{[](const CNodeItem&) { return 200; },
                               [&](const CNodeItem&, const std::atomic<bool>&) {
                                 ++probes;
                                 return 504;
                               },
                               std::chrono::seconds(60)};
  CNodeItem node;
  CDlgNotifier notifier(node, frame_, steps);
  int shownAt = -1;
  std::chrono::steady_clock::time_point escaped{};
  // The first attempt made, and 900 ms in which a second would show.
  WhenActive(
      &notifier, 900, [&] { return notifier.progress() >= 1; },
      [&] {
        shownAt = notifier.progress();
        Screenshot("shell-notifier.png");
        Key(WXK_ESCAPE);
        escaped = std::chrono::steady_clock::now();
      });
  EXPECT_EQ(notifier.ShowModal(), CDlgNotifier::kResultDone);
  EXPECT_LT(std::chrono::steady_clock::now() - escaped, std::chrono::seconds(10))
      << "Escape ends the long wait";
  EXPECT_EQ(shownAt, 1) << "one attempt, then the long wait";
  EXPECT_EQ(probes.load(), 1);
}

TEST_F(ShellWindows, TheProgressWindowCancelsAndHidesOnEscape) {
  int cancels = 0;
  auto* progress = new CDlgProgress(frame_, [&] { ++cancels; });
  ASSERT_TRUE(progress->CreateModeless());
  EXPECT_FALSE(progress->IsShown());
  progress->SetTitle("Uploading...");
  // The engine's thread drives the sink.
  std::thread engine([progress] {
    progress->ShowProgress();
    progress->SetCaptionText("holiday-2010.jpg");
    progress->SetOverallRange(4);
    progress->SetOverallPos(1);
    progress->SetFileRange(5LL << 30);  // a file of 5 GiB
    progress->SetFilePos(2LL << 30);
    progress->SetSpeedText("1.50 MB/s");
    progress->SetCountText("2 / 4");
  });
  engine.join();
  EXPECT_TRUE(wxtest::PumpUntil([&] { return progress->IsShown() && progress->IsProgressShown(); }));
  EXPECT_TRUE(progress->IsShown());
  EXPECT_TRUE(progress->IsProgressShown());
  Screenshot("shell-progress.png");
  progress->Raise();
  progress->SetFocus();
  ASSERT_TRUE(wxtest::PumpUntil([&] { return progress->IsActive(); }))
      << "the progress window has the keyboard";
  Key(WXK_ESCAPE);
  EXPECT_TRUE(wxtest::PumpUntil([&] { return cancels > 0; }));
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(progress->IsShown());
  EXPECT_FALSE(progress->IsProgressShown());
  progress->Destroy();
}

TEST_F(ShellWindows, ListSortsKeepRowDataAndMoveRows) {
  auto* list = new SListView(frame_, wxID_ANY, wxLC_REPORT | wxLC_EDIT_LABELS);
  list->SetSize(frame_->GetClientSize());
  list->InsertColumn(0, "Name", wxLIST_FORMAT_LEFT, 200);
  list->InsertColumn(1, "Size", wxLIST_FORMAT_RIGHT, 100);
  const char* names[] = {"beta", "Alpha", "alpha", "gamma", "Beta"};
  const char* sizes[] = {"5 KB", "1000", "3145728 KB", "900 KB", "2097153 KB"};
  for (long i = 0; i < 5; ++i) {
    list->InsertItem(i, names[i]);
    list->SetItem(i, 1, sizes[i]);
    list->SetItemData(i, 100 + i);
  }
  auto column = [&](int c) {
    std::vector<std::string> out;
    for (long i = 0; i < list->GetItemCount(); ++i) out.push_back(list->GetItemText(i, c).utf8_string());
    return out;
  };
  auto dataOf = [&](const std::string& name) {
    for (long i = 0; i < list->GetItemCount(); ++i)
      if (list->GetItemText(i) == name) return static_cast<long>(list->GetItemData(i));
    return -1L;
  };
  ASSERT_TRUE(list->SortByColumn(0));
  EXPECT_EQ(column(0), (std::vector<std::string>{"Alpha", "alpha", "Beta", "beta", "gamma"}));
  EXPECT_TRUE(list->ascending());
  ASSERT_TRUE(list->SortByColumn(0));
  EXPECT_FALSE(list->ascending()) << "the same column again reverses";
  EXPECT_EQ(column(0).front(), "gamma");
  for (long i = 0; i < 5; ++i) EXPECT_EQ(dataOf(names[i]), 100 + i) << names[i];
  ASSERT_TRUE(list->SortItems(-1, 1, SListView::kCompareSize));
  EXPECT_EQ(column(1), (std::vector<std::string>{"1000", "5 KB", "900 KB", "2097153 KB", "3145728 KB"}));

  list->MoveRow(3);
  EXPECT_EQ(column(1).front(), "2097153 KB");
  EXPECT_EQ(list->GetItemData(0), 104u);
  EXPECT_EQ(list->GetItemCount(), 5);

  // A click on the selected row's text opens the editor; Enter writes it.
  list->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                     wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  list->SetFocus();
  ASSERT_TRUE(wxtest::PumpUntil([&] { return wxWindow::FindFocus() == list->RowWindow(); }))
      << "the list has the keyboard";
  ASSERT_EQ(list->selectedRow(), 0);
  wxRect cell;
  list->GetSubItemRect(0, 0, cell);
  wxPoint at = list->ClientToScreen(wxPoint(cell.x + 8, cell.y + cell.height / 2));
  int clicks = 0;
  wxPoint clickedAt;
  list->RowWindow()->Bind(wxEVT_LEFT_DOWN, [&](wxMouseEvent& e) {
    ++clicks;
    clickedAt = e.GetPosition();
    e.Skip();
  });
  wxUIActionSimulator sim;
  sim.MouseMove(at);
  Pump(200);
  sim.MouseClick();
  ASSERT_TRUE(wxtest::PumpUntil([&] { return list->IsEditing() && wxWindow::FindFocus() == list->editor(); }))
      << clicks << " clicks at " << clickedAt.x << "," << clickedAt.y << " cell " << cell.x << "," << cell.y
      << " sel " << list->selectedRow();
  EXPECT_EQ(list->editor()->GetValue(), "Beta");
  Screenshot("shell-list-edit.png");
  list->editor()->SetSelection(-1, -1);
  sim.Text("Delta");
  EXPECT_TRUE(wxtest::PumpUntil([&] { return list->editor()->GetValue() == "Delta"; }))
      << list->editor()->GetValue();
  sim.Char(WXK_RETURN);
  EXPECT_TRUE(wxtest::PumpUntil([&] { return !list->IsEditing(); }));
  EXPECT_FALSE(list->IsEditing());
  EXPECT_EQ(list->GetItemText(0), "Delta");

  // A double click on the selected row opens the row, never the editor.
  int activated = 0;
  list->Bind(wxEVT_LIST_ITEM_ACTIVATED, [&](wxListEvent&) { ++activated; });
  list->SetFocus();
  ASSERT_TRUE(wxtest::PumpUntil([&] { return wxWindow::FindFocus() == list->RowWindow(); }));
  sim.MouseDblClick();
  EXPECT_TRUE(wxtest::PumpUntil([&] { return activated == 1; }));
  wxtest::Settle(1200);
  EXPECT_FALSE(list->IsEditing()) << "a double click renames";
  // A slow second click opens it; Escape ends it with the name it had.
  sim.MouseClick();
  ASSERT_TRUE(
      wxtest::PumpUntil([&] { return list->IsEditing() && wxWindow::FindFocus() == list->editor(); }));
  sim.Text("Zeta");
  EXPECT_TRUE(wxtest::PumpUntil([&] { return list->editor()->GetValue() == "Zeta"; }));
  sim.Char(WXK_ESCAPE);
  EXPECT_TRUE(wxtest::PumpUntil([&] { return !list->IsEditing(); }));
  EXPECT_EQ(list->GetItemText(0), "Delta") << "Escape keeps the name";
}

// The address bar's drop-down (one entry per node) is filled after the frame's
// first paint: before it the bar holds the selected entry alone and reports
// it as selected; after it every entry is there with the same selection.
TEST_F(ShellWindows, TheAddressBarListsEveryNodeOnceTheFrameHasPainted) {
  const fs::path folder = fs::temp_directory_path() / ("corvane-shell-address-" + std::to_string(getpid()));
  fs::create_directories(folder);
  {
    CSkyfoldApp app(ShellPaths{folder / "nodes.dat", folder / "shell.ini", folder / "session.txt"});
    for (int i = 1; i <= 3; ++i) {
      const std::string n = std::to_string(i);
      // Loopback on the discard port: the status probes reach nobody.
      ASSERT_NE(app.nodeList().addNode(1, "http://127.0.0.1:9", "node" + n, "user" + n, "secret", "/",
                                       "Node " + n, 1, 0, 3),
                nullptr);
    }
    auto* frame = new CMainFrame(app);
    frame->ShowNodeListRoot();
    CAddressBar* bar = frame->addressBar();
    EXPECT_EQ(bar->GetCount(), 1u);
    ASSERT_NE(bar->SelectedData(), nullptr);
    EXPECT_EQ(bar->SelectedData()->kind, 0);
    const wxString text = bar->GetValue();
    frame->Show();
    // The entries come after the frame's first paint.
    EXPECT_TRUE(wxtest::PumpUntil(
        [&] { return bar->shown().entries.size() >= 4 && bar->GetCount() == bar->shown().entries.size(); }));
    EXPECT_GE(bar->shown().entries.size(), 4u);  // the node list and its three nodes
    EXPECT_EQ(bar->GetCount(), bar->shown().entries.size());
    EXPECT_EQ(bar->GetSelection(), bar->shown().selected);
    ASSERT_NE(bar->SelectedData(), nullptr);
    EXPECT_EQ(bar->SelectedData()->kind, 0);
    EXPECT_EQ(bar->GetValue(), text);
    // The frame goes before the application it belongs to.
    frame->Destroy();
    wxTheApp->ProcessIdle();
    ASSERT_FALSE(wxTheApp->IsScheduledForDestruction(frame));
    Pump(200);
    app.ExitInstance();
  }
  fs::remove_all(folder);
}

// The disk of node "N" served by rclone (WebDAV) in a folder of the test's
// own, and the shell's settings beside it.
class RcloneNode {
 public:
  explicit RcloneNode(const char* name) : root_(name) {
    fs::create_directories(Disk());
    port_ = testsupport::FreePort();
    rclone_ = testsupport::ChildProcess({"rclone", "serve", "webdav", (root_.path() / "dav").string(),
                                         "--addr", "127.0.0.1:" + std::to_string(port_), "--user", "me",
                                         "--pass", "pw", "--config", (root_.path() / "rclone.conf").string()},
                                        root_.path() / "rclone.log");
    ready_ = testsupport::WaitForPort(port_);
  }
  fs::path Root() const { return root_.path(); }
  // The WebDAV address of a path of node "N".
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/N" + path;
  }
  fs::path Disk() const { return root_.path() / "dav" / "N"; }
  bool Ready() const { return ready_; }
  ShellPaths Paths() const {
    return ShellPaths{root_.path() / "nodes.dat", root_.path() / "shell.ini", root_.path() / "session.txt"};
  }
  // The node, titled "Files", in the application's node list; `name` and
  // `title` add another node of the same server (its disk dav/NAME).
  bool AddTo(CSkyfoldApp& app, const std::string& name = "N", const std::string& title = "Files",
             int listStyle = 3) const {
    return app.nodeList().addNode(1, "http://127.0.0.1:" + std::to_string(port_), name, "me", "pw", "/",
                                  title, 6, 0, listStyle) != nullptr;
  }

 private:
  testsupport::TempDir root_;
  int port_ = 0;
  testsupport::ChildProcess rclone_;
  bool ready_ = false;
};

// The first row of `view` named `name`, or -1.
long RowOf(const CSkyfoldView* view, const std::string& name) {
  for (long row = 0; row < view->GetItemCount(); ++row)
    if (view->RowData(row) && view->RowData(row)->name == name) return row;
  return -1L;
}

// Runs `body` with two frames of one application that has `node`: the first
// on "/box/" once it lists `boxRows` rows, the second on "/other/" once it
// has listed. A failed check ends `body` only: the frames always go before
// the application.
void WithTwoFrames(const RcloneNode& node, long boxRows,
                   const std::function<void(CMainFrame* box, CMainFrame* other)>& body) {
  CSkyfoldApp app(node.Paths());
  ASSERT_TRUE(node.AddTo(app));
  auto* box = new CMainFrame(app);
  auto* other = new CMainFrame(app);
  box->Show();
  other->Show();
  [&] {
    ASSERT_TRUE(box->view()->OpenNode("Files", "/box/"));
    ASSERT_TRUE(other->view()->OpenNode("Files", "/other/"));
    ASSERT_TRUE(wxtest::PumpUntil(
        [&] { return !box->view()->IsListing() && box->view()->GetItemCount() == boxRows; }));
    ASSERT_TRUE(wxtest::PumpUntil([&] { return !other->view()->IsListing(); }));
    body(box, other);
  }();
  box->Destroy();
  other->Destroy();
  wxTheApp->ProcessIdle();
  Pump(200);
  app.ExitInstance();
}

// A folder view on rclone: the picture of two dragged rows (their icons and
// names on a transparent ground, held where the pointer is), and rows cut to
// the clipboard drawn ghosted until the clipboard lets go of them: a copy
// replaces them, or a paste in another frame moves them.
TEST_F(ShellWindows, CutRowsLookCutUntilTheClipboardLetsGoOfThem) {
  if (!testsupport::HaveProgram("rclone")) GTEST_SKIP() << "rclone is not installed";
  RcloneNode node("corvane-cut-rows");
  ASSERT_TRUE(node.Ready());
  const fs::path box = node.Disk() / "box";
  fs::create_directories(box / "sub");
  fs::create_directories(node.Disk() / "other");
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) testsupport::WriteFile(box / name, name);
  // "..", "sub", then the files.
  WithTwoFrames(node, 5, [&](CMainFrame* frame, CMainFrame* second) {
    CSkyfoldView* view = frame->view();
    auto rowOf = [&](const std::string& name) { return RowOf(view, name); };
    auto select = [&](std::vector<std::string> names) {
      view->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
      for (const auto& name : names)
        view->SetItemState(rowOf(name), wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    };
    const long parent = 0;
    ASSERT_EQ(view->RowData(parent)->kind, ITEM_PARENT);

    // The drag picture of "a.txt" and "b.txt", one below the other.
    select({"a.txt", "b.txt"});
    wxRect a, b, icon;
    ASSERT_TRUE(view->GetItemRect(rowOf("a.txt"), a));
    ASSERT_TRUE(view->GetItemRect(rowOf("b.txt"), b));
    ASSERT_TRUE(view->GetSubItemRect(rowOf("a.txt"), 0, icon, wxLIST_RECT_ICON));
    wxPoint hotspot;
    const wxPoint pointer = view->ScreenToClient(wxGetMousePosition());
    const wxBitmap picture = view->CreateDragImage(&hotspot);
    ASSERT_TRUE(picture.IsOk());
    EXPECT_EQ(picture.GetHeight(), b.GetBottom() - a.y + 1);
    EXPECT_EQ(picture.GetWidth(), std::min(a.GetRight() + 1, view->GetClientSize().x) - std::max(a.x, 0));
    EXPECT_EQ(hotspot, pointer - a.GetTopLeft());
    ASSERT_NE(picture.GetMask(), nullptr);
    const wxImage pixels = picture.ConvertToImage();
    fs::create_directories(CORVANE_BINARY_DIR "/screenshots");
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    pixels.SaveFile(CORVANE_BINARY_DIR "/screenshots/shell-drag-picture.png", wxBITMAP_TYPE_PNG);
    auto inked = [&](wxRect r) {
      for (int y = r.y; y < r.GetBottom(); ++y)
        for (int x = r.x; x < r.GetRight(); ++x)
          if (x >= 0 && y >= 0 && x < pixels.GetWidth() && y < pixels.GetHeight() &&
              !pixels.IsTransparent(x, y))
            return true;
      return false;
    };
    const int left = std::max(a.x, 0);
    EXPECT_TRUE(inked(wxRect(icon.x - left, icon.y - a.y, icon.width, icon.height))) << "no icon";
    EXPECT_TRUE(inked(wxRect(icon.GetRight() - left + 2, 0, 40, a.height))) << "no name";
    EXPECT_FALSE(inked(wxRect(pixels.GetWidth() - 40, 0, 30, pixels.GetHeight())))
        << "the ground is not transparent";

    // Cut with "sub" and "a.txt" selected.
    select({"sub", "a.txt"});
    EXPECT_TRUE(view->RunCommand(ID_EDIT_CUT));
    struct Row {
      const char* name;
      bool cut;
    };
    auto expectLook = [&](std::initializer_list<Row> rows) {
      for (const Row& r : rows) EXPECT_EQ(view->IsCutRow(rowOf(r.name)), r.cut) << r.name;
    };
    expectLook({{"..", false}, {"sub", true}, {"a.txt", true}, {"b.txt", false}, {"c.txt", false}});
    view->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
    frame->Raise();
    wxtest::Settle(600);
    wxtest::WindowShot(frame, fs::path(CORVANE_BINARY_DIR "/screenshots") / "shell-cut-rows.png");

    // A copy of other rows replaces the clipboard's content: nothing looks
    // cut any more.
    select({"c.txt"});
    EXPECT_TRUE(view->RunCommand(ID_EDIT_COPY));
    EXPECT_TRUE(wxtest::PumpUntil([&] { return !view->IsCutRow(rowOf("a.txt")); }, std::chrono::seconds(20)));
    expectLook({{"sub", false}, {"a.txt", false}, {"c.txt", false}});

    // Another program takes the clipboard (text) while the frames go on
    // asking, at every idle turn, what it offers for their Paste: the rows
    // stop looking cut, and Paste follows the new offer.
    auto pasteEnabled = [](CSkyfoldView* v) {
      return IsCommandEnabled(ID_EDIT_PASTE, v->CommandState()).value_or(false);
    };
    select({"a.txt"});
    EXPECT_TRUE(view->RunCommand(ID_EDIT_CUT));
    EXPECT_TRUE(wxtest::PumpUntil([&] { return pasteEnabled(second->view()); }, std::chrono::seconds(20)));
    expectLook({{"a.txt", true}});
    if (testsupport::HaveProgram("xclip")) {
      testsupport::WriteFile(node.Root() / "text", "some text");
      testsupport::ChildProcess taker(
          {"xclip", "-quiet", "-selection", "clipboard", "-i", (node.Root() / "text").string()},
          node.Root() / "xclip.log");
      // Meanwhile this program is busy: xclip takes the clipboard, and the
      // word of it waits in the queue while the states are asked for.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      pasteEnabled(second->view());
      pasteEnabled(view);
      EXPECT_TRUE(
          wxtest::PumpUntil([&] { return !view->IsCutRow(rowOf("a.txt")); }, std::chrono::seconds(20)));
      EXPECT_TRUE(wxtest::PumpUntil([&] { return !pasteEnabled(second->view()); }, std::chrono::seconds(20)));
      EXPECT_FALSE(second->view()->RunCommand(ID_EDIT_PASTE));
      EXPECT_TRUE(fs::exists(box / "a.txt"));
    }

    // Cut again; the paste in the other frame moves the rows and consumes
    // the clipboard at once.
    select({"b.txt"});
    EXPECT_TRUE(view->RunCommand(ID_EDIT_CUT));
    expectLook({{"a.txt", false}, {"b.txt", true}});
    EXPECT_TRUE(wxtest::PumpUntil([&] { return pasteEnabled(second->view()); }, std::chrono::seconds(20)));
    EXPECT_TRUE(second->view()->RunCommand(ID_EDIT_PASTE));
    expectLook({{"b.txt", false}});
    EXPECT_TRUE(wxtest::PumpUntil([&] { return fs::exists(node.Disk() / "other" / "b.txt"); }));
    EXPECT_TRUE(wxtest::PumpUntil([&] { return !fs::exists(box / "b.txt"); }));
  });
}

// A press and drag with the pointer on a row of a frame that does not have
// the keyboard (the other frame has it): the very first press takes the row
// and the drag moves the file onto the other frame.
TEST_F(ShellWindows, TheFirstPressOnAFrameWithoutTheKeyboardDragsTheRow) {
  if (!testsupport::HaveProgram("rclone") || !testsupport::HaveProgram("xdotool"))
    GTEST_SKIP() << "rclone or xdotool is not installed";
  RcloneNode node("corvane-first-press");
  ASSERT_TRUE(node.Ready());
  const fs::path disk = node.Disk();
  fs::create_directories(disk / "box");
  fs::create_directories(disk / "other");
  testsupport::WriteFile(disk / "box" / "a.txt", "moved by the first press");
  // ".." and "a.txt".
  WithTwoFrames(node, 2, [&](CMainFrame* from, CMainFrame* to) {
    // Side by side (the window manager puts new frames where it likes).
    std::vector<std::string> ids;
    for (auto [title, x] : {std::pair{"N:/box/", "20"}, std::pair{"N:/other/", "660"}}) {
      ASSERT_TRUE(wxtest::PumpUntil([&] { return testsupport::WindowsNamed(title).size() == 1; }));
      ids.push_back(testsupport::WindowsNamed(title).front());
      testsupport::Run(
          {"xdotool", "windowsize", ids.back(), "600", "400", "windowmove", ids.back(), x, "60"});
    }
    auto onScreen = [](wxWindow* w) { return wxRect(w->ClientToScreen(wxPoint(0, 0)), w->GetClientSize()); };
    wxRect lastFrom, lastTo;
    int steady = 0;
    ASSERT_TRUE(wxtest::PumpUntil([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const wxRect f = onScreen(from->view()), t = onScreen(to->view());
      steady = f == lastFrom && t == lastTo && !f.Intersects(t) ? steady + 1 : 0;
      lastFrom = f;
      lastTo = t;
      return steady >= 5;
    }));
    // The other frame has the keyboard.
    ASSERT_TRUE(wxtest::PumpUntil([&] {
      testsupport::Run({"xdotool", "windowactivate", ids[1]});
      wxtest::Settle(200);
      return testsupport::ActiveWindow() == ids[1];
    }));
    wxtest::Settle(500);
    const long row = RowOf(from->view(), "a.txt");
    wxRect rect;
    ASSERT_TRUE(from->view()->GetItemRect(row, rect));
    const wxPoint start = from->view()->ClientToScreen(wxPoint(rect.x + 30, rect.y + rect.height / 2));
    const wxPoint end = to->view()->ClientToScreen(wxPoint(200, 150));
    // A hand's drag: a few moves on the row pressed, then the way across.
    std::vector<std::string> steps = {"xdotool",
                                      "mousemove",
                                      "--sync",
                                      std::to_string(start.x),
                                      std::to_string(start.y),
                                      "sleep",
                                      "0.3",
                                      "mousedown",
                                      "1",
                                      "sleep",
                                      "0.3"};
    auto move = [&](int x, int y, const char* pause) {
      for (std::string part : {std::string("mousemove"), std::to_string(x), std::to_string(y),
                               std::string("sleep"), std::string(pause)})
        steps.push_back(part);
    };
    for (int i = 1; i <= 6; ++i) move(start.x + 3 * i, start.y, "0.05");
    for (int i = 1; i <= 20; ++i)
      move(start.x + (end.x - start.x) * i / 20, start.y + (end.y - start.y) * i / 20, "0.08");
    for (std::string part : {"sleep", "0.5", "mouseup", "1"}) steps.push_back(part);
    testsupport::ChildProcess drag(steps);
    EXPECT_TRUE(
        wxtest::PumpUntil([&] { return fs::exists(disk / "other" / "a.txt"); }, std::chrono::seconds(60)))
        << "the first press started no drag";
    EXPECT_TRUE(wxtest::PumpUntil([&] { return !fs::exists(disk / "box" / "a.txt"); }));
    wxtest::PumpUntil([&] { return !drag.Running(); });
  });
}

// Names with a backslash (legal on the server and here) are copied like the
// others: from one frame's folder to another's, and to another program
// through the clipboard (the staged local copies it is offered).
TEST_F(ShellWindows, NamesWithABackslashAreCopiedNodeToNodeAndToTheClipboard) {
  if (!testsupport::HaveProgram("rclone")) GTEST_SKIP() << "rclone is not installed";
  RcloneNode node("corvane-backslash");
  ASSERT_TRUE(node.Ready());
  const fs::path box = node.Disk() / "box";
  fs::create_directories(box / "sub");
  fs::create_directories(node.Disk() / "other");
  testsupport::WriteFile(box / "back\\slash.txt", "backslash");
  testsupport::WriteFile(box / "plain.txt", "plain");
  testsupport::WriteFile(box / "sub" / "in\\side.txt", "inside");
  // "..", "sub" and the two files.
  WithTwoFrames(node, 4, [&](CMainFrame* frame, CMainFrame* second) {
    CSkyfoldView* view = frame->view();
    view->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
    for (const char* name : {"sub", "back\\slash.txt", "plain.txt"})
      view->SetItemState(RowOf(view, name), wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    // Local copies of this program's items (staged for other programs).
    auto staged = [] {
      size_t n = 0;
      std::error_code ec;
      const std::string mine = "staged-" + std::to_string(getpid()) + "-";
      for (const auto& entry : fs::directory_iterator(platform::Locations::PrivateTempDir(), ec))
        n += entry.path().filename().string().rfind(mine, 0) == 0;
      return n;
    };
    const size_t stagedBefore = staged();
    ASSERT_TRUE(view->RunCommand(ID_EDIT_COPY));
    // The paste in the other frame.
    ASSERT_TRUE(wxtest::PumpUntil(
        [&] { return IsCommandEnabled(ID_EDIT_PASTE, second->view()->CommandState()).value_or(false); }));
    ASSERT_TRUE(second->view()->RunCommand(ID_EDIT_PASTE));
    const fs::path other = node.Disk() / "other";
    EXPECT_TRUE(wxtest::PumpUntil([&] {
      return testsupport::ReadFile(other / "back\\slash.txt") == "backslash" &&
             testsupport::ReadFile(other / "sub" / "in\\side.txt") == "inside" &&
             testsupport::ReadFile(other / "plain.txt") == "plain" && !second->view()->IsBusy();
    })) << "not every item arrived";
    EXPECT_EQ(staged(), stagedBefore) << "a paste into a node needs no local copy";

    // The paste took the clipboard: copied again for another program.
    ASSERT_TRUE(view->RunCommand(ID_EDIT_COPY));
    if (testsupport::HaveProgram("xclip")) {
      // Another program reads the clipboard's file list: local copies of all.
      const fs::path listed = node.Root() / "uris";
      testsupport::ChildProcess reader(
          {"sh", "-c", "xclip -o -selection clipboard -t text/uri-list > '" + listed.string() + "'"},
          node.Root() / "xclip.log");
      ASSERT_TRUE(wxtest::PumpUntil([&] { return !reader.Running(); }));
      const std::string uris = testsupport::ReadFile(listed);
      std::vector<std::string> paths;
      std::istringstream lines(uris);
      for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("file://", 0) != 0) continue;
        std::string path;
        for (size_t i = 7; i < line.size(); ++i) {
          if (line[i] == '%' && i + 2 < line.size()) {
            path += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
            i += 2;
          } else {
            path += line[i];
          }
        }
        paths.push_back(path);
      }
      EXPECT_EQ(paths.size(), 3u) << uris << testsupport::ReadFile(node.Root() / "xclip.log");
      std::vector<std::string> names;
      for (const auto& p : paths) names.push_back(fs::path(p).filename().string());
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"back\\slash.txt", "plain.txt", "sub"}));
      for (const auto& p : paths) {
        if (fs::path(p).filename() == "back\\slash.txt") {
          EXPECT_EQ(testsupport::ReadFile(p), "backslash");
        } else if (fs::path(p).filename() == "sub") {
          EXPECT_EQ(testsupport::ReadFile(fs::path(p) / "in\\side.txt"), "inside");
        }
      }
    }
  });
}

// One frame of an application that has the rclone node "Files" and a second
// node "More" on the same server, in the node view; `body` runs once the
// frame has the keyboard. The frame goes before the application.
void WithNodeFrame(const RcloneNode& node, const std::function<void(CSkyfoldApp&, CMainFrame*)>& body) {
  CSkyfoldApp app(node.Paths());
  ASSERT_TRUE(node.AddTo(app));
  ASSERT_TRUE(node.AddTo(app, "M", "More"));
  auto* frame = new CMainFrame(app);
  frame->Show();
  frame->ShowNodeListRoot();
  [&] {
    ASSERT_TRUE(wxtest::PumpUntil([&] { return frame->IsActive(); }));
    wxtest::Settle(300);
    body(app, frame);
  }();
  frame->Destroy();
  wxTheApp->ProcessIdle();
  Pump(200);
  app.ExitInstance();
}

// The frame shows the folder `path` of the node titled `title`, listed.
bool ShowsFolder(CMainFrame* frame, const std::string& title, const std::string& path) {
  return wxtest::PumpUntil([&] {
    const CNodeItem* node = frame->nodeState().currentNode;
    return frame->frameMode() == ViewMode::kFolderView && !frame->view()->IsListing() && node &&
           node->title == title && frame->view()->GetCurrentPath() == path;
  });
}

// Addresses typed into the address bar (a node and a folder, then a folder
// of the node shown) go there with Enter; an entry picked from the drop-down
// (a folder on the way, another node) goes there too.
TEST_F(ShellWindows, TheAddressBarGoesWhereItIsTypedOrPicked) {
  if (!testsupport::HaveProgram("rclone")) GTEST_SKIP() << "rclone is not installed";
  RcloneNode node("corvane-address-go");
  ASSERT_TRUE(node.Ready());
  fs::create_directories(node.Disk() / "MyStorage" / "sub" / "deep");
  fs::create_directories(node.Root() / "dav" / "M" / "MyStorage");
  WithNodeFrame(node, [&](CSkyfoldApp&, CMainFrame* frame) {
    CAddressBar* bar = frame->addressBar();
    auto type = [&](const std::string& text) {
      bar->SetFocus();
      wxtest::PumpUntil([&] { return wxWindow::FindFocus() == bar; });
      bar->SelectAll();
      wxUIActionSimulator sim;
      sim.Text(text.c_str());
      wxtest::Settle(500);
      sim.Char(WXK_RETURN);
    };
    type("Files:/MyStorage/");
    ASSERT_TRUE(ShowsFolder(frame, "Files", "/MyStorage/")) << bar->Text();
    type("/MyStorage/sub/deep/");
    ASSERT_TRUE(ShowsFolder(frame, "Files", "/MyStorage/sub/deep/")) << bar->Text();
    EXPECT_EQ(bar->Text(), "/MyStorage/sub/deep/");
    wxtest::Screenshot("shell-address-typed.png");

    // A pick is the toolkit's change of the combo box's active entry, as its
    // list makes it.
    auto pick = [&](const std::string& text) {
      const auto& entries = bar->shown().entries;
      for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].data.text != text) continue;
        g_object_set(G_OBJECT(bar->GetHandle()), "active", static_cast<int>(i), nullptr);
        return true;
      }
      return false;
    };
    ASSERT_TRUE(pick("/MyStorage/sub/"));
    ASSERT_TRUE(ShowsFolder(frame, "Files", "/MyStorage/sub/")) << bar->Text();
    ASSERT_TRUE(pick("More"));
    ASSERT_TRUE(ShowsFolder(frame, "More", "/")) << bar->Text();
    ASSERT_TRUE(pick("/MyStorage/"));
    ASSERT_TRUE(ShowsFolder(frame, "More", "/MyStorage/")) << bar->Text();
  });
}

// The status bar names the selected node's status, device, node name and
// user.
TEST_F(ShellWindows, TheStatusBarDescribesTheSelectedNode) {
  if (!testsupport::HaveProgram("rclone")) GTEST_SKIP() << "rclone is not installed";
  RcloneNode node("corvane-status-bar");
  ASSERT_TRUE(node.Ready());
  WithNodeFrame(node, [&](CSkyfoldApp&, CMainFrame* frame) {
    CSkyfoldView* view = frame->view();
    const long row = RowOf(view, "More");
    ASSERT_GE(row, 0);
    view->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                       wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    std::string text;
    EXPECT_TRUE(wxtest::PumpUntil(
        [&] {
          text = frame->statusBar()->GetStatusText(0).utf8_string();
          return text.rfind("Status:", 0) == 0;
        },
        std::chrono::seconds(20)))
        << "the status bar shows \"" << text << "\"";
    EXPECT_NE(text.find(" Device:"), std::string::npos) << text;
    EXPECT_NE(text.find(" Node Name:M User Name:me"), std::string::npos) << text;
  });
}

// Answers the shell's message box (a window titled "CorvaneShell"; the frames
// name their folder) with Enter whenever one has the keyboard, from a
// thread of its own, while the test pumps the events.
class BoxAnswerer {
 public:
  BoxAnswerer()
      : before_(testsupport::WindowsNamed("^CorvaneShell$")), thread_([this] {
          while (!stop_) {
            // Not the windows of that name that were there before (the
            // test's own frame).
            const auto boxes = testsupport::WindowsNamed("^CorvaneShell$");
            const std::string active = testsupport::ActiveWindow();
            if (std::find(boxes.begin(), boxes.end(), active) != boxes.end() &&
                std::find(before_.begin(), before_.end(), active) == before_.end()) {
              std::this_thread::sleep_for(std::chrono::milliseconds(300));
              testsupport::Run({"xdotool", "key", "--clearmodifiers", "Return"});
              ++answered_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
          }
        }) {}
  ~BoxAnswerer() {
    stop_ = true;
    thread_.join();
  }
  int answered() const { return answered_; }

 private:
  const std::vector<std::string> before_;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

// A rename to a name the folder holds on the server (though not among the
// rows yet) is refused with a word, and the item there is kept; a change of
// case alone is a rename.
TEST_F(ShellWindows, ARenameToANameTheServerHoldsIsRefused) {
  if (!testsupport::HaveProgram("rclone") || !testsupport::HaveProgram("curl"))
    GTEST_SKIP() << "rclone or curl";
  RcloneNode node("corvane-rename-taken");
  ASSERT_TRUE(node.Ready());
  fs::create_directories(node.Disk() / "MyStorage");
  testsupport::WriteFile(node.Disk() / "MyStorage" / "a.txt", "a");
  WithNodeFrame(node, [&](CSkyfoldApp&, CMainFrame* frame) {
    CSkyfoldView* view = frame->view();
    ASSERT_TRUE(view->OpenNode("Files", "/MyStorage/"));
    ASSERT_TRUE(ShowsFolder(frame, "Files", "/MyStorage/"));
    testsupport::WriteFile(node.Root() / "taken", "kept");
    ASSERT_EQ(testsupport::Run({"curl", "-sf", "-u", "me:pw", "-T", (node.Root() / "taken").string(),
                                node.Url("/MyStorage/taken.txt")})
                  .exitCode,
              0);
    BoxAnswerer answerer;
    auto rename = [&](const std::string& from, const std::string& to) {
      const long row = RowOf(view, from);
      ASSERT_GE(row, 0) << from;
      view->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
      view->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                         wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
      ASSERT_TRUE(view->RunCommand(ID_FILE_RENAME));
      ASSERT_TRUE(view->IsEditing());
      view->editor()->SetValue(wxString::FromUTF8(to));
      view->EndCellEdit(row, 0);
    };
    rename("a.txt", "taken.txt");
    EXPECT_TRUE(wxtest::PumpUntil([&] { return answerer.answered() >= 1 && !view->IsBusy(); }))
        << "no word of the refusal";
    EXPECT_EQ(testsupport::ReadFile(node.Disk() / "MyStorage" / "taken.txt"), "kept");
    EXPECT_EQ(testsupport::ReadFile(node.Disk() / "MyStorage" / "a.txt"), "a");
    ASSERT_TRUE(wxtest::PumpUntil([&] { return RowOf(view, "a.txt") >= 0 && !view->IsListing(); }));
    rename("a.txt", "A.txt");
    EXPECT_TRUE(wxtest::PumpUntil([&] { return fs::exists(node.Disk() / "MyStorage" / "A.txt"); }));
    EXPECT_FALSE(fs::exists(node.Disk() / "MyStorage" / "a.txt"));
    EXPECT_EQ(answerer.answered(), 1);
  });
}

// An action of the frame's engine that runs until it is let go or aborted.
class HeldAction : public CCrvComnAction {
 public:
  explicit HeldAction(std::atomic<bool>& release)
      : CCrvComnAction(nullptr, "", "", nullptr), release_(release) {}
  int RunMainAction() override {
    while (!release_ && !IsAborted()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return IsAborted() ? COMN_ACTION_ABORTED : COMN_ACTION_DONE;
  }

 private:
  std::atomic<bool>& release_;
};

// While a batch of a frame runs, the application does not end, the frame
// does not close and the node list cannot change; afterwards all can. A
// cancelled batch, whose refresh the cancel dropped, still lists the folder
// again. Switching a folder from the icon style to the detail style gives the
// folder's columns, without a complaint of the toolkit.
TEST_F(ShellWindows, ABatchGuardsTheExitAndACancelledOneStillRefreshes) {
  if (!testsupport::HaveProgram("rclone")) GTEST_SKIP() << "rclone is not installed";
  RcloneNode node("corvane-batch-guard");
  ASSERT_TRUE(node.Ready());
  fs::create_directories(node.Disk() / "MyStorage");
  testsupport::WriteFile(node.Disk() / "MyStorage" / "a.txt", "a");
  static int assertions = 0;
  assertions = 0;
  wxAssertHandler_t before = wxSetAssertHandler(
      [](const wxString&, int, const wxString&, const wxString&, const wxString&) { ++assertions; });
  // The listings are counted in the session log.
  OpenSessionLog(node.Paths().sessionLog);
  WithNodeFrame(node, [&](CSkyfoldApp& app, CMainFrame* frame) {
    CSkyfoldView* view = frame->view();
    // The node's own style is the icon style.
    app.nodeList().lookup("Files")->listStyleCode = "0";
    ASSERT_TRUE(view->OpenNode("Files", "/MyStorage/"));
    ASSERT_TRUE(ShowsFolder(frame, "Files", "/MyStorage/"));
    EXPECT_EQ(view->ViewStyle(), 0);
    view->SetViewStyle(1);
    EXPECT_EQ(view->GetColumnCount(), 4) << "the folder's columns";
    EXPECT_EQ(assertions, 0) << "the toolkit complained";

    std::atomic<bool> release{false};
    std::vector<CSkyfoldView::Queued> batch;
    batch.push_back({"HeldAction", std::make_unique<HeldAction>(release)});
    ASSERT_TRUE(view->QueueBatch("ShellWindows", std::move(batch)));
    ASSERT_TRUE(wxtest::PumpUntil([&] { return app.IsAsyncTransferRunning(); })) << "the batch never counted";
    EXPECT_FALSE(app.OnAppExit());
    EXPECT_FALSE(app.OnUpdateAppExit());
    EXPECT_TRUE(view->CommandState().transfersRunning);
    EXPECT_FALSE(frame->Close());
    release = true;
    ASSERT_TRUE(wxtest::PumpUntil([&] { return !app.IsAsyncTransferRunning() && !view->IsBusy(); }));
    EXPECT_TRUE(app.OnUpdateAppExit());

    // A batch as a paste queues it, cancelled while its first action runs.
    release = false;
    ASSERT_TRUE(frame->engine().RegisterAction(new HeldAction(release)));
    ASSERT_TRUE(frame->engine().RegisterAction(new CCrvComnActionRefreshWeak(view->FrameWindow())));
    ASSERT_TRUE(wxtest::PumpUntil([&] { return frame->engine().IsActionRunning(); }));
    auto listings = [&] {
      return Count(testsupport::ReadFile(node.Paths().sessionLog), " rows shown for \"/MyStorage/\"");
    };
    const size_t before = listings();
    frame->engine().Cancel();
    EXPECT_TRUE(
        wxtest::PumpUntil([&] { return listings() > before && !view->IsBusy(); }, std::chrono::seconds(30)))
        << "the folder was not listed again\n"
        << [&] {
             const std::string log = testsupport::ReadFile(node.Paths().sessionLog);
             return log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
           }();
  });
  wxSetAssertHandler(before);
}

}  // namespace

int main(int argc, char** argv) { return wxtest::RunAllTestsWithWx(argc, argv); }
