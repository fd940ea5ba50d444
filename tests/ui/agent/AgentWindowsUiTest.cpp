// The agent's information dialog on a display: its page in the wizard's
// language, and its OK and Cancel buttons (clicked on the page) ending it.
// The main window's own face until its page has loaded, its about box, and
// the ending of every open dialog and box at a stop.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "agent/app/window/CAboutDlg.h"
#include "agent/app/window/CAgentCover.h"
#include "agent/app/window/CCVAgentDlg.h"
#include "agent/app/window/CInfoDlg.h"
#include "agent/app/window/OpenDialogs.h"
#include "agent/settings/SettingsRecord.h"
#include "platform/ui/WebPane.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WxUiTest.h"

namespace {

namespace fs = std::filesystem;
const fs::path kShots = CORVANE_BINARY_DIR "/screenshots";
const fs::path kProgramDir = CORVANE_BINARY_DIR "/agent/app/program";

// Runs `step` every 200 ms until it returns true (inside the modal loop).
void Poll(std::function<bool()> step) {
  auto* timer = new wxTimer();
  timer->Bind(wxEVT_TIMER, [timer, step](wxTimerEvent&) {
    if (!step()) return;
    timer->Stop();
    timer->CallAfter([timer] { delete timer; });
  });
  timer->Start(200);
}

TEST(AgentWindows, InfoDialogShowsItsPageInTheLanguageAndEndsByItsButtons) {
  struct Case {
    const char* language;
    const char* button;
    int result;
    const char* expectedText;
  } cases[] = {{"en", "ButtonOK", wxID_OK, "signup key"}, {"ja", "ButtonCancel", wxID_CANCEL, "サインアップキー"}};
  for (const auto& c : cases) {
    CInfoDlg dialog(nullptr, c.language, kProgramDir);
    // A script error is reported here, not in a box nobody answers.
    std::vector<std::string> errors;
    dialog.SetErrorBox([&errors](const std::string& text) { errors.push_back(text); });
    int settleTicks = 0;
    EXPECT_EQ(dialog.GetTitle().utf8_string(), CInfoDlg::Title(c.language));
    std::string shown;
    int loadedTicks = 0;
    Poll([&] {
      // Read until the page shows its language: a read started while the
      // dialog's own page scripts wait for their answer gets theirs instead.
      // The first read waits a second after the load, when the dialog's own
      // calls at page completion are answered.
      if (!dialog.IsPageLoaded() || ++settleTicks < 5) return false;
      dialog.RunPageScript("document.body.innerText", &shown);
      if (shown.find(c.expectedText) == std::string::npos && ++loadedTicks < 300) return false;
      fs::create_directories(kShots);
      std::string shot = (kShots / (std::string("agent-info-") + c.language + ".png")).string();
      std::system(("import -window root '" + shot + "' 2>/dev/null").c_str());
      // The page's own button, clicked by script: the bridge turns it into
      // the dialog's click.
      dialog.RunPageScript(std::string("document.getElementById('") + c.button + "').click()", nullptr);
      return true;
    });
    EXPECT_EQ(dialog.ShowModal(), c.result) << c.language;
    EXPECT_TRUE(errors.empty()) << c.language << ": " << errors.front();
    EXPECT_NE(shown.find(c.expectedText), std::string::npos) << c.language << ": " << shown;
  }
}

// A page script waits for its answer from the browser process without
// running the window's events: work posted to the window meanwhile runs once
// the script has answered, never inside it (a second script would fail there
// and show an error box over the main window).
TEST(AgentWindows, WorkPostedWhileAPageScriptWaitsRunsOnceItHasAnswered) {
  CInfoDlg dialog(nullptr, "en", kProgramDir);
  std::vector<std::string> errors;
  dialog.SetErrorBox([&errors](const std::string& text) { errors.push_back(text); });
  std::vector<std::string> order;
  int settleTicks = 0;
  Poll([&] {
    if (!dialog.IsPageLoaded() || ++settleTicks < 5) return false;
    dialog.CallAfter([&] {
      order.push_back("posted");
      dialog.AfterScripts([&] {
        std::string value;
        order.push_back(dialog.RunPageScript("'second'", &value) ? value : "failed");
      });
    });
    std::string value;
    const bool ok = dialog.RunPageScript("(function(){var t=Date.now();while(Date.now()-t<800){}return 'first';})()",
                                         &value);
    order.push_back(ok ? value : "failed");
    dialog.CallAfter([&] { dialog.EndDialog(wxID_OK); });
    return true;
  });
  EXPECT_EQ(dialog.ShowModal(), wxID_OK);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "posted", "second"}));
  EXPECT_TRUE(errors.empty());
}

