// corvane-layout-writer DESCRIPTION OUTPUT: writes the layout file OUTPUT from
// the text description (see LayoutWriter.h; "-" reads it from standard input).
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/fs/Files.h"
#include "tools/layout-writer/LayoutWriter.h"

// Exits with 2 for wrong usage and 1 when reading, parsing or writing fails, so scripts can tell
// them apart.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: corvane-layout-writer DESCRIPTION OUTPUT\n";
    return 2;
  }
  const std::string input = argv[1];
  std::string description;
  if (input == "-") {
    description.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    // Binary mode keeps the bytes as they are; WriteLayout deals with CR line endings itself.
    std::ifstream file(input, std::ios::binary);
    if (!file) {
      std::cerr << "corvane-layout-writer: cannot read " << input << "\n";
      return 1;
    }
    description.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  std::string error;
  auto bytes = layoutwriter::WriteLayout(description, &error);
  if (!bytes) {
    std::cerr << "corvane-layout-writer: " << input << ": " << error << "\n";
    return 1;
  }
  // Reached only once the whole description has been accepted, so a mistake in it leaves an
  // existing output file untouched.
  if (!platform::WriteFileAtomic(argv[2], *bytes, 0644)) {
    std::cerr << "corvane-layout-writer: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
