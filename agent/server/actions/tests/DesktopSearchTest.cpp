/*
 * Runs the background index maintenance on a scratch tree with a stored text file, a Maildir and
 * an mbox, each holding the same rare word. A separate reader on the same index folder polls until
 * three hits appear, and stopping must then end the indexer process.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/server/actions/DesktopSearch.h"
#include "agent/settings/SettingsRecord.h"
#include "platform/search/RecollIndex.h"

namespace fs = std::filesystem;

namespace {

TEST(DesktopSearchMaintenance, IndexesTheMappedFoldersAndTheMailFoldersOfTheSettings) {
  char pattern[] = "/tmp/corvane-maintenance-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  fs::create_directories(root / "store");
  for (auto sub : {"cur", "new", "tmp"}) fs::create_directories(root / "Maildir" / sub);
  std::ofstream(root / "store" / "a.txt") << "a quagga in the store\n";
  std::ofstream(root / "Maildir" / "cur" / "1765000000.M1P1.host:2,S")
      << "From: a@example.org\nTo: b@example.org\nSubject: quagga\n\nquagga mail\n";
  std::ofstream(root / "old.mbox") << "From a@example.org Tue Dec 15 10:20:00 2026\nFrom: a@example.org\n"
                                      "Subject: boxed\n\nquagga in a box\n";

  SettingsRecord settings;
  settings.mappingDirMyStorage = (root / "store").string();
  // The doubled semicolon leaves an empty entry in the list, which must not keep the mbox behind
  // it from being indexed.
  settings.mailFolders = (root / "Maildir").string() + ";;" + (root / "old.mbox").string();
  DesktopSearchMaintenance maintenance(DesktopSearchMaintenance::FoldersFromSettings(settings),
                                       std::chrono::hours(1), root / "conf");
  maintenance.Start();
  platform::RecollIndex index(root / "conf");
  size_t found = 0;
  // Waits at most 600 times 100 ms, about a minute, and leaves early at the third hit.
  for (int i = 0; i < 600 && found < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (auto hits = index.Query("quagga", 10)) found = hits->size();
  }
  // Taken before Stop, since afterwards the maintenance reports 0.
  const int pid = maintenance.IndexerPid();
  EXPECT_GT(pid, 0);
  maintenance.Stop();
  EXPECT_EQ(found, 3u);  // the file, the message and the message in the mbox
  // The stop ends the indexer (by its process id) and reaps it.
  EXPECT_EQ(maintenance.IndexerPid(), 0);
  // Signal 0 only asks whether the process exists; an unreaped child would still answer 0.
  EXPECT_NE(kill(pid, 0), 0);
  fs::remove_all(root);
}

}  // namespace
