// The agent's side of the account hand-over, in a process of its own for the
// tests. Reads commands on standard input, one per line, fields split by tabs:
//   write<TAB>mail<TAB>password<TAB>node name   -> "ok <mapping name>" or "fail"
//   close                                       -> "ok"
// Ends at the end of its input.
#include <iostream>
#include <string>
#include <vector>

#include "common/account/ExchangeAccountInfo.h"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::vector<std::string> f;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      f.push_back(line.substr(start, tab - start));
    f.push_back(line.substr(start));
    if (f[0] == "write" && f.size() == 4) {
      ExchangeAccountRecord record{};
      SetRecordText(record.mailAddress, f[1]);
      SetRecordText(record.password, f[2]);
      SetRecordText(record.nodeName, f[3]);
      record.nodeKind = 6;
      bool ok = CExchangeAccountInfo::SetExchangeAccountInfo(record);
      std::cout << (ok ? "ok " + CExchangeAccountInfo::GetMappingName() : std::string("fail")) << std::endl;
    } else if (f[0] == "close") {
      CExchangeAccountInfo::Close();
      std::cout << "ok" << std::endl;
    } else {
      std::cout << "unknown" << std::endl;
    }
  }
  return 0;
}
