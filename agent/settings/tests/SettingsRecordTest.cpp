/*
 * Checks SettingsRecord against real files in a temporary folder: defaults, number parsing,
 * scrambled values, the exact text of a new file and what Save keeps. The fixture can write a
 * profile and load it into a fresh record; saved files are read again as text, through IniDocument
 * or by a second record. Expected scrambled texts are made under the default key, so they match
 * only while the file sets no ScrambleKey.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "agent/settings/SettingsRecord.h"
#include "agent/settings/SettingsScrambler.h"
#include "common/BlowFish.h"
#include "platform/ini/IniFile.h"
#include "platform/text/Text.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

class SettingsFile : public ::testing::Test {
 protected:
  // Replaces the whole file at path_ on each call. Load's result is dropped, but the returned
  // record keeps profilePath, so a test can call Save on it straight away.
  SettingsRecord LoadFrom(const std::string& text) {
    testsupport::WriteFile(path_, text);
    SettingsRecord r;
    r.profilePath = path_;
    r.Load();
    return r;
  }
  std::string Scrambled(std::string_view plain) {
    std::string out;
    EXPECT_EQ(ScrambleSetting(plain, out, BlowFishKeyFromHex(kDefaultScrambleKeyHex)), 0);
    return out;
  }

  // tmp_ has to be declared before path_, which is built from it.
  testsupport::TempDir tmp_;
  fs::path path_ = tmp_ / "profile.ini";
};

TEST_F(SettingsFile, MissingFileGivesTheDefaults) {
  SettingsRecord r;
  r.profilePath = path_;
  // False only reports the missing file; Load has still filled the record from the table's
  // fallbacks.
  EXPECT_FALSE(r.Load());
  EXPECT_EQ(r.location, "JP");
  EXPECT_EQ(r.proxy, kDefaultServiceHost);
  EXPECT_EQ(r.pathSkyfold, kDefaultShellProgram);
  EXPECT_EQ(r.account, "");
  EXPECT_EQ(r.dsResItemCount, 15);
  EXPECT_TRUE(r.upnp);
  EXPECT_TRUE(r.autoLogin);
  EXPECT_TRUE(r.proxyAuth);
  EXPECT_TRUE(r.accessLog);
  EXPECT_TRUE(r.startUp);
  EXPECT_FALSE(r.publicAccess);
  EXPECT_EQ(r.proxyPort, 1);
  EXPECT_EQ(r.uploadPerm, 1);
  EXPECT_EQ(r.logMask, 1u);
  EXPECT_EQ(r.gdsId, 0);
}

// A row that leaves a key out expects its default, such as 1 for the mask and the port. "ff zz"
// gives 1 because other text follows the number, "12abc" gives 12 as atoi would, "abc" gives 0,
// and UPnP=7 is true because it is not zero.
TEST_F(SettingsFile, NumbersFlagsAndTheirStoredText) {
  struct Case {
    const char* lines;
    uint32_t logMask;
    int32_t gdsId;
    bool upnp;
    uint16_t port;
  } cases[] = {
      {"[AppInfo]\nLogMask=100001\n", 0x100001, 0, true, 1},
      {"[AppInfo]\nLogMask=  ff \n", 0xff, 0, true, 1},
      {"[AppInfo]\nLogMask=ff zz\n", 1, 0, true, 1},
      {"[AppInfo]\nLogMask=\nGDS_ID=12abc\n", 1, 12, true, 1},
      {"[AppInfo]\nGDS_ID=abc\n[GeneralInfo]\nUPnP=0\n", 1, 0, false, 1},
      {"[GeneralInfo]\nUPnP=7\n[ProxyInfo]\nProxy_Port=8080\n", 1, 0, true, 8080},
      {"[appinfo]\nlogmask=10\n", 0x10, 0, true, 1},  // sections and keys match in any case
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    auto r = LoadFrom(c.lines);
    EXPECT_EQ(r.logMask, c.logMask);
    EXPECT_EQ(r.gdsId, c.gdsId);
    EXPECT_EQ(r.upnp, c.upnp);
    EXPECT_EQ(r.proxyPort, c.port);
  }
}

// 0x42 is neither 0 nor 1, so a kept previous value cannot be mistaken for a default or for the 1
// that stands for trailing text.
TEST_F(SettingsFile, LogMaskWithoutANumberKeepsThePreviousValue) {
  EXPECT_EQ(ParseLogMask("", 0x42), 0x42u);
  EXPECT_EQ(ParseLogMask("zz", 0x42), 0x42u);
  EXPECT_EQ(ParseLogMask("0000001", 0x42), 1u);
}

// Broker and SharePass both hold clear text: Kind::Scrambled reads it as empty,
// Kind::ScrambledOrClear keeps it. AuthPass is the harder case, since its 16 digits are as long as
// one block and pass the length check; it is kept because the deciphered bytes lack the marker.
TEST_F(SettingsFile, ScrambledValues) {
  std::string text = "[CorvaneInfo]\nPassword=" + Scrambled("secret") +
                     "\n[GeneralInfo]\nSharePass=clear share\nUploadPass=" + Scrambled("up") +
                     "\n[LimitInfo]\nAuthPass=0123456789abcdef\n[VNInfo]\nBroker=broker.example\nPassword=" +
                     Scrambled("relaypw") + "\n[ProxyInfo]\nProxy_Password=" + Scrambled("Cfx_") + "\n";
  auto r = LoadFrom(text);
  EXPECT_EQ(r.password, "secret");
  EXPECT_EQ(r.sharePass, "clear share");       // clear text from an earlier save is taken
  EXPECT_EQ(r.uploadPass, "up");
  EXPECT_EQ(r.authPass, "0123456789abcdef");   // not a marked text: taken as it stands
  EXPECT_EQ(r.relay.broker, "");               // relay values are never clear text
  EXPECT_EQ(r.relay.password, "relaypw");
  EXPECT_EQ(r.proxyPassword, "Cfx_");
  ASSERT_TRUE(r.Save());
  auto doc = platform::IniDocument::Load(path_);
  // Saving turns the clear text into the scrambled form. ECB has no random part, so the same text
  // and key give the same digits and can be compared.
  EXPECT_EQ(doc.Get("GeneralInfo", "SharePass"), Scrambled("clear share"));
  EXPECT_EQ(doc.Get("CorvaneInfo", "Password"), Scrambled("secret"));
  EXPECT_EQ(doc.Get("VNInfo", "Broker"), "");
  auto again = LoadFrom(testsupport::ReadFile(path_));
  EXPECT_EQ(again.sharePass, "clear share");
}

// HostKey and KeyFile are absent from the expected text because they are written only when set;
// SessionLifetime, GuessDelayMs and AccessLogRows are absent because Save does not write them.
TEST_F(SettingsFile, NewFileHasEveryKeyInOrder) {
  SettingsRecord r;
  r.profilePath = path_;
  // Returns false here but is needed: without it Location, Proxy and PathSkyfold would be saved
  // empty.
  r.Load();
  r.account = "";
  r.mappingDirMyStorage = "/home/u/RootDir/MyStorage";
  ASSERT_TRUE(r.Save());
  EXPECT_EQ(testsupport::ReadFile(path_),
            "[CorvaneInfo]\nAccount=\nPassword=\nNodeName=\nLocation=JP\nProxy=service.corvane.example\n"
            "[GeneralInfo]\nPublicAccess=0\nAutoLogin=1\nAutoTasktray=0\nUPnP=1\nUploadPerm=1\nDesktopSearch=0\n"
            "MappingDirMyStorage=/home/u/RootDir/MyStorage\nMappingDirPublicHtml=\nMappingDirUpload=\n"
            "SharePublic=0\nShareID=\nSharePass=\nUploadPass=\n"
            "[LimitInfo]\nIsDisclosure=0\nAuthID=\nAuthPass=\n"
            "[VNInfo]\nBroker=\nAccount=\nPassword=\nAntioverlap=\n"
            "[ProxyInfo]\nProxy_Host=\nProxy_Port=1\nProxy_Auth=1\nProxy_Account=\nProxy_Password=\n"
            "[AppInfo]\nGDS_ID=0\nDSResItemCount=15\nRootPath=\nAuthPath=\nLogMask=000001\nStartUp=1\n"
            "AccessLog=1\nPathSkyfold=CorvaneShell\n");
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Each flag and number differs from its default, so a key left out of the save or the load shows
// up as a mismatch. The record is saved without a Load, under the constructor's default key, which
// the second record uses too because the file names no other.
TEST_F(SettingsFile, EveryFieldSurvivesSaveAndLoad) {
  SettingsRecord r;
  r.profilePath = path_;
  r.account = "user@example.com";
  // CP932 has no ä, so this value is scrambled as UTF-8: its 9 bytes and the marker make 13,
  // padded to 16.
  r.password = "pässword";
  r.nodeName = "node-1";
  r.location = "V6";
  r.proxy = "proxy.example";
  r.publicAccess = r.sharePublic = r.autoTasktray = r.isDisclosure = true;
  r.autoLogin = r.upnp = r.proxyAuth = r.accessLog = r.startUp = false;
  r.shareId = "share";
  r.sharePass = "sp";
  r.uploadPass = "up";
  r.uploadPerm = 2;
  r.desktopSearch = 2;
  r.mappingDirMyStorage = "/d/MyStorage";
  r.mappingDirPublicHtml = "/d/public_html";
  r.mappingDirUpload = "/d/Upload";
  r.authId = "guest";
  r.authPass = "gp";
  r.relay = {"broker:1", "egid", "relay pw", "client-id"};
  r.relayHostKey = "relay.example:22 SHA256:abc+/def";
  r.relayKeyFile = "/home/u/.ssh/relay key";
  r.proxyHost = "ph";
  r.proxyPort = 3128;
  r.proxyAccount = "pa";
  r.proxyPassword = "ppw";
  r.gdsId = -5;
  r.dsResItemCount = 60;
  r.rootPath = "/d";
  r.authPath = "/opt/auth";
  r.logMask = 0x100001;
  r.pathSkyfold = "/opt/shell";
  ASSERT_TRUE(r.Save());
  SettingsRecord b;
  b.profilePath = path_;
  ASSERT_TRUE(b.Load());
  EXPECT_EQ(b.account, r.account);
  EXPECT_EQ(b.password, r.password);
  EXPECT_EQ(b.nodeName, r.nodeName);
  EXPECT_EQ(b.location, r.location);
  EXPECT_EQ(b.proxy, r.proxy);
  EXPECT_EQ(b.publicAccess, true);
  EXPECT_EQ(b.sharePublic, true);
  EXPECT_EQ(b.autoTasktray, true);
  EXPECT_EQ(b.isDisclosure, true);
  EXPECT_EQ(b.autoLogin, false);
  EXPECT_EQ(b.upnp, false);
  EXPECT_EQ(b.proxyAuth, false);
  EXPECT_EQ(b.accessLog, false);
  EXPECT_EQ(b.startUp, false);
  EXPECT_EQ(b.shareId, r.shareId);
  EXPECT_EQ(b.sharePass, r.sharePass);
  EXPECT_EQ(b.uploadPass, r.uploadPass);
  EXPECT_EQ(b.uploadPerm, 2);
  EXPECT_EQ(b.desktopSearch, 2);
  EXPECT_EQ(b.mappingDirMyStorage, r.mappingDirMyStorage);
  EXPECT_EQ(b.mappingDirPublicHtml, r.mappingDirPublicHtml);
  EXPECT_EQ(b.mappingDirUpload, r.mappingDirUpload);
  EXPECT_EQ(b.authId, r.authId);
  EXPECT_EQ(b.authPass, r.authPass);
  EXPECT_EQ(b.relay.broker, r.relay.broker);
  EXPECT_EQ(b.relay.account, r.relay.account);
  EXPECT_EQ(b.relay.password, r.relay.password);
  EXPECT_EQ(b.relay.antioverlap, r.relay.antioverlap);
  EXPECT_EQ(b.relayHostKey, r.relayHostKey);
  EXPECT_EQ(b.relayKeyFile, r.relayKeyFile);
  EXPECT_EQ(b.proxyHost, r.proxyHost);
  EXPECT_EQ(b.proxyPort, 3128);
  EXPECT_EQ(b.proxyAccount, r.proxyAccount);
  EXPECT_EQ(b.proxyPassword, r.proxyPassword);
  EXPECT_EQ(b.gdsId, -5);
  EXPECT_EQ(b.dsResItemCount, 60);
  EXPECT_EQ(b.rootPath, r.rootPath);
  EXPECT_EQ(b.authPath, r.authPath);
  EXPECT_EQ(b.logMask, 0x100001u);
  EXPECT_EQ(b.pathSkyfold, r.pathSkyfold);
  // Nothing secret is in the file in the clear.
  std::string file = testsupport::ReadFile(path_);
  for (const char* secret : {"pässword", "relay pw", "egid", "ppw", "client-id"})
    EXPECT_EQ(file.find(secret), std::string::npos) << secret;
}

TEST_F(SettingsFile, SaveKeepsOtherLinesAndTheKeySettings) {
  // A key of its own for the scrambled values, and a line the record does not know.
  testsupport::WriteFile(path_, "; my notes\n[KeyInfo]\nScrambleKey=0123456789abcdef\nTicketKey=00112233445566ff\n"
                                "[AppInfo]\nExtra=kept\nMailFolders=/home/u/Maildir;/home/u/old.mbox\n");
  SettingsRecord r;
  r.profilePath = path_;
  // Takes the file's ScrambleKey into the record, so that Save scrambles with the key the file
  // names.
  r.Load();
  EXPECT_EQ(r.ticketKey, BlowFishKeyFromHex("00112233445566ff"));
  EXPECT_EQ(r.mailFolders, "/home/u/Maildir;/home/u/old.mbox");
  r.password = "pw";
  ASSERT_TRUE(r.Save());
  auto doc = platform::IniDocument::Load(path_);
  EXPECT_EQ(doc.Get("AppInfo", "Extra"), "kept");
  EXPECT_EQ(doc.Get("AppInfo", "MailFolders"), "/home/u/Maildir;/home/u/old.mbox");
  EXPECT_EQ(doc.Get("KeyInfo", "ScrambleKey"), "0123456789abcdef");
  // rfind from position 0 can match only at the start, so the note must still open the file.
  EXPECT_EQ(testsupport::ReadFile(path_).rfind("; my notes\n", 0), 0u);
  std::string plain;
  EXPECT_EQ(UnscrambleSetting(*doc.Get("CorvaneInfo", "Password"), plain, BlowFishKeyFromHex("0123456789abcdef")), 0);
  EXPECT_EQ(plain, "Cfx_pw");
  SettingsRecord b;
  b.profilePath = path_;
  b.Load();
  EXPECT_EQ(b.password, "pw");
  // Without the key setting the defaults apply.
  EXPECT_EQ(LoadFrom("").ticketKey, BlowFishKeyFromHex("e1c86f0a2b97d453"));
  // "short" does not decode to 8 bytes, so KeySetting falls back. LoadFrom overwrites the file, so
  // these checks come after those on the saved one.
  EXPECT_EQ(LoadFrom("[KeyInfo]\nScrambleKey=short\n").scrambleKey, BlowFishKeyFromHex("5e9a03c7b1d4f268"));
}

TEST_F(SettingsFile, LongValuesAreCutToTheirLimit) {
  std::string account(200, 'a'), folder(600, 'f'), japanese;
  // Each character is 3 bytes in UTF-8 but one UTF-16 unit, so Location's limit of 31 keeps 31 of
  // the 40, where a limit in bytes would keep 10.
  for (int i = 0; i < 40; ++i) japanese += "日";
  auto r = LoadFrom("[CorvaneInfo]\nAccount=" + account + "\nLocation=" + japanese + "\n[GeneralInfo]\nMappingDirUpload=" +
                    folder + "\n");
  EXPECT_EQ(r.account, std::string(127, 'a'));
  EXPECT_EQ(r.mappingDirUpload, std::string(519, 'f'));
  EXPECT_EQ(platform::Utf16Length(r.location), 31u);
}

TEST_F(SettingsFile, FailedSaveReportsFailureAndKeepsTheOldFile) {
  SettingsRecord r;
  // Save does not create the missing parent folder; for the real path MakeProfilePath has to do so
  // first.
  r.profilePath = tmp_ / "missing" / "profile.ini";
  EXPECT_FALSE(r.Save());
  EXPECT_FALSE(fs::exists(r.profilePath));
  // A folder in the file's place cannot be replaced.
  fs::create_directories(path_ / "child");
  r.profilePath = path_;
  EXPECT_FALSE(r.Save());
  EXPECT_TRUE(fs::is_directory(path_ / "child"));
}

TEST_F(SettingsFile, ProfilePathIsInTheAgentsConfigFolder) {
  // Points the configuration folder into the temporary one, and is unset right after the call so
  // that later tests in the same process do not see it.
  setenv("CORVANE_CONFIG_DIR", (tmp_ / "config").c_str(), 1);
  SettingsRecord r;
  MakeProfilePath(r);
  unsetenv("CORVANE_CONFIG_DIR");
  EXPECT_EQ(r.profilePath, tmp_ / "config" / "Corvane" / "Agent" / "profile.ini");
  EXPECT_TRUE(fs::is_directory(tmp_ / "config" / "Corvane" / "Agent"));
}

}  // namespace
