// The signup wizard on a real WebKitGTK page against the registry stand-in
// over HTTPS (test CA): the test clicks the page's own buttons, fills its
// fields, answers the message boxes a person would see, and checks the
// profile on disk. Screenshots of every step go to $CORVANE_SCREENSHOT_DIR
// when it is set.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <thread>

#include "agent/app/signup/CSignup.h"
#include "agent/app/signup/CSignupAboutDlg.h"
#include "agent/app/startup/CCVAgentApp.h"
#include "agent/app/texts/AgentStrings.h"
#include "platform/ui/WebPane.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WxUiTest.h"
#include "tools/registry-standin/RegistryStandin.h"

namespace {

namespace fs = std::filesystem;

using wxtest::PumpUntil;
using wxtest::Settle;

// Into $CORVANE_SCREENSHOT_DIR, when it is set.
void Shot(wxWindow* window, const std::string& name) {
  const char* folder = std::getenv("CORVANE_SCREENSHOT_DIR");
  if (folder && *folder) wxtest::WindowShot(window, fs::path(folder) / (name + ".png"));
}

Json::Value Accounts() {
  return standin::RegistryAccounts(
      {{"jerry@example.com", "pw of jerry", "E42", "relay-pw", "jerry-pc", "broker.example", "relay.example", "JP"}});
}

class SignupUiTest : public ::testing::Test {
 protected:
  SignupUiTest() : certs(dir / "certs"), registry(dir.path(), certs, Accounts()) {
    setenv("CORVANE_CA_FILE", certs.ca.string().c_str(), 1);
    settings.profilePath = dir / "profile.ini";
  }

  SignupOptions Options() {
    SignupOptions o;
    o.pageFolder = fs::path(CORVANE_SOURCE_DIR) / "agent" / "app" / "Design" / "html";
    o.registry = registry.registryUrl;
    return o;
  }
  void Open(CSignup& dialog) {
    dialog.SetMessageSink([this, &dialog](const std::string& text, bool question) {
      messages.push_back(text);
      return ShowRealBox(dialog, text, question);
    });
    dialog.Start();
    dialog.Show();
    ASSERT_TRUE(PumpUntil([&] { return dialog.Logic().pageLoaded() || dialog.HasPageFailed(); }));
    ASSERT_TRUE(dialog.Logic().pageLoaded());
    Settle();
  }
  // The desktop's own box, photographed, then answered with Enter (OK, or
  // the default button of a question).
  bool ShowRealBox(CSignup& dialog, const std::string& text, bool question) {
    wxMessageDialog box(&dialog, wxString::FromUTF8(text), dialog.GetTitle(),
                        question ? (wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION) : (wxOK | wxICON_EXCLAMATION));
    wxTimer timer;
    // Again while the box is up: on a loaded display the window manager may
    // not have given it the keyboard yet, and the key went elsewhere.
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      if (!boxShot.empty()) Shot(&dialog, boxShot);
      boxShot.clear();
      wxUIActionSimulator().Char(WXK_RETURN);
    });
    timer.Start(1200);
    return box.ShowModal() == wxID_YES;
  }
  std::string ShownStep(CSignup& dialog) {
    std::string id;
    dialog.RunPageScript("(function(){var s=document.querySelector('.step.shown');return s?s.id:'';})()", &id);
    return id;
  }
  void Click(CSignup& dialog, const std::string& id) {
    ASSERT_TRUE(dialog.RunPageScript("document.getElementById(" + platform::ui::JsonQuote(id) + ").click();'ok'",
                                     nullptr));
  }
  // Clicks and waits for the wizard to reach the step.
  void ClickTo(CSignup& dialog, const std::string& id, int step) {
    Click(dialog, id);
    ASSERT_TRUE(PumpUntil([&] { return dialog.Logic().step() == step; }))
        << id << " left the wizard at " << dialog.Logic().step();
    Settle();
    EXPECT_EQ(ShownStep(dialog), "step" + std::to_string(step));
  }
  SettingsRecord Stored() {
    SettingsRecord again;
    again.profilePath = settings.profilePath;
    again.Load();
    return again;
  }

  testsupport::TempDir dir;
  standin::Certificates certs;
  standin::RegistryStandin registry;
  SettingsRecord settings;
  std::vector<std::string> messages;
  std::string boxShot;
};

