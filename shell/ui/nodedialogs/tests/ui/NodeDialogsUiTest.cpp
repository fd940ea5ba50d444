// The node dialogs on a real WebKitGTK page: the test fills the page's fields
// through the bridge, clicks the page's Save button, and checks the node list
// file on disk. The node registry and the redirect lookup are the registry
// stand-in over HTTPS (test CA); the shared folder is rclone's WebDAV server.
// Screenshots go to $CORVANE_SCREENSHOT_DIR when it is set.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <thread>

#include "shell/storage/log/SessionLog.h"
#include "shell/storage/nodes/BlowFishIO.h"
#include "shell/ui/nodedialogs/DlgNewItem.h"
#include "shell/ui/nodedialogs/NodeDialogTexts.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WxUiTest.h"
#include "tools/registry-standin/RegistryStandin.h"

namespace {

namespace fs = std::filesystem;

using wxtest::PumpUntil;
using wxtest::Settle;

// A screenshot of the dialog's part of the screen, when asked for.
void Shot(wxWindow* window, const std::string& name) {
  // An unset and an empty variable both return here, before the settling wait and the screen
  // capture, so a run without the folder needs no import tool.
  const char* folder = std::getenv("CORVANE_SCREENSHOT_DIR");
  if (!folder || !*folder) return;
  Settle(600);
  wxRect r = window->GetScreenRect().Inflate(40);
  // The capture offset must not be negative, so each coordinate is raised to 0 at least. A 300x200
  // window at (10, 50) inflates to 380x280 at (-30, 10) and gives "380x280+0+10".
  std::string geometry = std::to_string(r.width) + "x" + std::to_string(r.height) + "+" +
                         std::to_string(std::max(0, r.x)) + "+" + std::to_string(std::max(0, r.y));
  testsupport::Run({"import", "-window", "root", "-crop", geometry, (fs::path(folder) / (name + ".png")).string()});
}

// The script itself answers '' when no panel carries the class "shown", so a page between panels
// yields an empty id that matches no expected panel name.
std::string ShownPanel(platform::ui::CHtmlDialog& dialog) {
  std::string id;
  dialog.RunPageScript("(function(){var p=document.querySelector('.panel.shown');return p?p.id:'';})()", &id);
  return id;
}

// JsonQuote turns the id into a script string literal, and the closing 'ok' gives the script a
// plain string as its value. The assertion leaves only this helper; the test that called it goes
// on to its next line.
void ClickPageButton(platform::ui::CHtmlDialog& dialog, const std::string& id) {
  ASSERT_TRUE(dialog.RunPageScript("document.getElementById(" + platform::ui::JsonQuote(id) + ").click();'ok'",
                                   nullptr));
}

class NodeDialogsUiTest : public ::testing::Test {
 protected:
  NodeDialogsUiTest() : certs(dir / "certs"), registry(dir.path(), certs, Accounts()) {
    // The CA file and the endpoints are settings of the whole process, so they are set here,
    // before a test builds its dialog, and each test's constructor replaces those of the test
    // before.
    setenv("CORVANE_CA_FILE", certs.ca.string().c_str(), 1);
    ServiceEndpoints e;
    e.registry = registry.registryUrl;
    e.push = registry.pushUrl;
    SetServiceEndpoints(e);
    OpenSessionLog(dir / "CorvaneShellSessionLog.txt");
    // The file does not exist yet. save() takes no path, so this load is what ties the list to its
    // file.
    list.load(ListFile());
  }
  // The log is closed before it is read back, and this body runs before the member dir is
  // destroyed, so the file is still there to print for a failed test.
  ~NodeDialogsUiTest() override {
    CloseSessionLog();
    if (HasFailure()) std::cerr << testsupport::ReadFile(dir / "CorvaneShellSessionLog.txt");
  }

