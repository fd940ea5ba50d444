/*
 * Checks that a settings record ends up in a server context as config texts, a plugin folder and
 * two directory maps, one for the owner and one for public requests. The context is prepared once
 * and its config then rebuilt from changed settings, which must replace the earlier values. A
 * second test covers the map setter on a key that exists already.
 */
#include <gtest/gtest.h>

#include "agent/server/core/ServerContext.h"
#include "agent/settings/SettingsRecord.h"

namespace {

TEST(ServerContext, BuiltFromTheSettings) {
  SettingsRecord s;
  s.account = "me@example.com";
  s.nodeName = "desk";
  // "RootDir" occurs twice to show that both occurrences are replaced in the cache path expected
  // below.
  s.rootPath = "/home/u/RootDir/x/RootDir";
  s.authPath = "/auth";
  s.mappingDirMyStorage = "/store";
  s.mappingDirPublicHtml = "/pub";
  s.publicAccess = true;
  s.upnp = true;
  s.gdsId = 12;
  s.isDisclosure = true;
  s.sharePublic = false;
  s.location = "JP";
  ServerContext c;
  EXPECT_EQ(c.StatusCode(), 0);
  EXPECT_EQ(c.StatusText(), "利用できません");
  ASSERT_EQ(PrepareServerPaths(c, s, "/opt/corvane", nullptr, ""), 1);

  EXPECT_EQ(c.account, "me@example.com");
  EXPECT_EQ(c.nodeName, "desk");
  EXPECT_EQ(c.pluginFolder, "/opt/corvane/plugins");
  std::map<std::string, std::string> expected = {
      {"cache_folderPath", "/home/u/cache/x/cache"}, {"UPnP", "1"}, {"gglcookie", "12"},
      {"LimitDisclosure", "1"}, {"SharePublic", "0"}, {"DSResItemCount", "15"}, {"UploadPerm", "1"},
      {"lang", "ja"}, {"location", "JP"}, {"path_dirmap", "/opt/corvane/mapping.db"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(c.Config(key), value) << key;

  ASSERT_EQ(c.ownerMap.size(), 4u);
  EXPECT_EQ(c.ownerMap.at("/")->localPath, s.rootPath);
  EXPECT_EQ(c.ownerMap.at("public_html")->kind, 1);
  EXPECT_EQ(c.ownerMap.at("MyStorage")->localPath, "/store");
  ASSERT_EQ(c.publicMap.size(), 3u);
  // Public requests have the public folder as their "/", whereas the owner's "/" is the root path.
  EXPECT_EQ(c.publicMap.at("/")->localPath, "/pub");
  EXPECT_EQ(c.publicMap.at(".auth")->kind, 1);
  EXPECT_FALSE(c.ownerMap.count("Upload"));

  s.upnp = false;
  BuildServerConfig(c, s, "en");
  EXPECT_EQ(c.Config("UPnP"), "0");
  EXPECT_EQ(c.Config("lang"), "en");
}

TEST(DirectoryMap, SecondSetUpdatesTheItemInPlace) {
  DirectoryMap map;
  DirectoryItem* first = &DirectoryMapSet("a", "a", map, 0, "/x");
  first->spare = "kept";
  DirectoryItem& second = DirectoryMapSet("A", "a", map, 1, "/y");
  // The second argument is the key, so both calls mean one item. Its address and its spare text
  // must survive the update.
  EXPECT_EQ(&second, first);
  EXPECT_EQ(second.localPath, "/y");
  EXPECT_EQ(second.kind, 1);
  EXPECT_EQ(second.displayName, "A");
  EXPECT_EQ(second.spare, "kept");
  EXPECT_EQ(second.enabled, 1);
  EXPECT_EQ(map.size(), 1u);
}

}  // namespace
