/*
 * Runs recollq and recollindex as child processes over one configuration folder and turns the hits
 * they print into RecollDocument values. A query goes from QueryArguments through RunCommand to
 * ParseQueryOutput, which reads the fields by position, so the field list, its count and the
 * indexes in the parser must change together. The folders to index take effect through the
 * recoll.conf that WriteConfig puts in the folder which the index and query commands name with -c.
 * A failed query gives no value, while one without hits gives an empty list.
 */
#include "platform/search/RecollIndex.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/text/Text.h"

namespace platform {

namespace {

// The fields asked of recollq, in the order ParseQueryOutput reads them.
// With -g the abstract is made of the snippets around the query's terms.
constexpr const char* kFields = "url rcludi mtype filename title author recipient mtime dmtime abstract";
// Must equal the number of words in kFields. If it were larger, no line would fill it and every
// hit would be dropped.
constexpr size_t kFieldCount = 10;
constexpr const char* kSnippets = "3";

// The snippets come as "LINE : text" lines with the text in HTML form.
std::string PlainSnippets(std::string_view text) {
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&#39;", '\''}};
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    // "12 : budget &amp; plan" loses its "12 : " and ends as "budget & plan". Digits without the "
    // : " after them are part of the text and stay.
    size_t digits = line.find_first_not_of("0123456789");
    if (digits != std::string_view::npos && digits > 0 && line.substr(digits, 3) == " : ")
      line.remove_prefix(digits + 3);
    if (line.empty()) continue;
    if (!out.empty()) out += " ... ";
    for (size_t i = 0; i < line.size(); ++i) {
      bool replaced = false;
      if (line[i] == '&') {
        for (const auto& [entity, c] : kEntities) {
          if (line.substr(i, entity.size()) == entity) {
            out += c;
            // The loop adds the last step itself: "&amp;" has five characters, so four are skipped
            // here. The character written is not looked at again, which leaves "&amp;lt;" as
            // "&lt;".
            i += entity.size() - 1;
            replaced = true;
            break;
          }
        }
      }
      if (!replaced) out += line[i];
    }
  }
  return out;
}

int64_t ParseSeconds(const std::string& text) {
  // Eighteen digits fit an int64_t whatever they are. Other input gives 0, which the caller takes
  // as no date.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 18) return 0;
  return std::strtoll(text.c_str(), nullptr, 10);
}

bool ConfigCanHold(const std::string& folder) {
  // Each folder is written between double quotes on the one topdirs line, so a quote or a line end
  // in its name would break that line. Relative paths are refused too.
  return !folder.empty() && folder[0] == '/' && folder.find_first_of("\n\r\"\\") == std::string::npos;
}

}  // namespace

std::string RecollDocument::FilePath() const {
  // The last bar separates file and inner path: "/mail/inbox|3" gives "/mail/inbox" here and "3"
  // in InnerPath. The url is only the second choice.
  if (!udi.empty()) return udi.substr(0, udi.rfind('|'));
  if (url.starts_with("file://")) return url.substr(7);
  return {};
}

std::string RecollDocument::InnerPath() const {
  size_t bar = udi.rfind('|');
  return bar == std::string::npos ? std::string() : udi.substr(bar + 1);
}

RecollIndex::RecollIndex(std::filesystem::path configFolder) : folder_(std::move(configFolder)) {}

bool RecollIndex::WriteConfig(const std::vector<std::string>& folders) const {
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  // Decides by the result, whatever create_directories reported, so a folder that was already
  // there is fine.
  if (!std::filesystem::is_directory(folder_, error)) return false;
  chmod(folder_.c_str(), 0700);
  std::string text = "# Written by the agent: the folders its desktop search indexes.\ntopdirs =";
  for (const auto& f : folders) {
    if (ConfigCanHold(f)) text += " \"" + f + "\"";
  }
  // The real-time indexer's pause between two takes of the changes it saw
  // (30 s by default): a file written is found within seconds.
  text += "\nmonixinterval = 1\n";
  // Written beside the real file and then renamed over it, so a reader finds the old or the new
  // configuration, not half of one. Both names must be in the same folder, as a rename does not
  // cross file systems.
  auto temporary = folder_ / "recoll.conf.tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // A full disk shows up here, before the old configuration is replaced. The stream is closed at
    // the end of the block, ahead of the rename.
    if (!out.flush()) return false;
  }
  std::filesystem::rename(temporary, folder_ / "recoll.conf", error);
  return !error;
}

