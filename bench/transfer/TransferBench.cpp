// One whole-file transfer through the shell's transfer service, with the
// session log open as in the shell:
//   transfer_bench download|upload ADDRESS NODE REMOTE_PATH LOCAL_PATH USER PASSWORD LOG
// Exits 0 when the service answered 200.
#include <cstdio>
#include <string>

#include "shell/storage/log/SessionLog.h"
#include "shell/storage/services/CrvFileTransferService.h"

int main(int argc, char** argv) {
  if (argc != 9) {
    std::fprintf(stderr, "usage: %s download|upload ADDRESS NODE REMOTE LOCAL USER PASSWORD LOG\n", argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  CNodeItem node(1, argv[2], argv[3], argv[6], argv[7], "/", "bench", 6, 0, 0);
  OpenSessionLog(argv[8]);
  CCrvFileTransferService service;
  int result = mode == "download" ? service._DOWNLOAD(node, argv[4], argv[5]) : service._UPLOAD(node, argv[5], argv[4]);
  CloseSessionLog();
  if (result != 200) std::fprintf(stderr, "%s failed with %d\n", mode.c_str(), result);
  return result == 200 ? 0 : 1;
}
