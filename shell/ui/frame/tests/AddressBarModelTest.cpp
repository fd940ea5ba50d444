/*
 * Checks the address bar's model and the frame's navigation decisions without opening a window.
 * The address bar tests share a fixture of three nodes and compare whole entry lists, completions
 * and resolved URLs with literal results. The tests after them need no fixture: they run tables of
 * statuses and typed texts through the decision functions. Expected lists are order-sensitive, so
 * a change in sorting fails them as surely as a wrong entry.
 */
#include "shell/ui/frame/AddressBarModel.h"

#include <gtest/gtest.h>

namespace {

class AddressBarModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The nodes are added as Home, Share, Disk, but the tests expect Disk, Home, Share, so the
    // insertion order cannot pass for the list's order.
    list_.addNode(1, "http://home.example:8081", "home", "u", "p", "/", "Home", 6, 0, 3);
    list_.addNode(2, "https://share.example", "", "", "", "/share/", "Share", 0, 0, 3);
    list_.addNode(1, "https://disk.example", "", "alice", "p", "/", "Disk", 9, 0, 3);
  }
  // "kind:text:indent" per entry, the selected one marked with "*".
  std::vector<std::string> Shown(const std::string& title, const std::string& path) {
    // An empty title stands for no current node and is passed as null. The path still goes along.
    auto built = BuildAddressEntries(list_, title.empty() ? nullptr : list_.lookup(title), path);
    std::vector<std::string> out;
    for (size_t i = 0; i < built.entries.size(); ++i) {
      const auto& e = built.entries[i];
      out.push_back((static_cast<int>(i) == built.selected ? "*" : "") + std::to_string(e.data.kind) + ":" +
                    e.data.text + ":" + std::to_string(e.indent));
    }
    return out;
  }
  CNodeItemList list_;
};

using V = std::vector<std::string>;

TEST_F(AddressBarModelTest, EntriesForEachPlace) {
  EXPECT_EQ(Shown("", "/"), (V{"*0::0", "1:Disk:1", "1:Home:1", "2:Share:1"})) << "the list's order";
  EXPECT_EQ(Shown("Home", "/"), (V{"0::0", "*1:Home:1", "4:/MyStorage/:2", "4:/public_html/:2", "1:Disk:1",
                                   "2:Share:1"}));
  // Each folder on the way to the current one gets its own entry, all at indent 2, and only the
  // deepest is selected. "/public_html/" stays listed after the opened branch.
  EXPECT_EQ(Shown("Home", "/MyStorage/photos/2010/"),
            (V{"0::0", "1:Home:1", "4:/MyStorage/:2", "4:/MyStorage/photos/:2", "*4:/MyStorage/photos/2010/:2",
               "4:/public_html/:2", "1:Disk:1", "2:Share:1"}));
  // A path without its outer slashes must give the same entries as the complete one.
  EXPECT_EQ(Shown("Home", "MyStorage/photos/2010"), Shown("Home", "/MyStorage/photos/2010/"));
  EXPECT_EQ(Shown("Home", "/public_html/"),
            (V{"0::0", "1:Home:1", "4:/MyStorage/:2", "*4:/public_html/:2", "1:Disk:1", "2:Share:1"}));
  // The share's own root "/share/" gets no entry of its own; the folders start below it, at
  // "/share/a/".
  EXPECT_EQ(Shown("Share", "/share/a/b/"),
            (V{"0::0", "2:Share:1", "3:/share/a/:2", "*3:/share/a/b/:2", "1:Disk:1", "1:Home:1"}));
  // A path that lacks the share's root is taken as relative to it: "a/b" becomes "/share/a/b/".
  EXPECT_EQ(Shown("Share", "a/b"), Shown("Share", "/share/a/b/"));
  // Unlike Home, Disk shows no "/MyStorage/" or "/public_html/", only the folder that is open.
  EXPECT_EQ(Shown("Disk", "/x/"), (V{"0::0", "1:Disk:1", "*3:/x/:2", "1:Home:1", "2:Share:1"}));
}

TEST_F(AddressBarModelTest, ImagesAndLongTexts) {
  auto built = BuildAddressEntries(list_, nullptr, "/");
  EXPECT_EQ(built.entries[0].image, 0);
  EXPECT_EQ(built.entries[1].image, 9 + 2);  // Disk, kind 9
  EXPECT_EQ(built.entries[2].image, 6 + 2);  // Home, kind 6
  EXPECT_EQ(built.entries[3].image, 2);      // Share, a shared folder
  // The title of 300 characters is longer than an entry may hold, so the loop proves that texts
  // are cut to at most 255.
  std::string longTitle(300, 't');
  list_.addNode(2, "http://x", "", "", "", "/", longTitle, 0, 0, 3);
  for (const auto& e : BuildAddressEntries(list_, nullptr, "/").entries) EXPECT_LE(e.data.text.size(), 255u);
}

