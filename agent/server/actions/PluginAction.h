// Actions of namespaces other than "qn": handed to the plug-in registered
// for the namespace, one call at a time.
#pragma once

#include <memory>

#include "agent/server/actions/Action.h"
#include "agent/server/actions/PluginTable.h"

class PluginAction : public Action {
 public:
  explicit PluginAction(std::shared_ptr<PluginEntry> entry) : entry_(std::move(entry)) {}
  int Execute(HttpRequest& request, HttpResponse& response) override;

 private:
  std::shared_ptr<PluginEntry> entry_;
};

// Fills the request block of a plug-in call. The texts the block points to
// live in `texts` (query, then "PATHINFO=..."), which must outlive the call.
void FillPluginRequest(const HttpRequest& request, PluginRequest& block, std::u16string (&texts)[2]);

// Loads the plug-ins of the server run's plug-in folder into its table;
// gives the number loaded.
int LoadPlugins(ServerContext& context);