bool RecollIndex::Available() const {
  CommandLimits limits{5000, 64 * 1024};
  CommandResult result = RunCommand({queryProgram, "-h"}, limits);
  // The exit code may be any that the program itself returned, as only its being there and ending
  // matters.
  return result.started && !result.timedOut && result.exitCode >= 0;
}

// Each element reaches the program as one argument with no shell between, so the query text needs
// no quoting.
std::vector<std::string> RecollIndex::QueryArguments(std::string_view text, int limit) const {
  // "--" ends the options, so a query that begins with "-" stays a query.
  return {queryProgram, "-c", folder_.string(), "-n", "0-" + std::to_string(limit), "-g", kSnippets, "-F",
          kFields,      "--", std::string(text)};
}

std::optional<std::vector<RecollDocument>> RecollIndex::Query(std::string_view text, int limit) const {
  CommandResult result = RunCommand(QueryArguments(text, limit), queryLimits);
  // Covers a timeout and cut-off output as well, so part of a list is not passed on as the whole.
  if (!result.Succeeded()) return std::nullopt;
  return ParseQueryOutput(result.output);
}

bool RecollIndex::Index() const {
  return RunCommand({indexProgram, "-c", folder_.string()}, indexLimits).Succeeded();
}

// Only builds the arguments; starting and stopping the process is left to the caller, since
// RunCommand would wait for its end.
std::vector<std::string> RecollIndex::MonitorArguments() const {
  return {indexProgram, "-c", folder_.string(), "-m", "-D", "-x", "-w", "0"};
}

std::vector<RecollDocument> RecollIndex::ParseQueryOutput(std::string_view output) {
  std::vector<RecollDocument> documents;
  bool counted = false;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    start = end + 1;
    if (!counted) {
      // The hits follow the line "N results".
      size_t digits = line.find_first_not_of("0123456789");
      counted = digits != std::string_view::npos && digits > 0 && line.substr(digits).starts_with(" results");
      continue;
    }
    std::vector<std::string> fields;
    size_t at = 0;
    bool valid = true;
    // Reaching at == line.size() lets an empty field after a final blank be read too. The loop
    // stops at the tenth field, so anything behind it is ignored.
    while (valid && at <= line.size() && fields.size() < kFieldCount) {
      size_t space = line.find(' ', at);
      if (space == std::string_view::npos) space = line.size();
      auto decoded = Base64Decode(line.substr(at, space - at));
      valid = decoded.has_value();
      if (valid) fields.push_back(std::move(*decoded));
      at = space + 1;
    }
    // A broken line is left out whole, because one missing field would shift all those after it.
    if (!valid || fields.size() != kFieldCount) continue;
    RecollDocument d;
    d.url = std::move(fields[0]);
    d.udi = std::move(fields[1]);
    d.mimeType = std::move(fields[2]);
    d.fileName = std::move(fields[3]);
    d.title = std::move(fields[4]);
    d.author = std::move(fields[5]);
    d.recipient = std::move(fields[6]);
    // The document's own date comes first: a message in a mailbox gets its date, not the time the
    // mailbox file last changed. With "0" or nothing there, the file's time is used.
    int64_t date = ParseSeconds(fields[8]);
    d.modified = date != 0 ? date : ParseSeconds(fields[7]);
    d.abstract = PlainSnippets(fields[9]);
    documents.push_back(std::move(d));
  }
  return documents;
}

}  // namespace platform
