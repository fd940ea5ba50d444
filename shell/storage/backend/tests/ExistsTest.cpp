// Whether a remote target is there, asked as a folder first, then as a file.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "shell/storage/backend/TransferCore.h"

namespace {

// A lambda plays the server: it answers 200 only for the listed forms and records each question. A
// hit on the folder form ends the search, so "/a/dir" is asked once, while a miss costs a second
// question. A slash already at the end is not doubled, and two misses give 400.
TEST(ExistsInEitherForm, FolderFormFirstThenFileForm) {
  struct Case {
    const char* target;
    std::set<std::string> there;  // the forms the server answers 200 for
    int result;
    std::vector<std::string> asked;
  } cases[] = {
      {"/a/dir", {"/a/dir/"}, 200, {"/a/dir/"}},
      {"/a/dir/", {"/a/dir/"}, 200, {"/a/dir/"}},
      {"/a/f.txt", {"/a/f.txt"}, 200, {"/a/f.txt/", "/a/f.txt"}},
      {"/a/f.txt/", {"/a/f.txt"}, 200, {"/a/f.txt/", "/a/f.txt"}},
      {"/a/none", {}, 400, {"/a/none/", "/a/none"}},
      {"", {}, 400, {"/", ""}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    int result = TransferCore::ExistsInEitherForm(c.target, [&](const std::string& form) {
      asked.push_back(form);
      return c.there.count(form) ? 200 : 404;
    });
    EXPECT_EQ(result, c.result) << c.target;
    EXPECT_EQ(asked, c.asked) << c.target;
  }
}

// Other success statuses such as 204 and 207 end in 400 too, and the server's own status is not
// passed on.
TEST(ExistsInEitherForm, OnlyA200CountsAsThere) {
  for (int status : {0, 204, 207, 301, 400, 401, 500}) {
    EXPECT_EQ(TransferCore::ExistsInEitherForm("/x", [&](const std::string&) { return status; }), 400) << status;
  }
}

}  // namespace
