// CVHelper [PACKAGE | /Uninstall]: ends the running agent of this user, then
// removes the installed package PACKAGE (only the project's own package is
// accepted). Shows no window; a refused or failed removal is reported on
// standard error and in the exit status (0 done, 1 refused or failed).
#include <cstdio>
#include <string>
#include <vector>

#include "installer/cvhelper/CVHelper.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto result = installer::RunCVHelper(args, installer::CVHelperOptions::Defaults());
  switch (result.removal) {
    case installer::RemovalResult::kRefused:
      std::fprintf(stderr, "CVHelper: \"%s\" is not a product this package installs; nothing removed\n",
                   args[0].c_str());
      return 1;
    case installer::RemovalResult::kFailed:
      std::fprintf(stderr, "CVHelper: removing \"%s\" failed\n", args[0].c_str());
      return 1;
    default:
      return 0;
  }
}
