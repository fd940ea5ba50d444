// libcurl is bound at run time: a program that links the client does not
// need libcurl to start, and a missing or wrong library is a clear error.
#include <gtest/gtest.h>

#include <string>

#include "platform/http/CurlLibrary.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(CurlLibrary, IsLoadedOnFirstUseNotLinked) {
  auto dynamic = testsupport::Run({"readelf", "-d", "/proc/self/exe"});
  ASSERT_EQ(0, dynamic.exitCode) << dynamic.err;
  EXPECT_NE(std::string::npos, dynamic.out.find("NEEDED")) << dynamic.out;
  EXPECT_EQ(std::string::npos, dynamic.out.find("libcurl")) << dynamic.out;

  const platform::curl::Api* api = platform::curl::Get();
  ASSERT_NE(nullptr, api) << platform::curl::LoadFailure();
  EXPECT_EQ(api, platform::curl::Get());
  CURL* easy = api->easy_init();
  ASSERT_NE(nullptr, easy);
  EXPECT_EQ(CURLE_OK, api->easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1:9/"));
  api->easy_cleanup(easy);
}

TEST(CurlLibrary, MissingLibraryOrCallIsToldApart) {
  const struct {
    const char* file;
    const char* reason;
  } cases[] = {
      {"libcurl-not-installed.so.4", "libcurl-not-installed.so.4 could not be loaded"},
      // A library that exists but is not libcurl.
      {"libm.so.6", "libm.so.6 lacks curl_global_init"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string why;
    EXPECT_EQ(nullptr, platform::curl::LoadFrom(c.file, why));
    EXPECT_NE(std::string::npos, why.find(c.reason)) << why;
  }
}

}  // namespace
