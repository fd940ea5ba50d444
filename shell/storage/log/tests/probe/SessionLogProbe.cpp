// A second shell process for the session-log test: opens the log and writes.
#include "shell/storage/log/SessionLog.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  OpenSessionLog(argv[1]);
  LogText(SL_FATAL, "second instance");
  CloseSessionLog();
  return 0;
}
