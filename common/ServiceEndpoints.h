// Where the maker's web services are: configuration values, read once from
// the environment (tests and the quick start point them at the stand-ins on
// loopback). Each value is a base address without a trailing "/".
//   CORVANE_REGISTRY_URL      the node registry (https)
//   CORVANE_PUSH_URL          the push wake-up of sleeping nodes (http, port 8081)
//   CORVANE_DISKAPI_URL       the online-disk JSON API (https)
//   CORVANE_NODE_SERVICE_URL  the node service, default address of account nodes (http, port 8081)
// Certificates are checked against the system's authorities, or those of
// $CORVANE_CA_FILE / $CORVANE_CA_PATH (the project's HTTP client reads them).
#pragma once

#include <string>

struct ServiceEndpoints {
  std::string registry = "https://registry.corvane.example";
  std::string push = "http://push.corvane.example:8081";
  std::string diskApi = "https://disk.corvane.example";
  std::string nodeService = "http://node.corvane.example:8081";

  // The defaults above, each replaced by its environment variable when set.
  static ServiceEndpoints FromEnvironment();
};

// The process's endpoints: FromEnvironment() at first use, or what was set.
ServiceEndpoints CurrentServiceEndpoints();
void SetServiceEndpoints(const ServiceEndpoints& endpoints);
