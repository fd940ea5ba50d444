/*
 * Builds the endpoint set from the defaults and the environment, and keeps one process-wide copy
 * behind a mutex, filled by the first request or by an earlier set.
 */
#include "common/ServiceEndpoints.h"

#include <cstdlib>
#include <mutex>
#include <optional>

namespace {

void FromEnv(std::string& value, const char* name) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset and leaves the default in place.
  if (v && *v) {
    value = v;
    while (!value.empty() && value.back() == '/') value.pop_back();
  }
}

std::mutex lock;
std::optional<ServiceEndpoints> current;

}  // namespace

ServiceEndpoints ServiceEndpoints::FromEnvironment() {
  ServiceEndpoints e;
  FromEnv(e.registry, "CORVANE_REGISTRY_URL");
  FromEnv(e.push, "CORVANE_PUSH_URL");
  FromEnv(e.diskApi, "CORVANE_DISKAPI_URL");
  FromEnv(e.nodeService, "CORVANE_NODE_SERVICE_URL");
  return e;
}

ServiceEndpoints CurrentServiceEndpoints() {
  std::lock_guard<std::mutex> hold(lock);
  if (!current) current = ServiceEndpoints::FromEnvironment();
  // The copy is made under the lock, so a later set cannot change what the caller holds.
  return *current;
}

void SetServiceEndpoints(const ServiceEndpoints& endpoints) {
  std::lock_guard<std::mutex> hold(lock);
  current = endpoints;
}