  // Static because the constructor's initializer list calls it before the fixture is complete. It
  // returns a new value each time, so a test can add nodes or redirects to its own copy without
  // touching the registry already running.
  static Json::Value Accounts() {
    Json::Value a;
    a["mail"] = "me@example.com";
    a["password"] = "pw";
    a["egid"] = "E1";
    a["relay_password"] = "r";
    a["qnhost"] = "Desk PC";
    a["brk"] = "broker.invalid";
    a["proxy"] = "relay.example";
    a["location"] = "jp";
    a["nodes"] = Json::Value(Json::arrayValue);
    Json::Value root;
    root["accounts"].append(a);
    return root;
  }
  fs::path ListFile() const { return dir / "CorvaneShellNodeConf.dat"; }
  // A second list with the same key loads the file, so the titles show what was really saved and
  // not what the dialog's list holds in memory.
  std::vector<std::string> TitlesOnDisk() {
    CNodeItemList again(&key);
    again.load(ListFile());
    std::vector<std::string> out;
    for (const auto& [title, node] : again.nodes()) out.push_back(title);
    return out;
  }
  // Opens the dialog modeless and waits for its page.
  void Open(CDlgNewItem& dialog) {
    // The text is recorded before the box opens, because ShowRealBox returns only after the box
    // has closed. The sink refers to the dialog, so it is of use only while that dialog lives.
    dialog.SetMessageSink([this, &dialog](const std::string& text) {
      messages.push_back(text);
      ShowRealBox(dialog, text);
    });
    dialog.Start();
    dialog.Show();
    // Waiting for either outcome lets a page that cannot load end the wait at once. A test that
    // needs the page must still check IsPageLoaded() itself.
    ASSERT_TRUE(PumpUntil([&] { return dialog.IsPageLoaded() || dialog.HasPageFailed(); }));
    Settle();
  }
  // The message box a person sees, photographed and then closed with Enter.
  void ShowRealBox(CDlgNewItem& dialog, const std::string& text) {
    wxMessageDialog box(&dialog, wxString::FromUTF8(text), dialog.GetTitle(), wxOK | wxICON_EXCLAMATION);
    wxTimer timer;
    // The box is the desktop's own: Enter presses its OK button.
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      // The picture is taken from the timer because the box is on the screen only while ShowModal
      // runs. Clearing the name keeps a later tick or a later message from taking it again.
      if (!shotName.empty()) Shot(&dialog, shotName);
      shotName.clear();
      wxUIActionSimulator().Char(WXK_RETURN);
    });
    // The timer has to run before ShowModal blocks; the box's own event loop then delivers its
    // ticks. It repeats every 1200 ms, so an Enter that the box missed is followed by another.
    timer.Start(1200);
    box.ShowModal();
  }

  // Members are built in this order and destroyed in reverse: certs and registry work inside dir,
  // and list keeps a pointer to key, so dir must come before the first two and key before list.
  testsupport::TempDir dir;
  standin::Certificates certs;
  standin::RegistryStandin registry;
  BlowFishIO key;
  CNodeItemList list{&key};
  std::vector<std::string> messages;
  std::string shotName;
};

TEST_F(NodeDialogsUiTest, NewNodeIsSavedFromThePage) {
  CDlgNewNode dialog(list, 0, nullptr, nullptr);
  Open(dialog);
  ASSERT_TRUE(dialog.IsPageLoaded());
  EXPECT_EQ(dialog.GetTitle(), "Add Node Configuration");
  EXPECT_EQ(ShownPanel(dialog), "page_create");
  Shot(&dialog, "01-new-node-empty");

  // Device "1" leads straight to the finish page, whereas AllDevicesShowTheSelectPage sends "0"
  // and gets a page to choose from first.
  ASSERT_TRUE(dialog.WritePageValues({{"email", "me@example.com"}, {"pass", "pw"}, {"device", "1"}}));
  Shot(&dialog, "02-new-node-filled");
  ClickPageButton(dialog, "ButtonSave");
  // Saving does not end the dialog: it stays open on page_finish until ButtonOK is clicked below,
  // which is why Saved() and HasEnded() are waited for separately.
  ASSERT_TRUE(PumpUntil([&] { return dialog.Saved(); }));
  Settle();
  EXPECT_EQ(ShownPanel(dialog), "page_finish");
  Shot(&dialog, "03-new-node-saved");
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(TitlesOnDisk(), (std::vector<std::string>{"Desk PC"}));
  CNodeItemList again(&key);
  again.load(ListFile());
  ASSERT_NE(again.lookup("Desk PC"), nullptr);
  EXPECT_EQ(again.lookup("Desk PC")->address, "http://relay.example:8081");
  EXPECT_EQ(again.lookup("Desk PC")->userName, "me@example.com");

  ClickPageButton(dialog, "ButtonOK");
  ASSERT_TRUE(PumpUntil([&] { return dialog.HasEnded(); }));
  EXPECT_EQ(dialog.GetReturnCode(), kDialogOk);
}

