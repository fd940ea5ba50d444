// Helpers the agent's server and application share: the agent's own URL
// encoding, code-page conversion, splitting, shortcut resolution, starting
// programs, the local address and the interface language.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Percent-encodes the UTF-8 bytes: space is "%20", ".", "/" and 0x30-0x7A stay
// except "[" and "]"; everything else becomes "%XX". `out` is emptied first.
void UrlEncode(std::string_view text, std::string& out);
// The same encoding appended to what `out` holds.
void UrlEncodeAppend(std::string_view text, std::string& out);
// The encoding of WebDAV hrefs, which clients compare with the URLs they
// asked for: the unreserved characters of URLs (letters, digits, "-", ".",
// "_", "~"), "/", ":", ";", "=" and "@" stay; everything else becomes "%XX"
// (also "?", which would start a query). `out` is emptied first.
void UrlEncodeHref(std::string_view text, std::string& out);
void UrlEncodeHrefAppend(std::string_view text, std::string& out);

// "%XX" becomes one byte (a byte of 0x09 or less is dropped), "+" a space
// unless plusIsSpace is false (paths are not forms). Decoding ends at the
// first zero byte. A "%" without two characters after it is kept as it is.
std::string UrlDecode(std::string_view text, bool plusIsSpace = true);
// The decoding of request paths, where names hold what the file system
// holds: "%XX" of two hexadecimal digits becomes that byte, whatever it is
// (a tab too), "+" stays, a "%" without two digits after it stays as it is.
// False for a zero byte, which no name can hold (`out` is then undefined).
bool UrlDecodePath(std::string_view text, std::string& out);

enum class CodePage { Utf8, Ansi };  // Ansi is CP932
// Conversion between the program's UTF-8 and a code page; nullopt when the
// text has no form in the target page.
std::optional<std::string> ToMultiByte(std::string_view text, CodePage page);
std::optional<std::string> FromMultiByte(std::string_view bytes, CodePage page);

// The pieces between occurrences of the separator; empty pieces stay and the
// piece after the last separator is always there.
std::vector<std::string> SplitString(std::string_view text, std::string_view separator);

// The target of a link file (a symbolic link here; a relative target is taken
// from the link's folder). Any other path comes back unchanged.
std::string ResolveShortcut(const std::string& path);

// True when the path, with every link in it followed, lies in the folder
// (also resolved) or is the folder. A path that does not exist yet is judged
// by the nearest folder above it that does.
bool ResolvesWithin(const std::string& path, const std::string& folder);
// True when the file an open descriptor refers to lies in the folder
// (resolved): the check that cannot be raced by swapping a link.
bool DescriptorWithin(int fd, const std::string& folder);

// Starts a program (no shell) or opens a document with the desktop's opener;
// true when a process was started.
bool RunProgram(const std::string& file, const std::vector<std::string>& parameters = {});

// The IPv4 address this computer uses towards `target` (dotted form): a UDP
// socket is connected, which sends nothing, and its own address is read back.
// Empty when that fails or when the address equals the target.
void GetLocalIpAddress(std::string& out, const std::string& target = "198.51.100.1");

// "ja", "zh-cn" (zh_CN), "zh-hk" (zh_TW, zh_HK) or "en", from LC_ALL, LC_MESSAGES
// and LANG.
void GetUiLanguage(std::string& out);

// The agent's server runs as the desktop user: as root every file of the
// machine would be the owner's (the drive form reads any path). True, with
// the reason on standard error, when the process runs as root and was not
// told so explicitly (`allowRoot`, the program's "--allow-root", or the
// environment's CORVANE_ALLOW_ROOT=1).
bool RefuseToRunAsRoot(bool allowRoot, const char* program);

// Raises the process's soft limit of open descriptors to its hard limit, as
// servers do at start: every connection, waiting or served, holds one, and
// the usual soft limit of 1024 would refuse visitors long before the
// connection limits do.
void RaiseDescriptorLimit();
