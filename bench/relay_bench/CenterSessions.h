#pragma once
// Sessions opened through the center's control protocol the way two nodes do it: node A asks for
// node B's service, both connect to their announced ports, B confirms, A is told the result.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "relay_bench/OpenPair.h"
#include "support/TestNode.h"

namespace bench {

class CenterSessions {
 public:
  explicit CenterSessions(std::uint16_t nodePort) : nodePort_(nodePort) {}

  /// Connects and registers one A and one B node per pair (B offers the service) and waits until the
  /// directory broadcasts have been delivered, so they do not delay the sessions.
  bool registerNodes(int pairs, std::string& error);
  /// Opens one session on each of the first count node pairs, all at once. Appends each session's
  /// time from SESSION_REQUEST sent to SESSION_RESULT 1 received to setupSeconds.
  bool open(int count, std::vector<OpenPair>& pairs, std::vector<double>& setupSeconds, std::string& error);

 private:
  /// Reads until no packet but PING has come for quietSeconds; counts accepted registrations.
  bool waitQuiet(double quietSeconds, double timeoutSeconds, int& accepted);

  std::uint16_t nodePort_;
  std::vector<std::unique_ptr<TestNode>> requesters_;
  std::vector<std::unique_ptr<TestNode>> servers_;
  std::uint32_t nextRequestId_ = 1;
};

}  // namespace bench