TEST_F(NodeDialogsUiTest, ARegistryFailureShowsTheErrorAndLeavesTheFileAlone) {
  // One node is saved beforehand so that there is a real file whose bytes can be compared after
  // the failed attempt.
  list.addNode(1, "http://old:8081", "Old", "me@example.com", "pw", "/", "Old", 1, 0, 0);
  ASSERT_EQ(list.save(), 0);
  std::string before = testsupport::ReadFile(ListFile());
  registry.Answer("/qn/qnode/api/getegid.jsp", 500, "busy");

  CDlgNewNode dialog(list, 0, nullptr, nullptr);
  Open(dialog);
  ASSERT_TRUE(dialog.WritePageValues({{"email", "me@example.com"}, {"pass", "pw"}, {"device", "4"}}));
  shotName = "04-new-node-registry-error";
  ClickPageButton(dialog, "ButtonSave");
  ASSERT_TRUE(PumpUntil([&] { return !messages.empty(); }));
  Settle();
  // The expected text comes from the same string table the dialogs use, so rewording it does not
  // break the test. Comparing the whole vector also shows that there was exactly one message.
  EXPECT_EQ(messages, (std::vector<std::string>{LoadNodeDialogString(201, "en")}));
  EXPECT_EQ(ShownPanel(dialog), "page_create") << "the input stays to be corrected";
  EXPECT_FALSE(dialog.Saved());
  // Both sides are checked: the file byte for byte, and the list in memory, which must still hold
  // only "Old".
  EXPECT_EQ(testsupport::ReadFile(ListFile()), before);
  EXPECT_EQ(list.nodes().size(), 1u);
}

TEST_F(NodeDialogsUiTest, AllDevicesShowTheSelectPage) {
  Json::Value root = Accounts();
  Json::Value& nodes = root["accounts"][0]["nodes"];
  auto node = [&](const char* name, const char* suffix, const char* address) {
    Json::Value n(Json::arrayValue);
    for (const char* f : {name, "me@example.com", suffix, address}) n.append(f);
    n.append(1);
    nodes.append(n);
  };
  node("Desk PC", "pc", "relay.example");
  node("Living room", "tv", "10.0.0.5:8081");
  node("Office NAS", "nas", "nas.example");
  // The fixture's registry already runs with an account without nodes, so this test starts another
  // one, in a subfolder of its own, and points the endpoint at it before the dialog is made.
  fs::create_directories(dir / "second");
  standin::RegistryStandin second(dir / "second", certs, root);
  ServiceEndpoints e;
  e.registry = second.registryUrl;
  SetServiceEndpoints(e);

  CDlgNewNode dialog(list, 0, nullptr, nullptr);
  Open(dialog);
  ASSERT_TRUE(dialog.WritePageValues({{"email", "me@example.com"}, {"pass", "pw"}, {"device", "0"}}));
  ClickPageButton(dialog, "ButtonSave");
  ASSERT_TRUE(PumpUntil([&] { return ShownPanel(dialog) == "page_select"; }));
  // A click on the second row deselects it.
  ASSERT_TRUE(dialog.RunPageScript("document.getElementById('device_list_element_frame1').click();'ok'", nullptr));
  Settle();
  Shot(&dialog, "05-new-node-select-devices");
  ClickPageButton(dialog, "ButtonSave_SelectPage");
  ASSERT_TRUE(PumpUntil([&] { return dialog.Saved(); }));
  auto titles = TitlesOnDisk();
  // Rows are numbered from 0, so device_list_element_frame1 is "Living room". Three nodes less
  // that one leave two on disk.
  EXPECT_EQ(titles.size(), 2u);
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Office NAS"), titles.end());
  EXPECT_EQ(std::find(titles.begin(), titles.end(), "Living room"), titles.end());
}

// rclone's WebDAV server with a folder "N1/team docs", user "guest".
class RcloneShare {
 public:
  // The port is chosen first and the folders are made before the server starts; create_directories
  // also makes root itself, which receives the log and the configuration. If the port does not
  // open within 60 seconds, ready stays false, and the test must check it before using the share.
  explicit RcloneShare(const fs::path& root) : port(testsupport::FreePort()) {
    fs::create_directories(root / "dav" / "N1" / "team docs");
    process_ = testsupport::ChildProcess({"rclone", "serve", "webdav", (root / "dav").string(), "--addr",
                                          "127.0.0.1:" + std::to_string(port), "--user", "guest", "--pass", "s3cret",
                                          "--config", (root / "rclone.conf").string()},
                                         root / "rclone.log");
    ready = testsupport::WaitForPort(port, std::chrono::seconds(60));
  }
  int port;
  bool ready = false;

