// The agent's information dialog on a display: its page in the wizard's
// language, and its OK and Cancel buttons (clicked on the page) ending it.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "agent/app/window/CInfoDlg.h"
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

// A page script waits for its answer in a nested event loop. Work posted to
// the window arrives there; whatever it hands to AfterScripts runs once the
// script has answered, not inside it (a second script would fail there and
// show an error box over the main window).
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
  EXPECT_EQ(order, (std::vector<std::string>{"posted", "first", "second"}));
  EXPECT_TRUE(errors.empty());
}

}  // namespace

int main(int argc, char** argv) { return wxtest::RunAllTestsWithWx(argc, argv); }
