// How a path on a node becomes the WebDAV URL the back ends are given.
#include <gtest/gtest.h>

#include "shell/storage/services/CrvFileSystemService.h"

namespace {

TEST(ServicePaths, WebDavPathKeepsOnlySlashesDotsUnderscoresDigitsAndLetters) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"", ""},
      {"/a_b/C.9/", "/a_b/C.9/"},
      {"/a b-c~d", "/a%20b%2Dc%7Ed"},
      // What a URL would read as query, fragment, escape or parameter stays in the name.
      {"/q?x#y%z;p=1:@[]+", "/q%3Fx%23y%25z%3Bp%3D1%3A%40%5B%5D%2B"},
      {"/日本", "/%E6%97%A5%E6%9C%AC"},
      {"/\x01\x7f\xff", "/%01%7F%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(WebDavEncodedPath(c.in), c.out) << c.in;
}

TEST(ServicePaths, NodeUrlIsAddressNodeNameAndTheEncodedPath) {
  CNodeItem node;
  node.address = "http://127.0.0.1:8080";
  node.nodeName = "node/MyStorage";
  EXPECT_EQ(NodeWebDavUrl(node, "/dir #1/a+b.txt"), "http://127.0.0.1:8080/node/MyStorage/dir%20%231/a%2Bb.txt");
}

}  // namespace
