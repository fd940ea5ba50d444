/*
 * Drives both dialog logics without a window or a network: a scripted page, lambdas in place of
 * the service calls, and a node list kept in a temporary folder. A test builds a logic, lets
 * OnInitDialog fill the page, sets the user's input and then clicks or saves; it checks the list,
 * the page's record and often the file, loaded afresh. Input has to be set after OnInitDialog,
 * which writes values of its own. A logic refers to the fixture's page and list but takes its
 * services by value, so a service function must be replaced before the logic is made.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>

#include "shell/storage/nodes/BlowFishIO.h"
#include "shell/ui/nodedialogs/NewItemLogic.h"
#include "shell/ui/nodedialogs/NodeDialogTexts.h"
#include "tests/support/TestSupport.h"

namespace {

using platform::ui::ValueMap;

// The page and window of a dialog, scripted: `values` is what the page's
// elements hold; calls, messages and the end are recorded.
class ScriptedPage : public INodeDialogPage {
 public:
  ValueMap values;
  // In the order made, with their arguments. Tests clear it before a step when an earlier call of
  // the same name would satisfy the check.
  std::vector<std::pair<std::string, std::vector<std::string>>> calls;
  std::vector<std::string> messages;
  std::string title;
  // 0 while the dialog is open; neither dialog result is 0.
  int ended = 0;
  std::function<void()> duringCall;  // runs inside the next page call

  std::optional<ValueMap> ReadValues(const std::vector<std::string>& ids) override {
    ValueMap out;
    // An id the page does not hold is left out of the answer, not given as an empty text.
    for (const auto& id : ids)
      if (values.count(id)) out[id] = values[id];
    return out;
  }
  bool WriteValues(const ValueMap& v) override {
    // Merges into what is there: elements not written keep their values.
    for (const auto& [k, x] : v) values[k] = x;
    return true;
  }
  bool CallPage(const std::string& name, const std::vector<std::string>& args) override {
    calls.emplace_back(name, args);
    // Plays the page's own check, which here passes whatever was entered, so that Enter can go on
    // to save.
    if (name == "onSave") values["form_valid"] = "1";
    return true;
  }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void SetWindowTitle(const std::string& text) override { title = text; }
  void EndWith(int result) override { ended = result; }

  bool Called(const std::string& name) const {
    for (const auto& c : calls)
      if (c.first == name) return true;
    return false;
  }
};

// The answers of the fake registry. The lambdas read them at the time of the call, so a test can
// change them after the logic was made.
struct Registry {
  int accountStatus = 200;
  std::string nodeName = "Desk PC", proxy = "relay.example";
  int accountsStatus = 200;
  std::vector<CNodeItem> accounts;
  // Counts the lookups of a single account; fetching the whole list of accounts does not count.
  int accountCalls = 0;
  std::function<void()> during;  // runs inside each registry call
};

class NodeDialogLogicTest : public ::testing::Test {
 protected:
  NodeDialogLogicTest() : list(&key) {
    // The file does not exist yet, so the list starts empty; the first save creates it here.
    list.load(dir / "CorvaneShellNodeConf.dat");
    services.endpoints.diskApi = "https://disk.test";
    services.endpoints.nodeService = "http://node.test:8081";
    services.getVnAccount = [this](int kind, const std::string& mail, const std::string& password,
                                   std::string& nodeName, std::string& proxy) {
      ++registry.accountCalls;
      lastKind = kind;
      if (registry.during) registry.during();
      // Other credentials fail, so a save that succeeds also shows that the page's mail and
      // password arrived unchanged.
      if (mail != "me@example.com" || password != "pw") return -1;
      nodeName = registry.nodeName;
      proxy = registry.proxy;
      return registry.accountStatus;
    };
    services.getVnAccounts = [this](const std::string&, const std::string&,
                                    std::vector<std::unique_ptr<CNodeItem>>& out) {
      out.clear();
      // Hands out copies, since the caller owns what it gets; the same accounts can then be
      // offered again by a later call.
      for (const auto& a : registry.accounts) out.push_back(std::make_unique<CNodeItem>(a));
      return registry.accountsStatus;
    };
    page.values = {
        {"lang", "en"}, {"form_valid", "1"}, {"email", "me@example.com"}, {"pass", "pw"}, {"device", "1"}};
  }

  // Gives a logic whose page has loaded and holds valid input for a single device of kind 1. Tests
  // change single values after this call; changes made before it to these four values would be
  // overwritten.
  std::unique_ptr<CNewNodeLogic> Node(int mode = 0, const CNodeItem* edited = nullptr) {
    auto logic = std::make_unique<CNewNodeLogic>(page, list, mode, edited, services, "en");
    logic->OnInitDialog();
    page.values["form_valid"] = "1";
    page.values["email"] = "me@example.com";
    page.values["pass"] = "pw";
    page.values["device"] = "1";
    return logic;
  }
  // The node list as the file holds it.
  std::vector<CNodeItem> OnDisk() {
    // A second list reads the file, so changes that are only in the memory of `list` do not show.
    CNodeItemList again(&key);
    again.load(dir / "CorvaneShellNodeConf.dat");
    std::vector<CNodeItem> out;
    for (const auto& [title, node] : again.nodes()) out.push_back(*node);
    return out;
  }

  // Members are built in this order and destroyed in reverse: the list holds a pointer to the key,
  // so the key must be there before it and outlive it.
  testsupport::TempDir dir;
  BlowFishIO key;
  CNodeItemList list;
  ScriptedPage page;
  Registry registry;
  NodeDialogServices services;
  int lastKind = 0;
};

TEST_F(NodeDialogLogicTest, OneDeviceIsAddedWithItsAddressAndSaved) {
  struct Case {
    int kind;
    std::string nodeName, proxy, address, storedName, title;
  } cases[] = {
      {1, "Desk PC", "relay.example", "http://relay.example:8081", "Desk PC", "Desk PC"},
      {4, "Box", "10.0.0.5:80", "http://10.0.0.5:80", "Box", "Box"},
      {6, "Agent", "", "http://node.test:8081", "Agent", "Agent"},
      {9, "ignored", "disk.example", "https://disk.example", "", "me@example.com"},
      {9, "ignored", "", "https://disk.test", "", "me@example.com (2)"},
  };
  for (const auto& c : cases) {
    registry.nodeName = c.nodeName;
    registry.proxy = c.proxy;
    auto logic = Node();
    page.values["device"] = std::to_string(c.kind);
    // Drops the calls of the previous case, whose gotoFinishPage would otherwise pass the check
    // below.
    page.calls.clear();
    logic->OnPageClick("ButtonSave");
    EXPECT_EQ(lastKind, c.kind);
    CNodeItem* node = list.lookup(c.title);
    ASSERT_NE(node, nullptr) << c.title;
    EXPECT_EQ(logic->ResultNode(), node);
    EXPECT_EQ(node->address, c.address);
    EXPECT_EQ(node->nodeName, c.storedName);
    EXPECT_EQ(node->nodeType, "1");
    EXPECT_EQ(node->folder, "/");
    EXPECT_EQ(node->nodeKind, std::to_string(c.kind));
    EXPECT_TRUE(page.Called("gotoFinishPage"));
    EXPECT_FALSE(logic->Initialised());
  }
  // One entry per case: nothing was replaced and each save reached the file.
  EXPECT_EQ(OnDisk().size(), std::size(cases));
  EXPECT_TRUE(page.messages.empty());
  EXPECT_EQ(page.title, "Add Node Configuration");
  EXPECT_EQ(page.values["node"], "(null)");
  EXPECT_EQ(page.values["startpage"], "create");
}

TEST_F(NodeDialogLogicTest, TheSameAccountAddedThreeTimesGetsNumberedTitles) {
  // Each pass opens a new dialog, so the taken titles can only be known from the list they share.
  for (int i = 0; i < 3; ++i) Node()->OnButtonSave();
  for (const char* title : {"Desk PC", "Desk PC (2)", "Desk PC (3)"})
    EXPECT_NE(list.lookup(title), nullptr) << title;
  EXPECT_EQ(OnDisk().size(), 3u);
}

TEST_F(NodeDialogLogicTest, ARegistryFailureShowsItsMessageAndChangesNothing) {
  // A good save first, so that there is a file and an entry which the failures could damage.
  Node()->OnButtonSave();
  std::string before = testsupport::ReadFile(dir / "CorvaneShellNodeConf.dat");
  registry.accountStatus = 500;
  auto logic = Node();
  page.calls.clear();
  logic->OnButtonSave();
  // Device "0" asks for all accounts of the user, which is another call with its own message: 223
  // instead of 201. The same logic is used again, so the first failure must also have ended its
  // busy state.
  registry.accountsStatus = 503;
  page.values["device"] = "0";
  logic->OnButtonSave();
  EXPECT_EQ(page.messages,
            (std::vector<std::string>{LoadNodeDialogString(201, "en"), LoadNodeDialogString(223, "en")}));
  EXPECT_FALSE(page.Called("gotoFinishPage")) << "a failure never says saved";
  EXPECT_TRUE(logic->Initialised()) << "the input panel stays, to correct and save again";
  EXPECT_EQ(testsupport::ReadFile(dir / "CorvaneShellNodeConf.dat"), before);
  EXPECT_EQ(list.nodes().size(), 1u);
}

TEST_F(NodeDialogLogicTest, AllDevicesAreOfferedAndOnlyTheSelectedOnesAdded) {
  // The quotes here and the "</script>" below must come through the JSON unchanged, as names are
  // free text that ends up in a page script.
  CNodeItem pc(1, "relay.example", "Desk \"PC\"", "me@example.com", "pw", "/", "Desk \"PC\"", 1, 0, 0);
  // Has no address, so the one stored must come from the diskApi endpoint. Sort code 3 and list
  // style 2 are there to be carried over.
  CNodeItem disk(1, "", "", "disk-login", "pw2", "/", "Disk", 9, 3, 2);
  CNodeItem nas(1, "nas.example:9000", "Nas </script>", "me@example.com", "pw", "/", "Nas", 4, 0, 0);
  registry.accounts = {pc, disk, nas};
  auto logic = Node();
  page.values["device"] = "0";
  logic->OnButtonSave();
  ASSERT_TRUE(page.Called("gotoSelectPage"));
  // The page gets the whole device list as one argument, a JSON array in the order of the
  // accounts.
  const auto& args = page.calls.back().second;
  ASSERT_EQ(args.size(), 1u);
  Json::Value list_json;
  std::istringstream in(args[0]);
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &list_json, nullptr)) << args[0];
  ASSERT_EQ(list_json.size(), 3u);
  EXPECT_EQ(list_json[0]["nodeName"].asString(), "Desk \"PC\"");
  EXPECT_EQ(list_json[0]["deviceName"].asString(), "Windows PC");
  EXPECT_EQ(list_json[1]["deviceIdx"].asString(), "9");
  EXPECT_EQ(list_json[2]["nodeName"].asString(), "Nas </script>");
  // Offering the devices saves nothing yet, so the dialog still counts as taking input.
  EXPECT_TRUE(logic->Initialised());

  // One flag per offered device, matched by position: the PC and the disk are added, the Nas is
  // not.
  page.values["selected"] = "[true,true,false]";
  logic->OnPageClick("ButtonSave_SelectPage");
  EXPECT_TRUE(page.Called("gotoFinishPage"));
  auto disk_node = list.lookup("Disk");
  ASSERT_NE(disk_node, nullptr);
  EXPECT_EQ(disk_node->address, "https://disk.test");
  EXPECT_EQ(disk_node->sortCode, "3");
  EXPECT_EQ(list.lookup("Desk \"PC\"")->address, "http://relay.example:8081");
  EXPECT_EQ(list.lookup("Nas"), nullptr);
  EXPECT_EQ(OnDisk().size(), 2u);
}

TEST_F(NodeDialogLogicTest, NothingSelectedOrNoDevicesEndsWithoutAChange) {
  registry.accounts = {CNodeItem(1, "a", "A", "me@example.com", "pw", "/", "A", 1, 0, 0)};
  auto logic = Node();
  page.values["device"] = "0";
  logic->OnButtonSave();
  // The second save of the same logic answers the select page. With no device chosen it goes to
  // the finish page and adds nothing.
  page.values["selected"] = "[false]";
  logic->OnButtonSave();
  EXPECT_TRUE(page.Called("gotoFinishPage"));
  EXPECT_TRUE(list.nodes().empty());

  registry.accounts.clear();
  auto empty = Node();
  page.values["device"] = "0";
  // The finish page of the first half is still recorded; from here on the calls belong to the
  // empty account.
  page.calls.clear();
  empty->OnButtonSave();
  EXPECT_TRUE(page.Called("gotoEmptyPage"));
  // The empty page counts as a result page, so its OK ends the dialog; in the input state OK would
  // start another save.
  empty->OnPageClick("ButtonOK_PageEmpty");
  EXPECT_EQ(page.ended, kDialogOk);
  EXPECT_TRUE(list.nodes().empty());
  EXPECT_TRUE(OnDisk().empty());
}

TEST_F(NodeDialogLogicTest, EditReplacesTheNodeFromItsOwnCopy) {
  // The folder "/docs/", sort code 5 and list style 3 are not asked for in the page, so an edit
  // has to carry them over from the old node.
  list.addNode(1, "http://old:8081", "Old", "me@example.com", "pw", "/docs/", "Mine", 1, 5, 3);
  auto edited = std::make_unique<CNodeItem>(*list.lookup("Mine"));
  auto logic = Node(1, edited.get());
  EXPECT_EQ(page.title, "Edit Node Configuration");
  EXPECT_EQ(page.values["node"], "Old");
  EXPECT_EQ(page.values["device"], "1");
  EXPECT_EQ(page.values["startpage"], "edit");
  // From here only the logic's own copy can supply the title and the carried-over fields.
  edited.reset();  // the caller's record goes away while the dialog runs
  page.values["device"] = "4";
  logic->OnButtonSave();
  CNodeItem* node = list.lookup("Mine");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->address, "http://relay.example:8081");
  EXPECT_EQ(node->nodeName, "Desk PC");
  EXPECT_EQ(node->nodeKind, "4");
  EXPECT_EQ(node->folder, "/docs/");
  EXPECT_EQ(node->sortCode, "5");
  EXPECT_EQ(node->listStyleCode, "3");
  // The old entry was taken out before the new one was added; otherwise the title would be taken
  // or two entries would remain.
  EXPECT_EQ(list.nodes().size(), 1u);
  EXPECT_EQ(OnDisk().size(), 1u);

  // Edit mode needs a device.
  auto again = Node(1, node);
  page.values["device"] = "0";
  page.calls.clear();
  again->OnButtonSave();
  // Still the single lookup of the first save.
  EXPECT_EQ(registry.accountCalls, 1);
}

TEST_F(NodeDialogLogicTest, AFailedSaveKeepsTheOldEntryAndSaysSo) {
  CNodeItemList unwritable(&key);
  // The parent folder does not exist, so writing the file fails while the list in memory works as
  // usual.
  unwritable.load(dir / "missing-folder" / "CorvaneShellNodeConf.dat");
  unwritable.addNode(1, "http://old:8081", "Old", "me@example.com", "pw", "/", "Mine", 1, 0, 0);
  CNodeItem copy(*unwritable.lookup("Mine"));
  CNewNodeLogic logic(page, unwritable, 1, &copy, services, "en");
  logic.OnInitDialog();
  // Set by hand because this logic is not made by Node(), which works on the fixture's writable
  // list.
  page.values["form_valid"] = "1";
  logic.OnButtonSave();
  EXPECT_EQ(page.messages, (std::vector<std::string>{LoadNodeDialogString(260, "en")}));
  EXPECT_FALSE(page.Called("gotoFinishPage"));
  // By the time the write failed the old node was already replaced, so finding it with its old
  // address shows that both the removal and the addition were undone.
  ASSERT_NE(unwritable.lookup("Mine"), nullptr);
  EXPECT_EQ(unwritable.lookup("Mine")->address, "http://old:8081");
  // The added node is gone after the undo, so a pointer to it must not be handed out.
  EXPECT_EQ(logic.ResultNode(), nullptr);
  EXPECT_TRUE(logic.Initialised());
}

// The list's owner saves it (it knows what the file held); a failure of
// its save undoes the change as a failure of the list's own.
TEST_F(NodeDialogLogicTest, TheSaveGoesThroughTheListsOwner) {
  // The length of the list at each save: it shows that the node is added before the owner is asked
  // to write.
  std::vector<size_t> savedCounts;
  int answer = 0;
  // Captures by reference, so the later change of `answer` also reaches logics that hold a copy of
  // this function.
  services.saveNodeList = [&] {
    savedCounts.push_back(list.nodes().size());
    return answer;
  };
  Node()->OnPageClick("ButtonSave");
  EXPECT_EQ(savedCounts, std::vector<size_t>{1});
  EXPECT_TRUE(OnDisk().empty()) << "the list did not save itself";
  // Any result but 0 is a failure. The list holds 2 nodes during this save and is back to 1
  // afterwards.
  answer = 1;
  registry.nodeName = "Second";
  Node()->OnPageClick("ButtonSave");
  EXPECT_EQ(savedCounts, (std::vector<size_t>{1, 2}));
  EXPECT_EQ(list.nodes().size(), 1u) << "the failed save's node was taken back";
  EXPECT_EQ(page.messages, (std::vector<std::string>{LoadNodeDialogString(260, "en")}));
}

TEST_F(NodeDialogLogicTest, PageAndProgramBothCheckTheValues) {
  auto logic = Node();
  // Each case spoils one field of otherwise good input. The devices "2" and "10" are numbers the
  // logic does not accept as a kind.
  struct Case {
    const char *field, *value;
  } refused[] = {{"form_valid", "0"}, {"email", ""}, {"pass", ""}, {"device", "2"}, {"device", "10"}};
  for (const auto& c : refused) {
    // Back to good input, so only the field under test can be the reason for a refusal.
    page.values = {{"form_valid", "1"}, {"email", "me@example.com"}, {"pass", "pw"}, {"device", "1"}};
    page.values[c.field] = c.value;
    logic->OnButtonSave();
  }
  EXPECT_EQ(registry.accountCalls, 0);
  // A refusal by the check is silent in the program: no message box is shown for it.
  EXPECT_TRUE(page.messages.empty());
}

TEST_F(NodeDialogLogicTest, EnterSavesThroughThePageCheckThenClosesTheResultPage) {
  auto logic = Node();
  page.values["form_valid"] = "0";  // the page's check has not run yet
  page.calls.clear();
  logic->OnEnter();
  ASSERT_FALSE(page.calls.empty());
  // The page's check has to come first: it sets form_valid to "1", and a save that read the page
  // earlier would see "0" and be refused.
  EXPECT_EQ(page.calls.front().first, "onSave");
  EXPECT_NE(list.lookup("Desk PC"), nullptr);
  EXPECT_EQ(page.ended, 0);
  // The finish page is showing now, so the same key closes the dialog instead of saving a second
  // time.
  logic->OnEnter();
  EXPECT_EQ(page.ended, kDialogOk);
  EXPECT_EQ(list.nodes().size(), 1u);
}

TEST_F(NodeDialogLogicTest, ASecondSaveWhileOneRunsIsIgnored) {
  auto logic = Node();
  registry.during = [&] {
    registry.during = nullptr;
    logic->OnPageClick("ButtonSave");  // clicked again while the registry answers
    logic->OnPageClick("ButtonCancel");
  };
  logic->OnPageClick("ButtonSave");
  // Only the outer click reached the registry; the nested one came back without a lookup.
  EXPECT_EQ(registry.accountCalls, 1);
  EXPECT_EQ(list.nodes().size(), 1u);
  // Cancel is held off as well while a save runs, so the dialog cannot end under it. The same
  // click works once the save is over.
  EXPECT_EQ(page.ended, 0);
  logic->OnPageClick("ButtonCancel");
  EXPECT_EQ(page.ended, kDialogCancel);
}

// ---------------------------------------------------------------------------

struct Probe {
  std::string url, user, password;
};

// Adds fakes for the redirect lookup and the folder probe to the node fixture. Both record what
// they were asked, so a test can tell how many requests were made and with which address.
class SharedFolderLogicTest : public NodeDialogLogicTest {
 protected:
  SharedFolderLogicTest() {
    services.share.domain = "corvane.test";
    services.share.lookupUrl = "https://corvane.test";
    services.share.defaultWeb = "http://www.corvane.test";
    services.getVnRedirect = [this](const std::string& url, std::string& out) {
      lookups.push_back(url);
      out = redirect;
      return redirectStatus;
    };
    services.exist = [this](const std::string& url, const std::string& user, const std::string& password) {
      probes.push_back({url, user, password});
      // The entries are prefixes: a probe gets 200 when its address starts with one of them, else
      // 404. A test thereby chooses which host and port exist.
      for (const auto& ok : answering)
        if (url.starts_with(ok)) return 200;
      return 404;
    };
  }
  std::unique_ptr<CNewSharedFolderLogic> Folder(const std::string& address, int mode = 0,
                                                const CNodeItem* edited = nullptr) {
    auto logic = std::make_unique<CNewSharedFolderLogic>(page, list, mode, edited, services, "en");
    logic->OnInitDialog();
    // Replaces all values the page was given at start, also in edit mode, so the input is exactly
    // what stands here.
    page.values = {{"form_valid", "1"}, {"address", address}, {"login", "guest"}, {"pass", "s3cret"}};
    return logic;
  }

  std::string redirect = "https://share.corvane.test:8443";
  int redirectStatus = 200;
  std::vector<std::string> answering;
  std::vector<std::string> lookups;
  std::vector<Probe> probes;
};

TEST_F(SharedFolderLogicTest, TheFolderIsFoundThroughTheRedirectAndProbed) {
  struct Case {
    std::string redirect;
    int status;
    std::vector<std::string> answering;
    std::string address;  // stored, "" when refused
    size_t probes;
  } cases[] = {
      {"https://share.corvane.test:8443",
       200,
       {"https://share.corvane.test:8443/N1/"},
       "https://share.corvane.test:8443",
       1},
      {"http://share.corvane.test", 200, {"http://share.corvane.test:80/"}, "http://share.corvane.test", 1},
      {"http://share.corvane.test",
       200,
       {"http://share.corvane.test:8081/"},
       "http://share.corvane.test:8081",
       2},
      {"http://Corvane.Test", 200, {"http://Corvane.Test:80/"}, "http://Corvane.Test", 1},
      // Outside the service's domain: the default web address instead.
      {"http://evil.example",
       200,
       {"http://evil.example", "http://www.corvane.test:80/"},
       "http://www.corvane.test",
       1},
      {"http://corvane.test.evil.example",
       200,
       {"http://www.corvane.test:80/"},
       "http://www.corvane.test",
       1},
      {"", 404, {"http://www.corvane.test:8081/"}, "http://www.corvane.test:8081", 2},
      {"https://share.corvane.test:8443", 200, {}, "", 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    redirect = c.redirect;
    redirectStatus = c.status;
    answering = c.answering;
    probes.clear();
    page.messages.clear();
    auto logic = Folder("N1/my docs");
    logic->OnButtonSave();
    // The lookups are not cleared between cases, so the count grows by one with each: one lookup
    // per save, also when its answer is not used.
    ASSERT_EQ(lookups.size(), static_cast<size_t>(++n));
    // The space is escaped in the request only; the stored folder below keeps it as "/my docs/".
    EXPECT_EQ(lookups.back(), "https://corvane.test/N1/my%20docs/");
    ASSERT_EQ(probes.size(), c.probes) << c.redirect;
    EXPECT_EQ(probes.back().user, "guest");
    EXPECT_EQ(probes.back().password, "s3cret");
    EXPECT_NE(probes.back().url.find("/N1/my%20docs/"), std::string::npos) << probes.back().url;
    CNodeItem* node = logic->ResultNode();
    if (c.address.empty()) {
      EXPECT_EQ(node, nullptr);
      EXPECT_EQ(page.messages, (std::vector<std::string>{LoadNodeDialogString(217, "en")}));
      continue;
    }
    ASSERT_NE(node, nullptr) << c.redirect;
    EXPECT_EQ(node->address, c.address) << c.redirect;
    EXPECT_EQ(node->nodeName, "N1");
    EXPECT_EQ(node->folder, "/my docs/");
    EXPECT_EQ(node->nodeType, "2");
    EXPECT_EQ(node->userName, "guest");
    list.remove(node->title);
  }
}

TEST_F(SharedFolderLogicTest, AnAddressNeedsANodeAndAFolder) {
  // No slash at all, an empty folder and an empty node name.
  for (const char* address : {"N1", "N1/", "/docs"}) {
    page.messages.clear();
    Folder(address)->OnButtonSave();
    EXPECT_EQ(page.messages, (std::vector<std::string>{LoadNodeDialogString(217, "en")})) << address;
  }
  // Such an address is refused before any request goes out.
  EXPECT_TRUE(lookups.empty());
  EXPECT_TRUE(probes.empty());
  std::string node, folder;
  // Only the first slash divides the address. The rest, with its inner slashes, becomes the folder
  // and gets a slash at both ends.
  ASSERT_TRUE(CNewSharedFolderLogic::SplitAddress("N1/a/b", node, folder));
  EXPECT_EQ(node, "N1");
  EXPECT_EQ(folder, "/a/b/");
}

TEST_F(SharedFolderLogicTest, ALookupThatIsNotHttpsIsNeverMade) {
  // Has to be changed before Folder() makes the logic, which takes its own copy of the services.
  services.share.lookupUrl = "http://corvane.test";
  answering = {"http://www.corvane.test:80/"};
  auto logic = Folder("N1/docs");
  logic->OnButtonSave();
  EXPECT_TRUE(lookups.empty());
  // Skipping the lookup is not a failure: the save goes on with the default web address and probes
  // that.
  ASSERT_NE(logic->ResultNode(), nullptr);
  EXPECT_EQ(logic->ResultNode()->address, "http://www.corvane.test");
}

TEST_F(SharedFolderLogicTest, CreateNumbersTitlesAndEditKeepsTheNodesCodes) {
  answering = {"https://share.corvane.test:8443/"};
  // The titles do not come from the address: both saves start from "New Shared Folder", and the
  // second finds it taken.
  Folder("N1/docs")->OnButtonSave();
  Folder("N1/docs")->OnButtonSave();
  ASSERT_NE(list.lookup("New Shared Folder"), nullptr);
  ASSERT_NE(list.lookup("New Shared Folder (2)"), nullptr);
  EXPECT_EQ(page.title, "Add Shared Folder Configuration");

  // Kind 6, sort code 7 and list style 1 differ from one another, so a mix-up between the
  // carried-over fields would show.
  list.addNode(2, "http://old", "N0", "guest", "old", "/old/", "Team", 6, 7, 1);
  CNodeItem copy(*list.lookup("Team"));
  auto logic = Folder("ignored", 1, &copy);
  EXPECT_EQ(page.title, "Edit Shared Folder Configuration");
  // Takes the place of "ignored"; both the node name and the folder of the edited entry change.
  page.values["address"] = "N2/new";
  logic->OnButtonSave();
  CNodeItem* team = list.lookup("Team");
  ASSERT_NE(team, nullptr);
  EXPECT_EQ(team->nodeName, "N2");
  EXPECT_EQ(team->folder, "/new/");
  EXPECT_EQ(team->nodeKind, "6");
  EXPECT_EQ(team->sortCode, "7");
  EXPECT_EQ(team->listStyleCode, "1");
  // The two created folders and "Team", which was replaced under its own title.
  EXPECT_EQ(OnDisk().size(), 3u);
}

TEST(NodeDialogServicesTest, OnlyHostsWithinTheServiceDomainAreTrusted) {
  // Letter case, port and path make no difference. The domain must stand at the end of the host
  // and after a dot, so "corvane.test.example" and "evilcorvane.test" fail. An address without
  // "://" or with nothing after it has no host to compare and fails too.
  struct Case {
    const char* address;
    bool trusted;
  } cases[] = {
      {"https://corvane.test", true},
      {"http://share.corvane.test:8081", true},
      {"https://A.B.CORVANE.TEST/x", true},
      {"https://corvane.test.example", false},
      {"https://evilcorvane.test", false},
      {"https://user@corvane.test", false},
      {"corvane.test", false},
      {"https://", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HostWithinDomain(c.address, "corvane.test"), c.trusted) << c.address;
}

}  // namespace
