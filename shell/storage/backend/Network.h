// The common virtual base of the network back ends (WebDAV and online disk,
// listing and transfer): a service that combines two back ends holds one
// CNetwork part. It has no members.
#pragma once

class CNetwork {
 public:
  virtual ~CNetwork() = default;
};
