// What the shortcuts of the view start, and what a failed action tells.
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/ui/browse/ActionFailure.h"
#include "shell/ui/browse/ItemShortcuts.h"

// The third argument is a name, a colon and a folder path. The name is the node's own or, for the
// disk, whose node name is empty, "DISK_" and the user name. A node that can have no shortcut
// gives an empty optional.
TEST(ItemShortcuts, ArgumentsNamesAndDescriptionsByNodeAndRow) {
  setenv("LC_ALL", "C", 1);
  const CNodeItem account(1, "http://h", "home", "me@example.com", "pw", "/MyStorage/", "Home", 1, 0, 0);
  const CNodeItem disk(1, "http://h", "", "me@example.com", "pw", "/", "Disk", 9, 0, 0);
  const CNodeItem shared(2, "http://h", "share", "me@example.com", "pw", "/MyStorage/pub/", "Pub", 0, 0, 0);
  const CNodeItem other(3, "http://h", "x", "me@example.com", "pw", "/", "X", 1, 0, 0);
  // Given by pointer: with a name the plan is for that child of the folder, with nullptr for the
  // folder itself.
  const std::string docs = "docs";
  struct Case {
    const char* name;
    std::optional<ShortcutPlan> plan;
    std::vector<std::string> arguments;
    std::string title;
    std::string folderLine;
  } cases[] = {
      {"node", NodeShortcut(account), {"/crvnode", "/shortcut", "home:/MyStorage/"}, "Home", "Folder Name:/MyStorage/"},
      {"disk node", NodeShortcut(disk), {"/crvnode", "/shortcut", "DISK_me@example.com:/"}, "Disk", "Folder Name:/"},
      {"shared folder", NodeShortcut(shared), {"/shfolder", "/shortcut", "share:/MyStorage/pub/"}, "Pub",
       "Folder Name:/MyStorage/pub/"},
      {"folder row", FolderShortcut(account, "/MyStorage/a/", &docs),
       {"/crvnode", "/shortcut", "home:/MyStorage/a/docs/"}, "docs@Home", "Folder Name:/MyStorage/a/docs/"},
      {"the node's folder", FolderShortcut(account, "/MyStorage/", nullptr),
       {"/crvnode", "/shortcut", "home:/MyStorage/"}, "Home", "Folder Name:/MyStorage/"},
      {"a folder below it", FolderShortcut(account, "/MyStorage/a/b/", nullptr),
       {"/crvnode", "/shortcut", "home:/MyStorage/a/b/"}, "b@Home", "Folder Name:/MyStorage/a/b/"},
  };
  for (const auto& c : cases) {
    // ASSERT and not EXPECT, as the lines below dereference the plan.
    ASSERT_TRUE(c.plan) << c.name;
    EXPECT_EQ(c.plan->arguments, c.arguments) << c.name;
    EXPECT_EQ(c.plan->name, c.title) << c.name;
    // The line breaks on both sides make the folder line match as a whole, not as the start of a
    // longer path.
    EXPECT_NE(c.plan->description.find("\n" + c.folderLine + "\n"), std::string::npos) << c.plan->description;
    // rfind from position 0 can match only at the start. The name is cut from the third argument
    // at its colon: "home:/MyStorage/" gives "home".
    EXPECT_EQ(c.plan->description.rfind("Node Name:" + c.arguments[2].substr(0, c.arguments[2].find(':')), 0), 0u)
        << c.plan->description;
  }
  EXPECT_FALSE(NodeShortcut(other));
  EXPECT_FALSE(FolderShortcut(other, "/", nullptr));
}

// -1 and 500 get the general text 207 although their neighbours -2, 0, 502 and 504 get 206.
TEST(ActionFailure, OnlyAnUnreachableNodeReadsOffLine) {
  struct Case {
    int status, stringId;
  } cases[] = {{-2, 206}, {0, 206}, {502, 206}, {504, 206}, {401, 204}, {408, 222},
               {404, 207}, {403, 207}, {409, 207}, {507, 207}, {-1, 207}, {500, 207}};
  for (const auto& c : cases) {
    EXPECT_EQ(ActionFailureMessageOf(c.status).stringId, c.stringId) << c.status;
    // The status is handed on unchanged, so failures that share a text can still be told apart.
    EXPECT_EQ(ActionFailureMessageOf(c.status).status, c.status);
  }
}