// The open about box, if any.
CAboutDlg* OpenAboutBox() {
  for (wxWindow* window : wxTopLevelWindows)
    if (auto* about = dynamic_cast<CAboutDlg*>(window); about && about->IsModal()) return about;
  return nullptr;
}

// The texts of a window's static texts.
std::vector<std::string> Texts(wxWindow* window) {
  std::vector<std::string> texts;
  for (wxWindow* child : window->GetChildren())
    if (auto* text = wxDynamicCast(child, wxStaticText)) texts.push_back(text->GetLabel().utf8_string());
  return texts;
}

// The main window on settings of its own that start no server; `ended` is
// set once it has ended (the caller destroys the window).
struct MainWindowWithoutServer {
  MainWindowWithoutServer() {
    settings.profilePath = dir / "profile.ini";
    settings.account = "owner@corvane.example";
    settings.nodeName = "corvane-demo";
    settings.autoLogin = false;
    settings.rootPath = (dir / "RootDir").string();
    AgentDlgOptions options;
    options.programDir = kProgramDir;
    options.dataDir = dir / "data";
    options.language = "en";
    window = new CCVAgentDlg(settings, options, [this] { ended = true; });
  }
  testsupport::TempDir dir;
  SettingsRecord settings;
  bool ended = false;
  CCVAgentDlg* window = nullptr;
};

// The window the agent opens shows its own drawn face (the page's header and
// state line) until the page has loaded; the browser is made only once that
// face has been painted. The page then takes its place for good. A window
// that is not on the screen loads its page all the same.
TEST(AgentWindows, TheMainWindowShowsItsOwnFaceUntilItsPageHasLoaded) {
  for (bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "shown" : "not shown");
    MainWindowWithoutServer main;
    CCVAgentDlg* window = main.window;
    bool& ended = main.ended;
    auto cover = [window] {
      for (wxWindow* child : window->GetChildren())
        if (dynamic_cast<CAgentCover*>(child)) return child;
      return static_cast<wxWindow*>(nullptr);
    };
    ASSERT_NE(cover(), nullptr);
    EXPECT_EQ(window->WebView(), nullptr) << "no browser before the face has been painted";
    if (shown) {
      window->Show();
      ASSERT_TRUE(wxtest::PumpUntil([&] { return window->WebView() != nullptr; }));
      if (!window->IsPageLoaded()) {
        EXPECT_TRUE(cover()->IsShown());
        EXPECT_FALSE(window->WebView()->IsShown()) << "the browser stays behind the face until its page has loaded";
        fs::create_directories(kShots);
        wxRect r = window->GetScreenRect().Inflate(20);
        testsupport::Run({"import", "-window", "root", "-crop",
                          std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) +
                              "+" + std::to_string(r.y),
                          (kShots / "agent-cover.png").string()},
                         "", std::chrono::seconds(20));
      }
    }
    ASSERT_TRUE(wxtest::PumpUntil([&] { return window->IsPageLoaded() || window->HasPageFailed(); }));
    ASSERT_TRUE(window->IsPageLoaded());
    EXPECT_EQ(cover(), nullptr);
    EXPECT_TRUE(window->WebView()->IsShown());
    std::string state;
    EXPECT_TRUE(window->RunPageScript("document.getElementById('stateText').textContent", &state));
    EXPECT_EQ(state, "Stopped");
    window->RequestExit();
    EXPECT_TRUE(wxtest::PumpUntil([&] { return ended; }));
    window->Destroy();
    wxtest::Pump(200);
  }
}

