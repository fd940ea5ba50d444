// Whether a request from the owner's own loopback socket was really made by
// the owner and not borrowed by a web page of another site: the owner's
// browser is such a socket, and it sends requests that any page it shows asks
// for (images, scripts, forms), or that a page served under a rebound name
// makes to this machine.
#pragma once

#include <string>
#include <string_view>

struct HttpRequest;

// Where a connection was accepted: the local port and address (text) of its
// socket; port 0 when not known (not a plain TCP socket).
struct LocalEndpoint {
  int port = 0;
  std::string address;
};

// The local end of a plain TCP socket's descriptor.
LocalEndpoint LocalEndpointOf(int handle);

// True when the authority ("host", "host:port", "[v6]:port") names this
// machine on the endpoint's port: 127.0.0.1, localhost, [::1], the socket's
// own address or any address of this machine's interfaces.
bool AuthorityNamesThisMachine(std::string_view authority, const LocalEndpoint& local);

// True when nothing in the head says the request came from another site: a
// "host" (when sent) that names this machine, an "origin" and a "referer"
// (when sent) of http:// on this machine, and a "sec-fetch-site" (when sent)
// of "same-origin" or "none".
bool RequestIsSameOrigin(const HttpRequest& request, const LocalEndpoint& local);

// True when the request carries the header that a page can only set from a
// script ("X-Requested-With", which no form, link or navigation sends and no
// page of another site may add without a preflight the agent never grants),
// and the browser, where it tells, made it from the same origin (not a
// navigation started outside the browser).
bool RequestIsFromPageScript(const HttpRequest& request);
