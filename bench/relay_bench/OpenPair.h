#pragma once
// The two relay connections of one session as the load generator holds them: a on the requesting
// side, b on the serving side (a connection of its own to the center, or accepted by the tool's
// listener behind a direct link or haproxy).
#include <memory>

#include "common/OwnedFd.h"
#include "relay_bench/Transfer.h"
#include "support/TestNode.h"

namespace bench {

struct OpenPair {
  std::unique_ptr<TestPipe> a;
  std::unique_ptr<TestPipe> b;
  OwnedFd bAccepted;

  PairFds fds() const { return PairFds{a ? a->fd() : -1, b ? b->fd() : bAccepted.get()}; }
};

}  // namespace bench
