// The registry stand-in as the agent's registry client will meet it, driven
// by curl: the signup by mailed key, the sign-in, and the changes of the
// settings page. Also the trust it needs: curl refuses it without the test CA.
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"
#include "tools/registry-standin/RegistryStandin.h"

namespace {

class RegistryStandinTest : public ::testing::Test {
 protected:
  // Members are initialized in the order of their declaration, not of this list, so dir must stay
  // ahead of certs and both ahead of registry, which is built from them.
  RegistryStandinTest() : certs(dir / "certs"), registry(dir.path(), certs, Json::Value(Json::objectValue)) {}

  // POST of a form (fields already encoded) to the registry; the reply text.
  std::string Post(const std::string& url, const std::string& form) {
    // The form is sent unchanged, so encoding is up to the caller. The exit code covers the
    // connection and its certificate only; an HTTP error status would still give 0.
    auto r = testsupport::Run({"curl", "-sS", "--cacert", certs.ca.string(), "--data-binary", form, url});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }
  std::string Api(const std::string& file, const std::string& form) {
    return Post(registry.registryUrl + "/qn/qnode/api/" + file, form);
  }

  testsupport::TempDir dir;
  standin::Certificates certs;
  standin::RegistryStandin registry;
};

TEST_F(RegistryStandinTest, SignupSignInAndSettingsChanges) {
  if (!testsupport::HaveProgram("curl")) GTEST_SKIP() << "curl missing";
  std::string confirm = Api("mchk.jsp", "mail_addr=new%40example.com&location=jp&lang=en&suffix=agent");
  // The reply to the first step is the address for the second, and the test posts to it as it
  // came.
  ASSERT_EQ(confirm, registry.registryUrl + "/qn/qnode/api/confirm.jsp");
  EXPECT_EQ(Api("mchk.jsp", "mail_addr=bad&location=jp&lang=en"), "err-002");
  // The file name holds the decoded address, with '@' for the "%40" that was sent.
  std::string key = testsupport::ReadFile(registry.state() / "mail-new@example.com.txt");
  ASSERT_EQ(key.size(), 8u);

  // A wrong key must not use up the signup, since the next request succeeds with the mailed one.
  EXPECT_EQ(Post(confirm, "mail_addr=new%40example.com&password=pw&mail_key=wrong&suffix=agent"), "err-100");
  // "p%26w" stands for "p&w". A server that decoded before splitting the fields would cut the
  // password at the '&', and the sign-in further down would fail.
  std::string reply = Post(confirm, "mail_addr=new%40example.com&password=p%26w&mail_key=" + key + "&suffix=agent");
  EXPECT_EQ(reply.rfind("qnhost=new%20pc egid=", 0), 0u) << reply;
  EXPECT_NE(reply.find(" brk=broker.invalid"), std::string::npos) << reply;

  reply = Api("getegid.jsp", "mail_addr=new%40example.com&password=p%26w&suffix=agent");
  // Here the name has a plain space and ends its line, while the confirmation gives its fields on
  // one line separated by spaces and so writes the space as "%20".
  EXPECT_NE(reply.find("qnhost=new pc\n"), std::string::npos) << reply;
  EXPECT_EQ(Api("getegid.jsp", "mail_addr=new%40example.com&password=pw"), "err-001\n");

  // From here on the password is "n=1", sent as "n%3D1", and the following changes must use it.
  EXPECT_EQ(Api("chpass.jsp", "mail_addr=new%40example.com&cur_pass=p%26w&new_pass=n%3D1&suffix=agent"), "ok");
  EXPECT_EQ(Api("chnode.jsp", "mail_addr=new%40example.com&password=n%3D1&qnhost=my+desk&suffix=agent"), "ok");
  EXPECT_EQ(Api("chloc.jsp", "mail_addr=new%40example.com&password=n%3D1&location=us&suffix=agent"),
            "brk=broker.invalid\nlocation=us\n");
  // The old password is refused, and the refused request must not store its name: the state file
  // read next still has "my desk", decoded from "my+desk".
  EXPECT_EQ(Api("chnode.jsp", "mail_addr=new%40example.com&password=p%26w&qnhost=x"), "err-001");
  std::string state = testsupport::ReadFile(registry.state() / "accounts.json");
  EXPECT_NE(state.find("\"qnhost\": \"my desk\""), std::string::npos) << state;
}

TEST_F(RegistryStandinTest, OnlyTheTestAuthorityIsTrusted) {
  if (!testsupport::HaveProgram("curl")) GTEST_SKIP() << "curl missing";
  auto r = testsupport::Run({"curl", "-sS", "--cacert", certs.otherCa.string(), "--data-binary", "mail_addr=a",
                             registry.registryUrl + "/qn/qnode/api/getegid.jsp"});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_TRUE(registry.Requests().empty());
}

}  // namespace
