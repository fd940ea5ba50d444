// The record of a selection and the staged local copies: a listing that
// fails builds no record, and a stream that fails or ends short leaves no
// file and offers nothing of its item.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "shell/ui/dnd/DragSource.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

CNodeItem Node() { return CNodeItem(1, "http://127.0.0.1:1", "N", "me", "pw", "/", "Home", 1, 0, 0); }

// Listings by path ("/N" + path as the server names entries).
class ScriptedLister : public IRemoteLister {
 public:
  std::map<std::string, std::vector<std::pair<std::string, uint64_t>>> folders;  // leaf ("x/" folder), size
  std::map<std::string, int> statuses;
  int List(const CNodeItem&, const std::string& path, std::vector<CCrvFile>& out) override {
    out.clear();
    auto s = statuses.find(path);
    if (s != statuses.end()) return s->second;
    auto it = folders.find(path);
    if (it == folders.end()) return 404;
    out.emplace_back("/N" + path, 1, "", "", 0);
    for (const auto& [leaf, size] : it->second) {
      bool folder = leaf.back() == '/';
      out.emplace_back("/N" + path + leaf, folder ? 1 : 0, "", "", size);
    }
    return 200;
  }
};

TEST(DragSource, TheRecordHoldsFoldersDepthFirstThenFiles) {
  ScriptedLister lister;
  lister.folders["/docs/photos/"] = {{"2009/", 0}, {"cover.png", 5}};
  lister.folders["/docs/photos/2009/"] = {{"a.jpg", 3}};
  lister.folders["/docs/empty/"] = {};
  std::vector<ViewItemData> rows = {
      {ITEM_PARENT, 0, ".."}, {ITEM_FOLDER, 0, "photos"}, {ITEM_FILE, 7, "x.txt"}, {ITEM_FOLDER, 0, "empty"}};
  std::string error;
  auto r = CreateTransferRecord(Node(), "/docs/", rows, 1, 42, lister, &error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->names, (std::vector<std::string>{"photos/", "x.txt", "empty/"}));
  std::vector<TransferEntry> expected = {{"photos/", true, 0},       {"photos/2009/", true, 0},
                                         {"empty/", true, 0},        {"photos/cover.png", false, 5},
                                         {"photos/2009/a.jpg", false, 3}, {"x.txt", false, 7}};
  EXPECT_EQ(r->entries, expected);
  EXPECT_EQ(r->sourceFolder, "/docs/");
  EXPECT_EQ(r->sourceView, 42u);
}

TEST(DragSource, APartialListingOrAnEmptySelectionBuildsNoRecord) {
  ScriptedLister lister;
  lister.folders["/docs/photos/"] = {{"2009/", 0}, {"cover.png", 5}};
  lister.statuses["/docs/photos/2009/"] = 500;
  std::string error;
  EXPECT_FALSE(CreateTransferRecord(Node(), "/docs/", {{ITEM_FOLDER, 0, "photos"}}, 2, 1, lister, &error));
  EXPECT_NE(error.find("2009"), std::string::npos);
  EXPECT_FALSE(CreateTransferRecord(Node(), "/docs/", {{ITEM_PARENT, 0, ".."}}, 0, 1, lister, nullptr));
}

// A stream over `data` that announces `announced`, fails a read, or ends
// after `cut` bytes.
struct Script {
  std::string data;
  uint64_t announced = 0;
  int openResult = TRANSFER_OPEN;
  size_t cut = std::string::npos;
  int failAtRead = -1;
};

class ScriptedStream : public IFileStream {
 public:
  explicit ScriptedStream(Script s) : s_(std::move(s)) {}
  int Open(uint64_t* announced) override {
    *announced = s_.announced;
    return s_.openResult;
  }
  int Read(void* buffer, uint32_t size, uint32_t* got) override {
    *got = 0;
    if (reads_++ == s_.failAtRead) return TRANSFER_FAILED;
    size_t end = std::min(s_.data.size(), s_.cut);
    size_t n = std::min<size_t>(size, end - offset_);
    std::memcpy(buffer, s_.data.data() + offset_, n);
    offset_ += n;
    *got = static_cast<uint32_t>(n);
    return offset_ == end ? TRANSFER_DELIVERED : TRANSFER_OPEN;
  }

 private:
  Script s_;
  size_t offset_ = 0;
  int reads_ = 0;
};

