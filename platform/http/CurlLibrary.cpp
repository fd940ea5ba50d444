/*
 * Opens libcurl with dlopen and fills a table of function pointers from it, one dlsym lookup per
 * call. Get and LoadFailure both go through Process, whose first call loads and starts the library
 * and keeps the outcome, good or bad, for the rest of the process. A failed load is therefore not
 * tried again.
 */
#include "platform/http/CurlLibrary.h"

#include <dlfcn.h>

#include <type_traits>

namespace platform::curl {

namespace {

struct Loaded {
  std::unique_ptr<Api> api;
  std::string failure;
};

// The result is allocated and not freed, so no destructor takes the table away from code still
// running at exit. C++ runs the initializer of a local static once, and other threads wait for it.
const Loaded& Process() {
  static const Loaded* loaded = [] {
    auto* l = new Loaded;
    l->api = LoadFrom(kLibraryFile, l->failure);
    if (l->api && l->api->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      l->api.reset();
      l->failure = std::string(kLibraryFile) + " could not be started";
    }
    return l;
  }();
  return *loaded;
}

}  // namespace

std::unique_ptr<Api> LoadFrom(const char* file, std::string& whyNot) {
  // RTLD_LOCAL: libcurl's symbols stay out of the scope later libraries are
  // bound through. It is never unloaded (its handles may live to the end).
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    const char* error = dlerror();
    whyNot = std::string("the web client library ") + file + " could not be loaded: " + (error ? error : "");
    return nullptr;
  }
  auto api = std::make_unique<Api>();
  bool complete = true;
  // Takes each pointer's type from its slot. The first missing name is the one reported; later
  // lookups leave whyNot alone.
  auto bind = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(handle, name));
    if (!slot && complete) {
      complete = false;
      whyNot = std::string("the web client library ") + file + " lacks " + name;
    }
  };
  bind(api->global_init, "curl_global_init");
  bind(api->free, "curl_free");
  bind(api->easy_init, "curl_easy_init");
  bind(api->easy_cleanup, "curl_easy_cleanup");
  bind(api->easy_setopt, "curl_easy_setopt");
  bind(api->easy_getinfo, "curl_easy_getinfo");
  bind(api->easy_pause, "curl_easy_pause");
  bind(api->easy_strerror, "curl_easy_strerror");
  bind(api->multi_init, "curl_multi_init");
  bind(api->multi_cleanup, "curl_multi_cleanup");
  bind(api->multi_add_handle, "curl_multi_add_handle");
  bind(api->multi_remove_handle, "curl_multi_remove_handle");
  bind(api->multi_perform, "curl_multi_perform");
  bind(api->multi_poll, "curl_multi_poll");
  bind(api->multi_info_read, "curl_multi_info_read");
  bind(api->multi_strerror, "curl_multi_strerror");
  bind(api->multi_wakeup, "curl_multi_wakeup");
  bind(api->slist_append, "curl_slist_append");
  bind(api->slist_free_all, "curl_slist_free_all");
  bind(api->url, "curl_url");
  bind(api->url_cleanup, "curl_url_cleanup");
  bind(api->url_get, "curl_url_get");
  bind(api->url_set, "curl_url_set");
  // A table with a null slot is not handed out, so callers need not check single pointers.
  if (!complete) {
    dlclose(handle);
    return nullptr;
  }
  return api;
}

const Api* Get() { return Process().api.get(); }

const std::string& LoadFailure() { return Process().failure; }

}  // namespace platform::curl
