// The record of a selection and the staged local copies: a listing that
// fails builds no record, and a stream that fails or ends short leaves no
// file and offers nothing of its item.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "shell/ui/dnd/DragSource.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The scripted listers and stream factories ignore the node they are handed, so nothing ever
// contacts this address and any well-formed node would do.
CNodeItem Node() { return CNodeItem(1, "http://127.0.0.1:1", "N", "me", "pw", "/", "Home", 1, 0, 0); }

// Listings by path ("/N" + path as the server names entries).
class ScriptedLister : public IRemoteLister {
 public:
  // Keys are full folder paths with their closing slash, exactly as List receives them. A path
  // without an entry answers 404, so an empty folder needs an entry with an empty list.
  std::map<std::string, std::vector<std::pair<std::string, uint64_t>>> folders;  // leaf ("x/" folder), size
  // Looked up before `folders`, so a status set here wins even for a path that also has a listing.
  std::map<std::string, int> statuses;
  // Answers from the two maps only. With the first test's data, "/docs/photos/" gives
  // "/N/docs/photos/", "/N/docs/photos/2009/" and "/N/docs/photos/cover.png" (5 bytes). `out` is
  // emptied first, so a failing status never leaves entries of an earlier call behind.
  int List(const CNodeItem&, const std::string& path, std::vector<CCrvFile>& out) override {
    out.clear();
    auto s = statuses.find(path);
    if (s != statuses.end()) return s->second;
    auto it = folders.find(path);
    if (it == folders.end()) return 404;
    // The listed folder comes back as its own first entry. The record builder has to leave it out
    // of the children, or it would descend into the same folder again.
    out.emplace_back("/N" + path, 1, "", "", 0);
    for (const auto& [leaf, size] : it->second) {
      // back() needs a non-empty leaf, so scripted names must never be "".
      bool folder = leaf.back() == '/';
      out.emplace_back("/N" + path + leaf, folder ? 1 : 0, "", "", size);
    }
    return 200;
  }
};

// Two levels of folders and an empty one fix the order of the entries. All folders come first,
// each parent before its children; the files follow, those of a folder before those of its
// subfolders, so photos/cover.png precedes photos/2009/a.jpg although 2009/ is listed first.
TEST(DragSource, TheRecordHoldsFoldersDepthFirstThenFiles) {
  ScriptedLister lister;
  lister.folders["/docs/photos/"] = {{"2009/", 0}, {"cover.png", 5}};
  lister.folders["/docs/photos/2009/"] = {{"a.jpg", 3}};
  lister.folders["/docs/empty/"] = {};
  // The parent row is part of the selection but must show up in neither names nor entries. The
  // size 7 of x.txt has no listing behind it, so it can only come from its row.
  std::vector<ViewItemData> rows = {
      {ITEM_PARENT, 0, ".."}, {ITEM_FOLDER, 0, "photos"}, {ITEM_FILE, 7, "x.txt"}, {ITEM_FOLDER, 0, "empty"}};
  std::string error;
  auto r = CreateTransferRecord(Node(), "/docs/", rows, 1, 42, lister, &error);
  ASSERT_TRUE(r) << error;
  // The names keep the order of the rows and mark folders with a closing slash, while the entries
  // are regrouped into folders and files.
  EXPECT_EQ(r->names, (std::vector<std::string>{"photos/", "x.txt", "empty/"}));
  std::vector<TransferEntry> expected = {{"photos/", true, 0},       {"photos/2009/", true, 0},
                                         {"empty/", true, 0},        {"photos/cover.png", false, 5},
                                         {"photos/2009/a.jpg", false, 3}, {"x.txt", false, 7}};
  // The empty folder still gets an entry, so it can be created at the destination.
  EXPECT_EQ(r->entries, expected);
  EXPECT_EQ(r->sourceFolder, "/docs/");
  // The 42 passed to CreateTransferRecord comes back unchanged as the id of the source view.
  EXPECT_EQ(r->sourceView, 42u);
}

TEST(DragSource, APartialListingOrAnEmptySelectionBuildsNoRecord) {
  ScriptedLister lister;
  lister.folders["/docs/photos/"] = {{"2009/", 0}, {"cover.png", 5}};
  // The selected folder itself lists well and the failure comes one level down, so success at the
  // top must not be enough for a record.
  lister.statuses["/docs/photos/2009/"] = 500;
  std::string error;
  EXPECT_FALSE(CreateTransferRecord(Node(), "/docs/", {{ITEM_FOLDER, 0, "photos"}}, 2, 1, lister, &error));
  EXPECT_NE(error.find("2009"), std::string::npos);
  // With only the parent row nothing is left to transfer. The null error pointer checks that a
  // caller may decline the message.
  EXPECT_FALSE(CreateTransferRecord(Node(), "/docs/", {{ITEM_PARENT, 0, ".."}}, 0, 1, lister, nullptr));
}

