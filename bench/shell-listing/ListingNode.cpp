// corvane-listing-node FILE ADDRESS USER PASSWORD: writes the shell's node
// list FILE with one account node "Files" (node name "N") at ADDRESS, for
// bench/shell-listing.
#include <cstdio>

#include "shell/storage/nodes/BlowFishIO.h"
#include "shell/storage/nodes/NodeItemList.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s FILE ADDRESS USER PASSWORD\n", argv[0]);
    return 2;
  }
  BlowFishIO key;
  CNodeItemList list(&key);
  list.load(argv[1]);
  list.addNode(1, argv[2], "N", argv[3], argv[4], "/", "Files", 6, 0, 3);
  if (list.save() != 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