TEST(StagedCopies, OnlyWholeFilesAreStagedAndOnlyWholeItemsOffered) {
  testsupport::TempDir stage("corvane-stage");
  const std::string big = testsupport::PatternBytes(200000, 3);
  std::map<std::string, Script> scripts = {
      {"/d/whole.bin", {big, big.size()}},
      {"/d/quiet.bin", {big, 0}},                     // no length announced: the listed size decides
      {"/d/short.bin", {big, big.size(), TRANSFER_OPEN, 150000}},
      {"/d/shortquiet.bin", {big, 0, TRANSFER_OPEN, 1000}},
      {"/d/sub/fails.bin", {big, big.size(), TRANSFER_OPEN, std::string::npos, 1}},
      {"/d/sub/ok.txt", {"ok", 2}},
      {"/d/refused.bin", {big, 0, TRANSFER_FAILED}},
      {"/d/empty.txt", {"", 0}},
  };
  TransferRecord r;
  r.sourceFolder = "/d/";
  r.names = {"whole.bin", "quiet.bin", "short.bin", "shortquiet.bin", "sub/", "refused.bin", "empty.txt"};
  r.entries = {{"sub/", true, 0},
               {"whole.bin", false, big.size()},
               {"quiet.bin", false, big.size()},
               {"short.bin", false, big.size()},
               {"shortquiet.bin", false, big.size()},
               {"sub/fails.bin", false, big.size()},
               {"sub/ok.txt", false, 2},
               {"refused.bin", false, 9},
               {"empty.txt", false, 0}};
  std::vector<std::string> opened;
  auto out = StageRecord(r, Node(), stage.path(), [&](const CNodeItem&, const std::string& path) {
    opened.push_back(path);
    return std::make_unique<ScriptedStream>(scripts.at(path));
  });
  // Every file had a stream of its own.
  EXPECT_EQ(opened.size(), 8u);
  EXPECT_EQ(out.results, (std::vector<int>{0, 0, 0, 10, 10, 10, 0, 10, 0}));
  EXPECT_FALSE(out.complete);
  const std::string root = stage.path().string();
  EXPECT_EQ(out.delivered,
            (std::vector<std::string>{root + "/whole.bin", root + "/quiet.bin", root + "/empty.txt"}));
  EXPECT_EQ(testsupport::ReadFile(stage.path() / "whole.bin"), big);
  EXPECT_EQ(testsupport::ReadFile(stage.path() / "quiet.bin"), big);
  for (const char* gone : {"short.bin", "shortquiet.bin", "sub/fails.bin", "refused.bin", "short.bin.part"})
    EXPECT_FALSE(fs::exists(stage.path() / gone)) << gone;
  EXPECT_EQ(testsupport::ReadFile(stage.path() / "sub/ok.txt"), "ok");
}

TEST(StagedCopies, AnAbortEndsTheStagingAndOffersNothingAfterIt) {
  testsupport::TempDir stage("corvane-stage");
  TransferRecord r;
  r.sourceFolder = "/";
  r.names = {"a", "b"};
  r.entries = {{"a", false, 1}, {"b", false, 1}};
  int opens = 0;
  auto out = StageRecord(r, Node(), stage.path(), [&](const CNodeItem&, const std::string&) {
    ++opens;
    return std::make_unique<ScriptedStream>(Script{"x", 1, TRANSFER_ABORTED});
  });
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(out.results, (std::vector<int>{100, 100}));
  EXPECT_TRUE(out.delivered.empty());
}

}  // namespace

TEST(StagedCopies, TheStageFoldersOfThisRunAreRemovedWithTheirFiles) {
  testsupport::TempDir temp("corvane-stage");
  setenv("CORVANE_TMPDIR", temp.path().c_str(), 1);
  const fs::path other = temp.path() / "not staged";
  testsupport::WriteFile(other, "keep");
  auto first = NewStageFolder(), second = NewStageFolder();
  unsetenv("CORVANE_TMPDIR");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  fs::create_directories(*first / "photos");
  testsupport::WriteFile(*first / "photos" / "a.jpg", "a");
  testsupport::WriteFile(*second / "b.txt", "b");
  RemoveStagedCopies();
  EXPECT_FALSE(fs::exists(*first));
  EXPECT_FALSE(fs::exists(*second));
  EXPECT_EQ(testsupport::ReadFile(other), "keep");
}
