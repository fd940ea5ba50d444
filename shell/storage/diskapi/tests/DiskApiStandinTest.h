// What the online-disk back end's tests share: the disk stand-in over HTTPS
// (a test CA of its own) in a folder of the test's own, with the session log
// beside it.
#pragma once

#include <gtest/gtest.h>

#include <iostream>

#include "shell/storage/log/SessionLog.h"
#include "tests/support/TestSupport.h"
#include "tools/diskapi-standin/StandinFixture.h"

class DiskApiStandinTest : public ::testing::Test {
 protected:
  DiskApiStandinTest(const char* user, const char* password)
      : certs(dir / "certs"), disk(dir.path(), certs, user, password) {
    OpenSessionLog(dir / "session.log");
  }
  ~DiskApiStandinTest() override { CloseSessionLog(); }
  // A failed case shows what the back end logged and what the stand-in saw.
  void TearDown() override {
    if (!HasFailure()) return;
    std::cout << "session.log:\n"
              << testsupport::ReadFile(dir / "session.log") << "standin.log:\n"
              << testsupport::ReadFile(disk.state() / "standin.log");
  }

  // Points a back end (file system or transfer) at the stand-in, trusting
  // its CA.
  template <typename BackEnd>
  void Configure(BackEnd& backEnd) {
    backEnd.SetDiskApiEndpoint(disk.url);
    backEnd.DiskApiRequestOptions().caFile = certs.ca.string();
  }

  testsupport::TempDir dir;
  standin::Certificates certs;
  standin::DiskApiStandin disk;
};
