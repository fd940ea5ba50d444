/*
 * Checks ParseMailMessage on messages written out as literals, and ReadMailboxMessage on files in
 * a temporary folder made anew for each test. Whole strings are compared, so a blank or line end
 * too many fails as well as a wrong character. The raw mails mix CRLF and LF line ends, which the
 * code under test must treat alike.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/search/MailMessage.h"

namespace fs = std::filesystem;

namespace {

// Headers in encoded words, a quoted-printable text part in Latin-1, a
// base64 part in UTF-8, and two attachments (one named in the RFC 2231 form).
constexpr char kMultipart[] =
    "From: =?UTF-8?B?SsO8cmdlbg==?= <j@example.org>\r\n"
    "To: bob@example.org\r\n"
    "Subject: =?ISO-8859-1?Q?Caf=E9?= =?UTF-8?Q?_au_lait?=\r\n"
    " (folded)\r\n"
    "Reply-To: replies@example.org\r\n"
    "Date: Tue, 15 Dec 2026 10:20:00 +0000\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
    "\r\n"
    "preamble\r\n"
    "--outer\r\n"
    "Content-Type: multipart/alternative; boundary=inner\r\n"
    "\r\n"
    "--inner\r\n"
    "Content-Type: text/plain; charset=iso-8859-1\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "Meet at the caf=E9 at noon; a long line that goes on =\r\n"
    "and on.\r\n"
    "--inner\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<p>not this form</p>\r\n"
    "--inner--\r\n"
    "--outer\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "U2Vjb25kIHBhcnQ6IMO8YmVy\r\n"
    "IGFsbC4=\r\n"
    "--outer\r\n"
    "Content-Type: application/pdf; name=\"plan.pdf\"\r\n"
    "Content-Disposition: attachment\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "JVBERi0=\r\n"
    "--outer\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Disposition: attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.txt\r\n"
    "\r\n"
    "attached text is not the body\r\n"
    "--outer--\r\n";

// The blank between the two encoded words of the subject goes and the one before "au" comes from
// the underscore, while the folded line is joined with a single blank.
TEST(MailMessage, HeadersTextPartsAndAttachments) {
  platform::MailMessage m = platform::ParseMailMessage(kMultipart);
  EXPECT_EQ(m.from, "Jürgen <j@example.org>");
  EXPECT_EQ(m.to, "bob@example.org");
  EXPECT_EQ(m.subject, "Café au lait (folded)");
  EXPECT_EQ(m.replyTo, "replies@example.org");
  EXPECT_EQ(m.date, "Tue, 15 Dec 2026 10:20:00 +0000");
  // The soft line break joins the two lines, the HTML alternative is passed over for the plain
  // text, and the empty line in the middle is the one put between two text parts.
  EXPECT_EQ(m.body, "Meet at the café at noon; a long line that goes on and on.\n\nSecond part: über all.");
  // The first name comes from Content-Type, as its disposition has no filename. The second part is
  // plain text, yet its disposition keeps it out of the body.
  EXPECT_EQ(m.attachments, (std::vector<std::string>{"plan.pdf", "résumé.txt"}));
}

TEST(MailMessage, SinglePartsPlainAndHtml) {
  // In the HTML case the leading line feed comes from "<p>"; the one from "</p>" is gone because
  // only line ends at the end of the body are stripped.
  struct Case {
    const char* raw;
    const char* body;
  } cases[] = {
      {"Subject: plain\n\nline one\nline two\n\n", "line one\nline two"},
      {"Subject: html\nContent-Type: text/html; charset=utf-8\n\n<html><style>p{}</style><p>Hello &amp; "
       "<b>welcome</b></p><script>x()</script></html>\n",
       "\nHello & welcome"},
      // No header/body gap: all head, no text.
      {"Subject: nothing", ""},
      // A boundary that never comes: no parts, nothing is invented.
      {"Content-Type: multipart/mixed; boundary=zz\n\nno parts here\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::ParseMailMessage(c.raw).body, c.body) << c.raw;
}

class Mailbox : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/corvane-mbox-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path Write(const std::string& name, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(root_ / name, std::ios::binary) << text;
    return root_ / name;
  }
  fs::path root_;
};

TEST_F(Mailbox, MessagesByTheirNumber) {
  // The first body has a "From " line right after a text line, which must not start a message, and
  // the second has a quoted one that must lose its ">".
  fs::path box = Write("inbox",
                       "From a@example.org Tue Dec 15 10:20:00 2026\n"
                       "Subject: one\n\nfirst body\nFrom the text, not a message: no empty line before\n\n"
                       "From b@example.org Tue Dec 15 11:20:00 2026\n"
                       "Subject: two\n\nsecond body\n>From the quoted line\n\n"
                       "From c@example.org Tue Dec 15 12:20:00 2026\n"
                       "Subject: three\n\nthird body\n");
  // Each message keeps its own last line end but not the empty line before the next one. Numbers
  // start at 1, and "1/2" and "../1" fail the test for digits.
  struct Case {
    const char* number;
    std::optional<std::string> message;
  } cases[] = {
      {"1", "Subject: one\n\nfirst body\nFrom the text, not a message: no empty line before\n"},
      {"2", "Subject: two\n\nsecond body\nFrom the quoted line\n"},
      {"3", "Subject: three\n\nthird body\n"},
      {"4", std::nullopt},
      {"0", std::nullopt},
      {"1/2", std::nullopt},
      {"../1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::ReadMailboxMessage(box, c.number), c.message) << c.number;

  // A maildir file is the message; a folder or a missing file is none.
  fs::path file = Write("1765.M1:2,S", "Subject: whole\r\n\r\nbody\r\n");
  // An empty number returns the whole file, still with its CRLF turned into LF.
  EXPECT_EQ(platform::ReadMailboxMessage(file, ""), "Subject: whole\n\nbody\n");
  EXPECT_EQ(platform::ReadMailboxMessage(root_, ""), std::nullopt);
  EXPECT_EQ(platform::ReadMailboxMessage(root_ / "missing", ""), std::nullopt);
}

}  // namespace
