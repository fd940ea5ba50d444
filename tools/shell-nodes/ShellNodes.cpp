// corvane-shell-nodes FILE COUNT [SETTINGS]: writes the shell's node list FILE
// with COUNT nodes of every kind ("Node 001" ...), under the key of the
// settings file SETTINGS (the default key without one). Existing nodes of
// the file are kept.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/storage/nodes/BlowFishIO.h"
#include "shell/storage/nodes/NodeItemList.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE COUNT [SETTINGS]\n", argv[0]);
    return 2;
  }
  BlowFishIO key = argc > 3 ? BlowFishIO::FromSetting(argv[3]) : BlowFishIO();
  CNodeItemList list(&key);
  list.load(argv[1]);
  int count = std::atoi(argv[2]);
  for (int i = 1; i <= count; ++i) {
    char title[32];
    std::snprintf(title, sizeof title, "Node %03d", i);
    int kind = (i - 1) % 9 + 1;
    int type = i % 7 == 0 ? 2 : 1;
    std::string n = std::to_string(i);
    // Loopback on the discard port: a probe ends at once and reaches nobody.
    list.addNode(type, "http://127.0.0.1:9", "node" + n, "user" + n + "@example.com", "secret", "/",
                 title, kind, 0, 3);
  }
  if (list.save() != 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