TEST_F(AddressBarModelTest, CompletionNeverDoublesTheScheme) {
  auto shown = BuildAddressEntries(list_, list_.lookup("Home"), "/MyStorage/photos/");
  EXPECT_EQ(CompleteAddress(list_, shown, "ho"), (V{"Home"}));
  EXPECT_EQ(CompleteAddress(list_, shown, "/my"), (V{"/MyStorage/", "/MyStorage/photos/"}));
  // With a title in front, only the path part is completed, and the title stays in the result.
  EXPECT_EQ(CompleteAddress(list_, shown, "Home:/MyStorage/p"), (V{"Home:/MyStorage/photos/"}));
  EXPECT_EQ(CompleteAddress(list_, shown, "https://"), (V{"https://disk.example", "https://share.example"}));
  EXPECT_EQ(CompleteAddress(list_, shown, "https://di"), (V{"https://disk.example"}));
  // The match ignores case, but what the user typed is kept, so the capital "HTTP" survives in the
  // completion.
  EXPECT_EQ(CompleteAddress(list_, shown, "HTTP://home"), (V{"HTTP://home.example:8081"}));
  for (const auto& c : CompleteAddress(list_, shown, "https://"))
    EXPECT_EQ(c.find("://", 8), std::string::npos) << c;
  EXPECT_TRUE(CompleteAddress(list_, shown, "").empty());
}

TEST_F(AddressBarModelTest, TypedUrlsOpenTheirNode) {
  struct Case {
    std::string typed, title, path;
  } cases[] = {
      {"http://home.example:8081/home/MyStorage/a", "Home", "/MyStorage/a"},
      {"http://home.example:8081", "Home", "/"},
      {"https://disk.example/x", "Disk", "/x"},
      {"http://home.example:80811/", "", ""},  // another port
      {"https://home.example:8081/", "", ""},  // another scheme
      {"Home:/x", "", ""},
  };
  for (const auto& c : cases) {
    auto r = ResolveTypedUrl(list_, c.typed);
    EXPECT_EQ(r.title, c.title) << c.typed;
    EXPECT_EQ(r.path, c.path) << c.typed;
  }
}

}  // namespace

#include "shell/ui/frame/FrameDecisions.h"

namespace {

TEST(FrameDecisions, NavigationStatusesAndTheirMessages) {
  struct Case {
    int status, id;
    bool back;
  } cases[] = {{401, 204, false}, {403, 205, true}, {404, 205, true}, {408, 222, false}, {502, 206, false},
               {504, 206, false}, {-1, 203, false}, {-2, 203, false}, {500, 207, false}};
  for (const auto& c : cases) {
    auto m = NavigationMessageOf(c.status);
    EXPECT_EQ(m.stringId, c.id) << c.status;
    EXPECT_EQ(m.goBack, c.back) << c.status;
  }
}

TEST(FrameDecisions, TypedAddresses) {
  CNodeItemList list;
  list.addNode(1, "http://home.example:8081", "home", "u", "p", "/", "Home", 6, 0, 3);
  struct Case {
    std::string text;
    TypedAddress::Kind kind;
    std::string title, path;
  } cases[] = {
      {"Home:/docs", TypedAddress::kOpenNode, "Home", "/docs"},
      {"Home:", TypedAddress::kOpenNode, "Home", "/"},
      {"Nobody:/docs", TypedAddress::kUnknownNode, "", ""},
      {":/docs", TypedAddress::kUnknownNode, "", ""},
      {"Home", TypedAddress::kOpenNode, "Home", "/"},
      {"/MyStorage/x", TypedAddress::kPath, "", "/MyStorage/x"},
      {"", TypedAddress::kPath, "", ""},
      {"http://home.example:8081/home/MyStorage/", TypedAddress::kOpenNode, "Home", "/MyStorage/"},
  };
  for (const auto& c : cases) {
    auto t = ClassifyTypedAddress(list, c.text);
    EXPECT_EQ(t.kind, c.kind) << c.text;
    EXPECT_EQ(t.title, c.title) << c.text;
    EXPECT_EQ(t.path, c.path) << c.text;
  }
}

}  // namespace
