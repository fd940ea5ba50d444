// The interface between the agent and its plug-ins: the blocks a handler gets
// and fills, the description a plug-in library exports, and QNodeWriter, which
// the agent exports for handlers that write their answer themselves. Texts in
// the blocks are UTF-16 and zero-terminated.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Request of one plug-in call.
struct PluginRequest {
  const char16_t* query;     // the request's query text, as sent
  const void* reserved0;     // always null
  const char16_t* pathInfo;  // "PATHINFO=" + the parameter "_pathinfo", at most 250 units with its zero
  uint8_t reserved1[8];
  char16_t nameSpace[16];  // parts of the action name, cut so that the zero fits
  char16_t category[32];
  char16_t method[64];
  uint8_t reserved2;
  uint8_t loopback;  // 1 when the peer is the agent's own user on this machine
  uint16_t reserved3;
  uint32_t permission;  // permission flags of the live session the request names, else 0
};

// What the handler fills in.
struct PluginResult {
  uint32_t error;             // 0 = success
  uint32_t status;            // HTTP status
  char16_t contentType[64];   // zero-terminated within the field
  char16_t charset[34];
  // The answer's text; allocated by the handler with `new char16_t[n]` and
  // freed by the agent with `delete[]`. May stay null.
  char16_t* body;
};

typedef void (*PluginHandler)(struct PluginRequest* request, struct PluginResult* result);

#define QNODE_PLUGIN_ABI 1

// What a plug-in library describes of itself through the exported function
// QNodePluginDescribe: the action namespace it answers (UTF-8, not "qn") and
// its handler.
struct QNodePluginDescription {
  uint32_t abi;  // QNODE_PLUGIN_ABI
  const char* nameSpace;
  PluginHandler handler;
};
typedef const struct QNodePluginDescription* (*QNodePluginDescribeFunction)(void);
#define QNODE_PLUGIN_DESCRIBE "QNodePluginDescribe"

// Exported by the agent: writes the bytes to the client of the plug-in call
// in progress (the first call takes the connection over, so the agent writes
// no head of its own). Gives what the connection's write gives; -1 outside a
// plug-in call. Only to be called while the handler runs.
int QNodeWriter(const void* data, uint32_t count);

#ifdef __cplusplus
}
#endif
