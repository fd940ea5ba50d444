// corvane-shell-node FILE TITLE ADDRESS NODENAME [USER [PASSWORD]]: puts one
// account node into the shell's node list FILE (created when missing): the
// node TITLE at ADDRESS ("http://host:port") with the node name NODENAME,
// under the default node-list key; PASSWORD "-" is read from the first line
// of standard input (a password on the command line shows in the process
// list). A node of that title is replaced; the
// other nodes of the file stay. The quick start writes the demonstration
// agent's node with it, the listing benchmark its servers' nodes.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "shell/storage/nodes/BlowFishIO.h"
#include "shell/storage/nodes/NodeItemList.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s FILE TITLE ADDRESS NODENAME [USER [PASSWORD]]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path file = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  BlowFishIO key;
  CNodeItemList list(&key);
  if (std::filesystem::exists(file, ec) && list.load(file) != 0) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  if (!std::filesystem::exists(file, ec)) list.load(file);
  const std::string title = argv[2];
  std::string password = argc > 6 ? argv[6] : "";
  if (password == "-") std::getline(std::cin, password);
  list.remove(title);
  // An account node of a desktop agent (kind 6), detail style, by name.
  if (!list.addNode(1, argv[3], argv[4], argc > 5 ? argv[5] : "", password, "/", title, 6, 0, 3)) {
    std::fprintf(stderr, "the node \"%s\" cannot be stored\n", argv[2]);
    return 1;
  }
  if (list.save() != 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
