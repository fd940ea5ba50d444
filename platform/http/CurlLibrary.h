// libcurl, loaded when the first web request is made rather than linked into
// every program that has a web client: a program that starts without one
// does not load libcurl and the ~25 libraries behind it, and the symbols of
// every library it loads later are looked up through a smaller scope.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace platform::curl {

// The libcurl calls the client makes.
struct Api {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_free) free;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_pause) easy_pause;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_set) url_set;
};

// The file the process loads: libcurl's run-time name.
inline constexpr const char* kLibraryFile = "libcurl.so.4";

// Binds the calls from `file`, kept in the process for good and out of its
// global symbol scope; nullptr with the reason in `whyNot` when the file or
// one of the calls is missing.
std::unique_ptr<Api> LoadFrom(const char* file, std::string& whyNot);

// libcurl for this process, loaded and started (curl_global_init) once, from
// whichever thread asks first; nullptr when it cannot be loaded, and then
// LoadFailure() tells why.
const Api* Get();
const std::string& LoadFailure();

}  // namespace platform::curl