 private:
  testsupport::ChildProcess process_;
};

TEST_F(NodeDialogsUiTest, SharedFolderIsFoundThroughTheRedirectAndSaved) {
  RcloneShare share(dir / "share");
  ASSERT_TRUE(share.ready);
  Json::Value root = Accounts();
  // The redirect key has the space as %20 while the page is given "N1/team docs", so the test
  // passes only if the lookup encodes the path.
  root["redirects"]["/N1/team%20docs/"] = "http://127.0.0.1:" + std::to_string(share.port) + "/";
  fs::create_directories(dir / "lookup");
  standin::RegistryStandin lookup(dir / "lookup", certs, root);

  NodeDialogServices services = NodeDialogServices::Real();
  services.share.domain = "127.0.0.1";
  services.share.lookupUrl = lookup.registryUrl;
  // No server is started on this port, so the share can be reached only through the address that
  // the redirect returns.
  services.share.defaultWeb = "http://127.0.0.1:" + std::to_string(testsupport::FreePort());

  CDlgNewSharedFolder dialog(list, 0, nullptr, nullptr, services);
  Open(dialog);
  EXPECT_EQ(dialog.GetTitle(), "Add Shared Folder Configuration");
  ASSERT_TRUE(dialog.WritePageValues({{"address", "N1/team docs"}, {"login", "guest"}, {"pass", "s3cret"}}));
  Shot(&dialog, "06-shared-folder-filled");
  ClickPageButton(dialog, "ButtonSave");
  // A message ends the wait as well as a save does, so a failure shows up at once and the next
  // check prints the session log.
  ASSERT_TRUE(PumpUntil([&] { return dialog.Saved() || !messages.empty(); }));
  EXPECT_TRUE(messages.empty()) << testsupport::ReadFile(dir / "CorvaneShellSessionLog.txt");
  Settle();
  EXPECT_EQ(ShownPanel(dialog), "page_view");
  Shot(&dialog, "07-shared-folder-saved");
  CNodeItemList again(&key);
  again.load(ListFile());
  CNodeItem* node = again.lookup("New Shared Folder");
  ASSERT_NE(node, nullptr);
  // The typed "N1/team docs" is stored in parts: node name "N1" and folder "/team docs/" with a
  // slash at both ends. The address is the redirect's target without its final slash.
  EXPECT_EQ(node->address, "http://127.0.0.1:" + std::to_string(share.port));
  EXPECT_EQ(node->nodeName, "N1");
  EXPECT_EQ(node->folder, "/team docs/");
  EXPECT_EQ(node->nodeType, "2");
  EXPECT_TRUE(lookup.LastRequest().secure);

  // A folder that the server does not have: the error, and no change.
  std::string before = testsupport::ReadFile(ListFile());
  // Same list and same services as before; only the folder differs, and "N1/missing" has neither a
  // redirect entry nor a directory on the server.
  CDlgNewSharedFolder wrong(list, 0, nullptr, nullptr, services);
  Open(wrong);
  ASSERT_TRUE(wrong.WritePageValues({{"address", "N1/missing"}, {"login", "guest"}, {"pass", "s3cret"}}));
  shotName = "08-shared-folder-error";
  ClickPageButton(wrong, "ButtonSave");
  ASSERT_TRUE(PumpUntil([&] { return !messages.empty(); }));
  EXPECT_EQ(messages, (std::vector<std::string>{LoadNodeDialogString(217, "en")}));
  EXPECT_EQ(ShownPanel(wrong), "page_input");
  EXPECT_EQ(testsupport::ReadFile(ListFile()), before);
}

TEST_F(NodeDialogsUiTest, APageThatCannotLoadFailsCleanly) {
  // Page number 999 cannot be loaded, which is the failure under test. The logic is set in the
  // constructor body because Page() belongs to the base class, which must be complete first.
  struct Missing : CDlgNewItem {
    Missing(CNodeItemList& list) : CDlgNewItem(nullptr, 999) {
      SetLogic(std::make_unique<CNewNodeLogic>(Page(), list, 0, nullptr, NodeDialogServices::Real(), "en"));
    }
  } dialog(list);
  std::vector<std::string> errors;
  // Errors go to this vector and not to a box, so nothing waits for a key press; it has to be set
  // before Open starts the page.
  dialog.SetErrorBox([&](const std::string& text) { errors.push_back(text); });
  Open(dialog);
  EXPECT_FALSE(dialog.IsPageLoaded());
  EXPECT_FALSE(dialog.HasScriptObject());
  EXPECT_EQ(errors, (std::vector<std::string>{"NULL pointer"}));
  // Without a script object each call returns false, with or without arguments, and neither adds a
  // second entry to errors.
  EXPECT_FALSE(dialog.CallScript("gotoFinishPage"));
  EXPECT_FALSE(dialog.CallScript("gotoSelectPage", {"[]"}));
  EXPECT_EQ(errors.size(), 1u) << "the missing script object is shown once";
  // LastError() keeps the text with its heading, while the error box was given only "NULL
  // pointer".
  EXPECT_EQ(dialog.LastError(), "Applicaion script error:\nNULL pointer");
}

