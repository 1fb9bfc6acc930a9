// Test support: a fixture with a fresh Host whose books must balance at the end
// of every test.
#pragma once

#include <gtest/gtest.h>

#include "host/calls.h"
#include "host/host.h"

namespace host {

class HostTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(host.GetBooks().Balanced()) << host.GetBooks(); }

  // Loads a library built beside the test program, failing the test if it cannot.
  void LoadOrFail(std::string_view library) { ASSERT_TRUE(host.Load(library)) << host.LastError(); }

  // Replaces the host with a fresh one (libraries unloaded, settings reset).
  void RestartHost() {
    host.~Host();
    new (&host) Host();
  }

  Host host;
};

}  // namespace host