// The main window without a server: its system commands 0x10 to 0x1F open
// the about box, which its OK button ends; other commands open nothing.
TEST(AgentWindows, TheMainWindowsAboutBoxOpensForItsSystemCommandsAndEndsByOk) {
  MainWindowWithoutServer main;
  CCVAgentDlg* window = main.window;
  bool& ended = main.ended;
  window->Show();
  ASSERT_TRUE(wxtest::PumpUntil([&] { return window->IsPageLoaded() || window->HasPageFailed(); }));

  // Whenever the box is open: its title and texts are read, and its OK
  // button is clicked (as a click reaches the dialog).
  int opened = 0;
  bool done = false;
  std::string title;
  std::vector<std::string> texts;
  Poll([&] {
    if (done) return true;
    CAboutDlg* about = OpenAboutBox();
    if (!about) return false;
    if (++opened == 1) wxtest::WindowShot(about, kShots / "agent-about.png");
    title = about->GetTitle().utf8_string();
    texts = Texts(about);
    auto* ok = wxDynamicCast(about->FindWindow(wxID_OK), wxButton);
    if (!ok) {
      ADD_FAILURE() << "no OK button";
      about->EndModal(wxID_CANCEL);
      return false;
    }
    wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
    click.SetEventObject(ok);
    ok->ProcessWindowEvent(click);
    return false;
  });
  struct Case {
    int command;
    bool opens;
  } cases[] = {{0x10, true}, {0x1F, true}, {0x0F, false}, {0x20, false}};
  for (const auto& c : cases) {
    const int before = opened;
    title.clear();
    texts.clear();
    window->OnSysCommand(c.command);
    EXPECT_EQ(OpenAboutBox(), nullptr) << std::hex << c.command;
    EXPECT_EQ(opened - before, c.opens ? 1 : 0) << std::hex << c.command;
    if (!c.opens) continue;
    EXPECT_EQ(title, "Corvane@Agent");
    EXPECT_EQ(texts, std::vector<std::string>{"Corvane-Agent Version 1.0.0.0"});
  }
  done = true;
  wxtest::Pump(400);
  window->RequestExit();
  EXPECT_TRUE(wxtest::PumpUntil([&] { return ended; }));
  window->Destroy();
  wxtest::Pump(200);
}

// At a stop nothing waits for an answer: a native box (whose loop is GTK's,
// not the program's), a dialog of the program, and a native box opened from
// within such a dialog all end as cancelled, at once.
TEST(AgentWindows, EndOpenDialogsEndsNativeBoxesAndModalDialogsAlsoNested) {
  struct Case {
    const char* name;
    bool dialog;  // the program's own modal dialog
    bool box;     // a native box (inside the dialog, when both)
    int ended;
  } cases[] = {{"native box", false, true, 1}, {"dialog", true, false, 1}, {"box inside a dialog", true, true, 2}};
  for (const auto& c : cases) {
    bool boxShown = false, dialogShown = false;
    int boxResult = 0, ended = -1;
    auto openBox = [&] {
      wxMessageDialog box(nullptr, "Do you want to quit?", "Corvane@Agent", wxYES_NO | wxICON_QUESTION);
      boxShown = true;
      boxResult = box.ShowModal();
    };
    Poll([&] {
      // Both are up: the timer runs inside the innermost loop.
      if ((c.box && !boxShown) || (c.dialog && !dialogShown)) return false;
      ended = EndOpenDialogs();
      return true;
    });
    if (c.dialog) {
      wxDialog dialog(nullptr, wxID_ANY, "Corvane@Agent - Signup");
      // Runs inside the dialog's modal loop.
      dialog.CallAfter([&] {
        dialogShown = true;
        if (c.box) openBox();
      });
      EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL) << c.name;
    } else {
      openBox();
    }
    if (c.box) {
      EXPECT_EQ(boxResult, wxID_CANCEL) << c.name;
    }
    EXPECT_EQ(ended, c.ended) << c.name;
    EXPECT_EQ(EndOpenDialogs(), 0) << c.name << ": nothing is left open";
  }
}

}  // namespace

int main(int argc, char** argv) {
  // As in the agent: the pages' browser in a process of its own.
  platform::ui::UseBrowserProcess(true);
  return wxtest::RunAllTestsWithWx(argc, argv);
}
