// Reading one e-mail as a person reads it: the message's bytes from a
// maildir file or from an mbox file (by its number there, as the desktop
// index counts them), its headers decoded, its whole body text and the
// names of its attachments.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct MailMessage {
  std::string subject;
  std::string from;
  std::string to;
  std::string replyTo;
  std::string date;
  // The text parts in their order (UTF-8); an HTML part only where the
  // message has no plain text, with its tags taken out.
  std::string body;
  // The file names of the attached parts, in their order.
  std::vector<std::string> attachments;
};

// Messages bigger than this are not read.
inline constexpr size_t kMaxMailBytes = 64u << 20;

// The bytes of one message: the whole file for an empty `number`, else the
// message of that number (from 1) of an mbox file, ">From " lines given back
// their "From ". None when the file cannot be read, is too big or holds no
// such message.
std::optional<std::string> ReadMailboxMessage(const std::filesystem::path& file, std::string_view number);

// The message's headers (encoded words decoded, folded lines joined) and
// its text; attachments are named, not read.
MailMessage ParseMailMessage(std::string_view raw);

}  // namespace platform
