// What the in-process window tests share: a wx application started before
// the tests run, pumping its events for a while, screenshots of the whole
// display, and key presses. The binary links wx itself.
#pragma once

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace wxtest {

// Runs the event loop until `done` (true) or the limit (false).
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    wxEventLoopBase::GetActive()->Yield(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Lets the page and the window paint their last change.
inline void Settle(int ms = 400) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  PumpUntil([&] { return std::chrono::steady_clock::now() > end; });
}

// The window with a margin into `file` (PNG).
inline void WindowShot(wxWindow* window, const std::filesystem::path& file) {
  Settle(600);
  wxRect r = window->GetScreenRect().Inflate(20);
  const std::string command = "import -window root -crop " + std::to_string(r.width) + "x" +
                              std::to_string(r.height) + "+" + std::to_string(std::max(0, r.x)) + "+" +
                              std::to_string(std::max(0, r.y)) + " '" + file.string() + "' 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

inline void Pump(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    wxTheApp->ProcessPendingEvents();
    while (wxEventLoopBase::GetActive()->Pending()) wxEventLoopBase::GetActive()->Dispatch();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The whole display into <build>/screenshots/NAME.
inline void Screenshot(const std::string& name) {
  const std::filesystem::path folder = CORVANE_BINARY_DIR "/screenshots";
  std::filesystem::create_directories(folder);
  const std::string command = "import -window root '" + (folder / name).string() + "' 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

inline void Key(int code) {
  wxUIActionSimulator sim;
  sim.Char(code);
}

// A test with a shown frame to own its dialogs.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_ = new wxFrame(nullptr, wxID_ANY, "CorvaneShell", wxDefaultPosition, wxSize(740, 480));
    frame_->Show();
    // Placed and given the keyboard by the window manager (late on a loaded
    // display): the dialogs it owns open over it and its keys reach them.
    PumpUntil([&] { return frame_->IsActive(); }, std::chrono::seconds(30));
    Pump(300);
  }
  void TearDown() override {
    frame_->Destroy();
    Pump(100);
  }
  wxFrame* frame_ = nullptr;
};

class TestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

// The test binary's main: wx first, then every test inside an event loop.
inline int RunAllTestsWithWx(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  wxApp::SetInstance(new TestApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 1;
  // The toolkit's own handler would hold the run in a debug dialog.
  wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                        const wxString& msg) {
    ADD_FAILURE() << "wx assertion " << cond << " in " << func << " at " << file << ":" << line << ": " << msg;
  });
  int rc;
  {
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    rc = RUN_ALL_TESTS();
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return rc;
}

}  // namespace wxtest
