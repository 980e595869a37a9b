// The lobby server as a child of a test, listening on a loopback port of
// its own choosing, with its accounts in a temporary folder.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace ardenfall_test {

struct NetServerChild {
  TempDir dir;
  std::unique_ptr<BackgroundChild> child;
  int port = 0;  // 0 when the server never said where it listens
  // listen: a loopback address and port, port 0 for one of its choosing.
  explicit NetServerChild(const std::string& listen = "127.0.0.1:0") {
    child = std::make_unique<BackgroundChild>(
        std::vector<std::string>{binary_dir() + "/vantra-net-server", "--listen", listen, "--data",
                                 dir.file("data")},
        ChildOptions{}, dir.path());
    child->wait_for([&] { return child->out().find(" port ") != std::string::npos; }, 20);
    std::string out = child->out();
    size_t at = out.find(" port ");
    if (at != std::string::npos) port = std::atoi(out.c_str() + at + 6);
  }
};

}  // namespace ardenfall_test