// The bridge on its own, with a page from a folder (as the agent shows its
// pages): page calls through CHtmlScript, values both ways.
TEST(HtmlBridgeUiTest, FolderPagesAnswerCallsAndValues) {
  testsupport::TempDir pages;
  // join returns arguments.length too, so the test sees how many arguments arrived, and count
  // returns a number to show what happens to a result that is not a string.
  testsupport::WriteFile(pages / "page.html",
                         "<!DOCTYPE html><html><head><meta charset=utf-8><script>"
                         "function join(a, b) { return a + '|' + b + '|' + arguments.length; }"
                         "function count() { return 42; }"
                         "</script></head><body><input id=name><select id=pick><option>a<option>b</select>"
                         "<span id=note></span></body></html>");
  platform::ui::CHtmlDialog dialog(nullptr, "bridge", wxSize(300, 200));
  dialog.ShowPage(platform::ui::PageSource::Folder(pages.path(), "page.html"));
  dialog.Show();
  ASSERT_TRUE(PumpUntil([&] { return dialog.IsPageLoaded() || dialog.HasPageFailed(); }));
  ASSERT_TRUE(dialog.IsPageLoaded());

  std::vector<std::string> boxes;
  CHtmlScript script([&](const std::string& text) { boxes.push_back(text); });
  script.SetScriptObject(dialog.PageScriptObject());
  std::string result;
  // Quotes, a line break, a closing script tag and characters outside ASCII would each spoil a
  // string pasted unescaped into a script.
  const std::string tricky = "\"quotes\"\nline </script> ノード";
  ASSERT_TRUE(script.CallScript("join", {tricky, "b"}, &result));
  EXPECT_EQ(result, tricky + "|b|2");
  // The old text shows that the call really clears the result and does not just leave it alone.
  result = "stale";
  ASSERT_TRUE(script.CallScript("count", {}, &result));
  EXPECT_EQ(result, "") << "a number leaves the result empty";
  EXPECT_FALSE(script.CallScript("missing"));
  EXPECT_FALSE(script.CallScript("missing"));
  // Two failed calls leave one entry: the same error is shown only once.
  EXPECT_EQ(boxes, (std::vector<std::string>{"Unknown name."}));

  // An input holds one line; everything else arrives whole.
  const std::string oneLine = "\"quotes\" </script> ノード";
  // The options are "a" and "b", so "1" selects by position and not by text. The span must take
  // its value as text, or the tags would be lost when it is read back.
  ASSERT_TRUE(dialog.WritePageValues({{"name", oneLine}, {"pick", "1"}, {"note", "<b>not html</b>"}}));
  auto values = dialog.ReadPageValues({"name", "pick", "note", "absent"});
  ASSERT_TRUE(values);
  // An id without an element, here "absent", is left out of the map and does not make the whole
  // read fail.
  EXPECT_EQ(*values, (platform::ui::ValueMap{{"name", oneLine}, {"pick", "1"}, {"note", "<b>not html</b>"}}));
}

class TestApp : public wxApp {
 public:
  // wxApp's own OnInit parses the command line; this one skips that, so the test program's
  // arguments cause no usage message.
  bool OnInit() override { return true; }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The application object must be set before wxEntryStart, which would otherwise look for another
  // way to create one; wx owns it from then on.
  wxApp::SetInstance(new TestApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 1;
  // Script warnings go to stderr, never to a box at exit.
  delete wxLog::SetActiveTarget(new wxLogStderr);
  int rc;
  {
    // wx's main loop never runs here, so the tests get an event loop to pump. The block ends it
    // before OnExit and wxEntryCleanup take the toolkit down, and rc is declared outside to
    // outlive it.
    wxGUIEventLoop loop;
    wxEventLoopActivator activate(&loop);
    rc = RUN_ALL_TESTS();
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return rc;
}