// A stream over `data` that announces `announced`, fails a read, or ends
// after `cut` bytes.
struct Script {
  std::string data;
  // Reported by Open whatever the size of `data`; 0 plays a peer that gives no length.
  uint64_t announced = 0;
  int openResult = TRANSFER_OPEN;
  // The default is larger than any string, so the std::min in Read then picks the real size.
  size_t cut = std::string::npos;
  // Index of the Read call that fails, counted from 0: 1 lets the first buffer through and fails
  // the second. The default -1 never matches, because the counter starts at 0.
  int failAtRead = -1;
};

class ScriptedStream : public IFileStream {
 public:
  explicit ScriptedStream(Script s) : s_(std::move(s)) {}
  int Open(uint64_t* announced) override {
    *announced = s_.announced;
    return s_.openResult;
  }
  // Reports TRANSFER_DELIVERED together with the last bytes, not on a further empty read. A cut
  // stream says the same at its cut: with 200000 bytes and a cut at 1000 it claims delivery after
  // 1000, so only a comparison of lengths can tell that the file is short.
  int Read(void* buffer, uint32_t size, uint32_t* got) override {
    *got = 0;
    // The counter advances on every call, the failing one included, and a failed read hands over
    // no bytes.
    if (reads_++ == s_.failAtRead) return TRANSFER_FAILED;
    size_t end = std::min(s_.data.size(), s_.cut);
    // offset_ never passes `end`, so the unsigned difference cannot wrap. Empty data gives 0 bytes
    // and is delivered on the first read.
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

// Each script ends in its own way, and the results, the files on disk and the offered items are
// then checked separately, since a file can be staged well while its item is still withheld.
TEST(StagedCopies, OnlyWholeFilesAreStagedAndOnlyWholeItemsOffered) {
  testsupport::TempDir stage("corvane-stage");
  const std::string big = testsupport::PatternBytes(200000, 3);
  // The fields are data, announced length, result of Open, cut and failing read. short.bin
  // announces 200000 bytes and ends at 150000; shortquiet.bin announces nothing and ends at 1000,
  // so only the listed 200000 gives it away.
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
  // The order matters: the results checked below line up with these entries one by one, folders
  // included.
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
  // at() throws for a path without a script, so a wrongly joined path fails the test. The source
  // folder "/d/" and the entry "sub/ok.txt" must give "/d/sub/ok.txt".
  auto out = StageRecord(r, Node(), stage.path(), [&](const CNodeItem&, const std::string& path) {
    opened.push_back(path);
    return std::make_unique<ScriptedStream>(scripts.at(path));
  });
  // Every file had a stream of its own.
  EXPECT_EQ(opened.size(), 8u);
  // In entry order: sub/, whole.bin and quiet.bin succeed, short.bin, shortquiet.bin and
  // sub/fails.bin give 10, sub/ok.txt succeeds, refused.bin gives 10 and empty.txt succeeds. One
  // failure does not stop the files after it.
  EXPECT_EQ(out.results, (std::vector<int>{0, 0, 0, 10, 10, 10, 0, 10, 0}));
  EXPECT_FALSE(out.complete);
  const std::string root = stage.path().string();
  // sub/ is missing although sub/ok.txt was staged: a folder with a failed file in it is not
  // offered at all.
  EXPECT_EQ(out.delivered,
            (std::vector<std::string>{root + "/whole.bin", root + "/quiet.bin", root + "/empty.txt"}));
  EXPECT_EQ(testsupport::ReadFile(stage.path() / "whole.bin"), big);
  EXPECT_EQ(testsupport::ReadFile(stage.path() / "quiet.bin"), big);
  // The ".part" name is checked too, so an unfinished copy may not stay behind under its working
  // name either.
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
  // The first Open answers TRANSFER_ABORTED. Unlike an ordinary failure this ends the whole run,
  // so "b" is never opened but still gets a result of 100.
  auto out = StageRecord(r, Node(), stage.path(), [&](const CNodeItem&, const std::string&) {
    ++opens;
    return std::make_unique<ScriptedStream>(Script{"x", 1, TRANSFER_ABORTED});
  });
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(out.results, (std::vector<int>{100, 100}));
  EXPECT_TRUE(out.delivered.empty());
}

// A stream that reads nothing until its gate opens.
class GatedStream : public IFileStream {
 public:
  // Only a reference to the gate is kept, so the event must outlive the stream and the job that
  // reads it.
  GatedStream(std::string data, platform::Event& gate) : data_(std::move(data)), gate_(gate) {}
  // Does not wait for the gate, so the size is known while not a single byte has moved. The
  // progress checks in the job test rely on this state.
  int Open(uint64_t* announced) override {
    *announced = data_.size();
    return TRANSFER_OPEN;
  }
  // Waits before every buffer, not just the first, so the gate has to stay open once it is set.
  int Read(void* buffer, uint32_t size, uint32_t* got) override {
    gate_.Wait();
    size_t n = std::min<size_t>(size, data_.size() - offset_);
    std::memcpy(buffer, data_.data() + offset_, n);
    offset_ += n;
    *got = static_cast<uint32_t>(n);
    return offset_ == data_.size() ? TRANSFER_DELIVERED : TRANSFER_OPEN;
  }

 private:
  std::string data_;
  size_t offset_ = 0;
  platform::Event& gate_;
};

// The job stages on its own thread: it is under way while the peer holds
// back, whole once it delivered, and a cancel leaves no partial copy and
// begins no further file. Copies never handed out go with the job; copies
// handed out stay.
TEST(StagingJob, StagesInTheBackgroundAndACancelLeavesNoPartialCopy) {
  testsupport::TempDir temp("corvane-stage");
  // Sends the stage folders below the test's own temporary directory; it has to be set before the
  // job makes its folder.
  setenv("CORVANE_TMPDIR", temp.path().c_str(), 1);
  const std::string big = testsupport::PatternBytes(300000, 7);
  TransferRecord r;
  r.sourceFolder = "/d/";
  r.names = {"big.bin", "sub/"};
  r.entries = {{"sub/", true, 0}, {"big.bin", false, big.size()}, {"sub/small.txt", false, 5}};
  struct Case {
    const char* name;
    bool cancel;
    bool handOut;
  };
  for (const Case& c : {Case{"delivered", false, true}, Case{"cancelled", true, false}}) {
    SCOPED_TRACE(c.name);
    // With manual reset one Set releases every later Wait, across both files. Declared before the
    // job, the gate is also destroyed after it.
    platform::Event gate(platform::Event::Reset::Manual);
    // Atomic because the factory may run on the job's thread while the test reads the count.
    std::atomic<int> opened{0};
    auto job = StagingJob::Start(r, Node(), [&](const CNodeItem&, const std::string& path) {
      ++opened;
      return std::make_unique<GatedStream>(path == "/d/big.bin" ? big : std::string("small"), gate);
    });
    ASSERT_TRUE(job);
    // Copied now, because the path is still needed after the job is destroyed.
    const fs::path folder = job->Folder();
    EXPECT_FALSE(job->WaitFor(std::chrono::milliseconds(100)));
    EXPECT_FALSE(job->Done());
    // The record has three entries, but the folder does not count as a file.
    EXPECT_EQ(job->Files(), 2u);
    // What a progress window shows: the file under way, open and held back.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The worker may not have opened big.bin yet, so the test polls until a size appears. The time
    // limit turns a stuck job into a failed check instead of a hang.
    while (job->Current().size == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(job->Current().path, "big.bin");
    EXPECT_EQ(job->Current().size, big.size());
    EXPECT_EQ(job->Current().bytes, 0u);
    // Cancel comes before the gate opens; the other way round the copy could finish first. The
    // gate must be set in this case too, since a blocked read leaves only through it.
    if (c.cancel) job->Cancel();
    gate.Set();
    ASSERT_TRUE(job->WaitFor(std::chrono::seconds(30)));
    const StageOutcome& out = job->Outcome();
    if (c.cancel) {
      EXPECT_TRUE(out.delivered.empty());
      // The folder was already made when the cancel came, hence its 0. The open file and the one
      // never begun both get 100.
      EXPECT_EQ(out.results, (std::vector<int>{0, 100, 100}));
      EXPECT_LE(opened.load(), 1) << "a file was begun after the cancel";
      EXPECT_FALSE(fs::exists(folder / "big.bin"));
      EXPECT_FALSE(fs::exists(folder / "big.bin.part"));
    } else {
      EXPECT_TRUE(out.complete);
      EXPECT_EQ(out.delivered, (std::vector<std::string>{(folder / "big.bin").string(), (folder / "sub").string()}));
      EXPECT_EQ(testsupport::ReadFile(folder / "big.bin"), big);
      EXPECT_EQ(testsupport::ReadFile(folder / "sub" / "small.txt"), "small");
      EXPECT_EQ(job->FilesStaged(), 2u);
      EXPECT_EQ(job->Current().path, "sub/small.txt");
      EXPECT_EQ(job->Current().bytes, 5u);
      EXPECT_EQ(job->Current().size, 5u);
    }
    if (c.handOut) job->HandedOut();
    job.reset();
    // Destroying the job removes its folder unless HandedOut was called before.
    EXPECT_EQ(fs::exists(folder), c.handOut);
  }
  unsetenv("CORVANE_TMPDIR");
  // The copies handed out outlive their job, so this call has to clear them.
  RemoveStagedCopies();
}

}  // namespace

// At start the stage folders of processes that no longer run go; those of a
// running program (this one), anything not named as a stage folder, files,
// links and folders of another user stay.
TEST(StagedCopies, LeftoversOfProgramsThatNoLongerRunAreRemoved) {
  testsupport::TempDir temp("corvane-stage");
  setenv("CORVANE_TMPDIR", temp.path().c_str(), 1);
  auto own = NewStageFolder();
  ASSERT_TRUE(own);
  // A process that has ended.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit leaves without running the exit handlers and buffers inherited from the test program.
  if (child == 0) _exit(0);
  // Waiting also reaps the child. Until then it would remain as a zombie and its number would
  // still belong to an existing process.
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child);
  // This process under another start time: its number was taken again.
  const std::string ownName = own->filename().string();
  const std::string ownPid = std::to_string(getpid());
  const std::string reused = "staged-" + ownPid + "-1-Ab12Cd";
  // Makes sure the real folder of this process does not carry the start field 1 itself; otherwise
  // `reused` would not stand for a different process.
  ASSERT_NE(ownName.rfind("staged-" + ownPid + "-1-", 0), 0u);
  // Target of the link entry. Its file must survive, which shows that the cleanup does not delete
  // through a link.
  const fs::path elsewhere = temp.path() / "elsewhere";
  fs::create_directories(elsewhere);
  testsupport::WriteFile(elsewhere / "keep.txt", "keep");
  struct Entry {
    std::string name;
    enum { kFolder, kFile, kLink, kOtherUser } kind;
    bool removed;
  };
  // A removable name has the form staged-pid-number-suffix. The last four entries each break it:
  // no suffix, a start field that is not a number, no pid, and another prefix.
  std::vector<Entry> entries = {
      {"staged-" + dead + "-12345-aB3dE9", Entry::kFolder, true},
      {reused, Entry::kFolder, true},
      {"staged-" + dead + "-12345-fIlE01", Entry::kFile, false},
      {"staged-" + dead + "-12345-LiNk01", Entry::kLink, false},
      {"staged-" + dead + "-12345-uSeR01", Entry::kOtherUser, false},
      {"staged-" + dead + "-12345", Entry::kFolder, false},
      {"staged-" + dead + "-x-aB3dE9", Entry::kFolder, false},
      {"staged-aB3dE9", Entry::kFolder, false},
      {"other-" + dead + "-12345-aB3dE9", Entry::kFolder, false},
  };
  // Only root can give a folder to another user.
  if (geteuid() != 0)
    entries.erase(std::remove_if(entries.begin(), entries.end(), [](const Entry& e) { return e.kind == Entry::kOtherUser; }),
                  entries.end());
  int expectedRemoved = 0;
  for (const auto& e : entries) {
    const fs::path path = temp.path() / e.name;
    switch (e.kind) {
      case Entry::kFolder:
      case Entry::kOtherUser:
        fs::create_directories(path / "inner");
        testsupport::WriteFile(path / "inner" / "copy.bin", "data");
        if (e.kind == Entry::kOtherUser) {
          // Only the outer folder changes hands, so its own owner must be enough to keep it.
          ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        }
        break;
      case Entry::kFile:
        testsupport::WriteFile(path, "file");
        break;
      case Entry::kLink:
        fs::create_directory_symlink(elsewhere, path);
        break;
    }
    // Adds 1 for each entry that should go, which gives 2 here: the dead process and the reused
    // number.
    expectedRemoved += e.removed;
  }
  testsupport::WriteFile(*own / "handed out.txt", "still in use");
  EXPECT_EQ(RemoveLeftoverStagedCopies(), expectedRemoved);
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    std::error_code ec;
    // symlink_status looks at the link itself, so the link entry counts as present whatever became
    // of its target.
    EXPECT_EQ(!fs::exists(fs::symlink_status(temp.path() / e.name, ec)), e.removed);
  }
  EXPECT_EQ(testsupport::ReadFile(*own / "handed out.txt"), "still in use");
  EXPECT_EQ(testsupport::ReadFile(elsewhere / "keep.txt"), "keep");
  unsetenv("CORVANE_TMPDIR");
  RemoveStagedCopies();
}

TEST(StagedCopies, TheStageFoldersOfThisRunAreRemovedWithTheirFiles) {
  testsupport::TempDir temp("corvane-stage");
  setenv("CORVANE_TMPDIR", temp.path().c_str(), 1);
  const fs::path other = temp.path() / "not staged";
  testsupport::WriteFile(other, "keep");
  auto first = NewStageFolder(), second = NewStageFolder();
  // Unset before the removal, so RemoveStagedCopies has to know the folders it made without help
  // from the variable.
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
