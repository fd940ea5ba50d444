// Rows dragged out of a view: the picture under the pointer, and rows thrown
// into the desktop's trash (found by the trash's info files, deleted on the
// node only as far as they went to the trash).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include "shell/storage/engine/CrvComnActionFileSystem.h"
#include "shell/ui/dnd/DropActions.h"
#include "shell/ui/dnd/DragImagePlan.h"
#include "shell/ui/dnd/TrashedCopies.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

TEST(DragImage, DrawsTheSelectedRowsThatCanBeSeenHeldWhereThePointerTookThem) {
  // Rows of 20 pixels in a list 300 wide and 100 high; row 0 is "..".
  auto row = [](long i, bool selected, bool parent = false) {
    return DragImageRow{i, {0, static_cast<int>(i) * 20 - 20, 400, 20}, selected, parent};
  };
  struct Case {
    const char* what;
    std::vector<DragImageRow> shown;
    int px, py;
    std::optional<ImageRect> area;
    std::vector<long> rows;
    int hotX, hotY;
  };
  const Case cases[] = {
      {"one row, cut to the width", {row(0, false, true), row(2, true)}, 50, 30, ImageRect{0, 20, 300, 20}, {2}, 50, 10},
      {"rows apart are united", {row(2, true), row(3, false), row(4, true)}, 10, 70, ImageRect{0, 20, 300, 60},
       {2, 4}, 10, 50},
      {"the selected '..' row is left out", {row(1, true, true), row(2, true)}, 5, 25, ImageRect{0, 20, 300, 20},
       {2}, 5, 5},
      {"rows scrolled out of sight are not drawn", {row(0, true), row(5, true), row(9, true)}, 5, 90,
       ImageRect{0, 80, 300, 20}, {5}, 5, 10},
      {"only '..' selected", {row(1, true, true)}, 5, 5, std::nullopt, {}, 0, 0},
      {"nothing selected", {row(1, false), row(2, false)}, 5, 5, std::nullopt, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto plan = PlanDragImage(c.shown, 300, 100, c.px, c.py);
    ASSERT_EQ(plan.has_value(), c.area.has_value());
    if (!plan) continue;
    EXPECT_EQ(plan->area, *c.area);
    EXPECT_EQ(plan->rows, c.rows);
    EXPECT_EQ(plan->hotX, c.hotX);
    EXPECT_EQ(plan->hotY, c.hotY);
  }
  // A row partly left of the client area starts at its edge.
  auto plan = PlanDragImage({DragImageRow{3, {-30, 0, 100, 20}, true, false}}, 300, 100, 10, 10);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->area, (ImageRect{0, 0, 70, 20}));
}

void WriteInfo(const fs::path& trash, const std::string& name, const std::string& body) {
  fs::create_directories(trash / "info");
  testsupport::WriteFile(trash / "info" / (name + ".trashinfo"), body);
}

TEST(TrashedCopies, AreFoundByTheOriginTheirInfoFilesName) {
  testsupport::TempDir root("corvane-trash");
  const fs::path stage = root / "staged-1";
  fs::create_directories(stage);
  const std::vector<std::string> copies = {(stage / "report 日本.txt").string(), (stage / "photos").string(),
                                           (stage / "notes.txt").string(), (stage / "kept.txt").string()};
  const fs::path home = root / "home-trash", top = root / "mount-trash";
  // The user's trash names absolute paths, percent-encoded.
  WriteInfo(home, "report 日本.txt",
            "[Trash Info]\nPath=" + (stage / "report%20%E6%97%A5%E6%9C%AC.txt").string() +
                "\nDeletionDate=2026-12-16T12:00:00\n");
  // A trash at the top of a mount names paths from that top, with CRLF.
  WriteInfo(top, "photos.2", "[Trash Info]\r\nPath=staged-1/photos\r\nDeletionDate=2026-12-16T12:00:01\r\n");
  // Not ours: the same name from elsewhere, a Path outside the section, a
  // bad escape, and a relative path in the user's trash.
  WriteInfo(home, "notes.txt", "[Trash Info]\nPath=/home/someone/notes.txt\n");
  WriteInfo(home, "notes.txt.2", "Path=" + (stage / "notes.txt").string() + "\n[Trash Info]\n");
  WriteInfo(home, "kept.txt", "[Trash Info]\nPath=" + (stage / "kept%2.txt").string() + "\n");
  WriteInfo(home, "kept.txt.2", "[Trash Info]\nPath=staged-1/kept.txt\n");
  const std::vector<TrashFolder> folders = {{home.string(), ""}, {top.string(), root.path().string()},
                                            {(root / "absent").string(), root.path().string()}};
  EXPECT_EQ(TrashedCopies(copies, folders), (std::vector<std::string>{copies[0], copies[1]}));
  EXPECT_TRUE(TrashedCopies(copies, {}).empty());
  // Info files older than the drag are not read.
  const auto written = fs::last_write_time(home / "info" / "report 日本.txt.trashinfo");
  fs::last_write_time(home / "info" / "report 日本.txt.trashinfo", written - std::chrono::hours(1));
  EXPECT_EQ(TrashedCopies(copies, folders, time(nullptr) - 60), (std::vector<std::string>{copies[1]}));

  // The user's own trash follows XDG_DATA_HOME; the mount's two follow.
  auto trashes = TrashFoldersFor(copies[0]);
  ASSERT_EQ(trashes.size(), 3u);
  EXPECT_TRUE(trashes[0].top.empty());
  EXPECT_EQ(trashes[1].top, trashes[2].top);
  EXPECT_EQ(fs::path(trashes[2].folder).filename(), ".Trash-" + std::to_string(getuid()));
}

TEST(TrashedCopies, DeleteOnTheNodeOnlyWhatWentToTheTrash) {
  CNodeItem node(1, "http://127.0.0.1:1", "N", "me", "pw", "/", "Home", 1, 0, 0);
  TransferRecord record;
  record.nodeTitle = "Home";
  record.sourceFolder = "/docs/";
  record.names = {"photos/", "x.txt", "y.txt"};
  record.entries = {{"photos/", true, 0},           {"photos/2009/", true, 0}, {"photos/cover.png", false, 5},
                    {"photos/2009/a.jpg", false, 3}, {"x.txt", false, 7},       {"y.txt", false, 1}};
  const std::vector<std::string> trashed = {"/tmp/s/photos", "/tmp/s/x.txt"};
  const auto names = TrashedNames(record, trashed);
  EXPECT_EQ(names, (std::vector<std::string>{"photos/", "x.txt"}));
  std::vector<std::pair<std::string, bool>> got;  // path, deleted only when left empty
  for (const auto& action : DeletesOfTrashed(record, node, names))
    got.emplace_back(action->GetDestinationPath(),
                     dynamic_cast<CCrvComnActionDeleteEmptied*>(action.get()) != nullptr);
  const std::vector<std::pair<std::string, bool>> expected = {{"/docs/photos/2009/a.jpg", false},
                                                              {"/docs/photos/cover.png", false},
                                                              {"/docs/photos/2009/", true},
                                                              {"/docs/photos/", true},
                                                              {"/docs/x.txt", false}};
  EXPECT_EQ(got, expected);
  // A name that could climb out of the folder deletes nothing.
  EXPECT_TRUE(DeletesOfTrashed(record, node, {"../x.txt"}).empty());
}

}  // namespace