TEST_F(SignupUiTest, NewUserGetsTheKeyMailAndEndsWithTheAccountStored) {
  CSignup dialog(settings, Options());
  Open(dialog);
  EXPECT_EQ(dialog.GetTitle(), "Corvane@Agent - Signup");
  EXPECT_EQ(dialog.GetClientSize(), wxSize(440, 340));
  EXPECT_EQ(ShownStep(dialog), "step0");
  Shot(&dialog, "signup-01-start");

  ClickTo(dialog, "BtnSignup", 1);
  Shot(&dialog, "signup-02-new-road");
  ClickTo(dialog, "foot_right_img", 2);

  // The page's own check: an address without "@" asks nothing.
  ASSERT_TRUE(dialog.WritePageValues({{"TextMailAddressCheck", "tom.example.com"}}));
  Click(dialog, "foot_right_img");
  Settle(800);
  EXPECT_EQ(dialog.Logic().step(), 2);
  EXPECT_TRUE(registry.Requests().empty());
  Shot(&dialog, "signup-03-mail-remark");

  ASSERT_TRUE(dialog.WritePageValues({{"TextMailAddressCheck", "tom@example.com"}}));
  Shot(&dialog, "signup-04-mail");
  boxShot = "signup-05-key-mailed";
  ClickTo(dialog, "foot_right_img", 3);
  ASSERT_EQ(messages.size(), 1u) << "the key-mail information";

  std::string key = testsupport::ReadFile(registry.state() / "mail-tom@example.com.txt");
  ASSERT_TRUE(dialog.WritePageValues(
      {{"TextSignupKey", key}, {"PasswordSignupPassword", "tom's pw"}, {"PasswordSignupPassword2", "tom's pw"}}));
  Shot(&dialog, "signup-06-key");
  ClickTo(dialog, "foot_right_img", 4);
  std::string shown;
  dialog.RunPageScript("document.getElementById('span_password').textContent", &shown);
  EXPECT_EQ(shown.find("tom"), std::string::npos) << "the password is shown masked: " << shown;
  dialog.RunPageScript("document.getElementById('span_nodename').textContent", &shown);
  EXPECT_EQ(shown, "tom pc");
  Shot(&dialog, "signup-07-finished");

  SettingsRecord s = Stored();
  EXPECT_EQ(s.account, "tom@example.com");
  EXPECT_EQ(s.password, "tom's pw");
  EXPECT_EQ(s.nodeName, "tom pc");
  EXPECT_EQ(s.relay.antioverlap.size(), 32u);
  EXPECT_EQ(testsupport::ReadFile(settings.profilePath).find("tom's pw"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(settings.profilePath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Click(dialog, "BtnLaunch");
  ASSERT_TRUE(PumpUntil([&] { return dialog.HasEnded(); }));
  EXPECT_EQ(dialog.GetReturnCode(), kSignupResultComplete);
}

TEST_F(SignupUiTest, ExistingUserSignsInAfterAWrongPassword) {
  CSignup dialog(settings, Options());
  Open(dialog);
  ClickTo(dialog, "BtnReConfig", 5);
  ASSERT_TRUE(dialog.WritePageValues(
      {{"TextReConfigMailAddress", "jerry@example.com"}, {"PasswordReConfigPassword", "not it"}}));
  Shot(&dialog, "signup-08-sign-in");
  boxShot = "signup-09-sign-in-refused";
  Click(dialog, "foot_right_img");
  ASSERT_TRUE(PumpUntil([&] { return !messages.empty(); }));
  Settle();
  EXPECT_EQ(messages, (std::vector<std::string>{LoadAgentString(113, "en")}));
  EXPECT_EQ(dialog.Logic().step(), 5);
  auto values = dialog.ReadPageValues({"PasswordReConfigPassword", "TextReConfigMailAddress"});
  ASSERT_TRUE(values);
  EXPECT_EQ((*values)["PasswordReConfigPassword"], "") << "backtoStart clears the password";
  EXPECT_EQ((*values)["TextReConfigMailAddress"], "jerry@example.com");

  ASSERT_TRUE(dialog.WritePageValues({{"PasswordReConfigPassword", "pw of jerry"}}));
  ClickTo(dialog, "foot_right_img", 6);
  Shot(&dialog, "signup-10-signed-in");
  SettingsRecord s = Stored();
  EXPECT_EQ(s.account, "jerry@example.com");
  EXPECT_EQ(s.nodeName, "jerry-pc");
  EXPECT_EQ(s.relay.account, "E42");
  EXPECT_EQ(s.relay.password, "relay-pw");

  Click(dialog, "BtnLaunch2");
  ASSERT_TRUE(PumpUntil([&] { return dialog.HasEnded(); }));
  EXPECT_EQ(dialog.GetReturnCode(), kSignupResultComplete);
}

TEST_F(SignupUiTest, ReturnAndEscapeInAFieldNeitherSubmitNorClose) {
  registry.Answer("/qn/qnode/api/mchk.jsp", 200, "err-003");
  CSignup dialog(settings, Options());
  Open(dialog);
  ClickTo(dialog, "BtnSignup", 1);
  ClickTo(dialog, "foot_right_img", 2);
  ASSERT_TRUE(dialog.WritePageValues({{"TextMailAddressCheck", "bad@example.com"}}));
  dialog.RunPageScript("document.getElementById('TextMailAddressCheck').focus();'ok'", nullptr);
  dialog.Raise();
  // The keys reach the field only once the wizard has the keyboard.
  ASSERT_TRUE(PumpUntil([&] { return dialog.IsActive(); }));
  Settle();
  wxUIActionSimulator sim;
  sim.Char(WXK_RETURN);
  Settle(300);
  sim.Char(WXK_ESCAPE);
  Settle(800);
  EXPECT_FALSE(dialog.HasEnded());
  EXPECT_EQ(dialog.Logic().step(), 2);
  EXPECT_TRUE(registry.Requests().empty());

  boxShot = "signup-11-mail-refused";
  Click(dialog, "foot_right_img");
  ASSERT_TRUE(PumpUntil([&] { return !messages.empty(); }));
  Settle();
  EXPECT_EQ(messages, (std::vector<std::string>{LoadAgentString(107, "en")}));
  EXPECT_EQ(ShownStep(dialog), "step2");

  // The window's close button asks first; the default answer (No) keeps it.
  messages.clear();
  dialog.Close();
  ASSERT_TRUE(PumpUntil([&] { return !messages.empty(); }));
  Settle();
  EXPECT_EQ(messages, (std::vector<std::string>{LoadAgentString(103, "en")}));
  EXPECT_FALSE(dialog.HasEnded());

  // The system commands 0x10 to 0x1F open the about box; Return (its OK
  // button) closes it and the wizard stays where it was.
  for (int command : {0x10, 0x1F}) {
    std::string title, text;
    wxTimer timer;
    // Return once the box has the keyboard (a key sent before goes to the
    // wizard); again after a while should it not have ended by then.
    std::chrono::steady_clock::time_point pressed{};
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      for (wxWindow* top : wxTopLevelWindows) {
        auto* about = dynamic_cast<CSignupAboutDlg*>(top);
        if (!about || !about->IsShown() || !about->IsActive()) continue;
        if (std::chrono::steady_clock::now() - pressed < std::chrono::seconds(2)) return;
        title = about->GetTitle().utf8_string();
        text.clear();
        for (wxWindow* child : about->GetChildren())
          if (auto* label = dynamic_cast<wxStaticText*>(child)) text += label->GetLabel().utf8_string();
        if (command == 0x10 && pressed == std::chrono::steady_clock::time_point{}) Shot(about, "signup-12-about");
        wxUIActionSimulator().Char(WXK_RETURN);
        pressed = std::chrono::steady_clock::now();
      }
    });
    timer.Start(200);
    dialog.OnSysCommand(command);
    EXPECT_EQ(title, "Corvane@Agent") << command;
    EXPECT_EQ(text, "Corvane-Agent Version 1.0.0.0") << command;
  }
  EXPECT_FALSE(dialog.HasEnded());
  EXPECT_EQ(ShownStep(dialog), "step2");
}

// The program's start-up with the real wizard as its signup seam: a first
// start without an account shows the wizard, the user signs in, and the main
// window (a seam here) follows with the stored account.
TEST_F(SignupUiTest, AFirstStartWithoutAnAccountRunsTheWizardThenTheMainWindow) {
  static_assert(kSignupResultComplete == kSignupComplete);
  fs::create_directories(dir / "run");
  fs::create_directories(dir / "program");
  setenv("CORVANE_RUNTIME_DIR", (dir / "run").c_str(), 1);
  AgentAppOptions options;
  options.programDir = dir / "program";
  options.profilePath = settings.profilePath;
  options.dataDir = dir / "data" / "Corvane" / "Agent";

  std::vector<std::string> trace;
  SignupOptions signup = Options();
  wxTimer driver;
  int actedOn = -1;
  std::chrono::steady_clock::time_point actedAt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  signup.started = [&](CSignup& wizard) {
    // A message is part of the trace, never a box nobody answers.
    wizard.SetMessageSink([&trace](const std::string& text, bool) {
      trace.push_back("message: " + text);
      return false;
    });
    wizard.SetErrorBox([&trace](const std::string& text) { trace.push_back("script error: " + text); });
    // The user's part, one step per tick of the dialog's own event loop;
    // a step is acted on again only after 5 s (a slow answer spans ticks).
    // A tick that comes while one of the wizard's own page scripts waits for
    // its answer (filling a step just loaded) acts once that script has
    // answered: a script run inside that wait would make both fail.
    driver.Bind(wxEVT_TIMER, [&wizard, &trace, &actedOn, &actedAt, deadline](wxTimerEvent&) {
      wizard.AfterScripts([&wizard, &trace, &actedOn, &actedAt, deadline] {
        CSignupLogic& logic = wizard.Logic();
        if (wizard.HasEnded()) return;
        if (std::chrono::steady_clock::now() > deadline) {
          trace.push_back("gave up at step " + std::to_string(logic.step()));
          wizard.EndDialog(wxID_CANCEL);
          return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!logic.pageLoaded() || (logic.step() == actedOn && now - actedAt < std::chrono::seconds(5)))
          return;
        actedOn = logic.step();
        actedAt = now;
        auto click = [&wizard](const char* id) {
          wizard.RunPageScript(std::string("document.getElementById('") + id + "').click();'ok'", nullptr);
        };
        if (logic.step() == 0) {
          trace.push_back("wizard shown");
          click("BtnReConfig");
        } else if (logic.step() == 5) {
          wizard.WritePageValues({{"TextReConfigMailAddress", "jerry@example.com"},
                                  {"PasswordReConfigPassword", "pw of jerry"}});
          click("foot_right_img");
        } else if (logic.step() == 6) {
          click("BtnLaunch2");
        }
      });
    });
    driver.Start(300);
  };
  AgentAppSeams seams;
  seams.loadImageLibrary = [](const fs::path&) { return true; };
  seams.unloadImageLibrary = [] {};
  seams.signup = [&](SettingsRecord& s) {
    int result = RunSignup(s, signup);
    driver.Stop();
    trace.push_back("signup " + std::to_string(result));
    return result;
  };
  seams.updateCheck = [](SettingsRecord&) { return 0; };
  seams.runMainWindow = [&](SettingsRecord& s) { trace.push_back("main window for " + s.account); };
  seams.destroyMainWindow = [] {};
  seams.freeAllSessions = [] {};
  CCVAgentApp app(seams, options);
  EXPECT_FALSE(app.InitInstance());
  app.ExitInstance();
  unsetenv("CORVANE_RUNTIME_DIR");

  EXPECT_EQ(trace, (std::vector<std::string>{"wizard shown", "signup -2", "main window for jerry@example.com"}));
  EXPECT_EQ(app.ended(), CCVAgentApp::Ended::MainWindowClosed);
  SettingsRecord s = Stored();
  EXPECT_EQ(s.account, "jerry@example.com");
  EXPECT_EQ(s.nodeName, "jerry-pc");
  EXPECT_FALSE(s.rootPath.empty()) << "the first run's folders are kept";
}

class TestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The wizard's texts are the English ones.
  setenv("LANG", "C.UTF-8", 1);
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  // As in the agent: the pages' browser in a process of its own.
  platform::ui::UseBrowserProcess(true);
  wxApp::SetInstance(new TestApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 1;
  delete wxLog::SetActiveTarget(new wxLogStderr);
  int rc;
  {
    wxGUIEventLoop loop;
    wxEventLoopActivator activate(&loop);
    rc = RUN_ALL_TESTS();
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return rc;
}
