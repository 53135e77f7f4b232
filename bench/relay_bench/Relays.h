#pragma once
// The three ways the load generator's bytes can go: straight over loopback, through the center, or
// through haproxy. Each run opens fresh connections for its sessions, moves the bytes and closes them.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/CenterProcess.h"
#include "relay_bench/CenterSessions.h"
#include "relay_bench/HaproxyRelay.h"
#include "relay_bench/PairListener.h"
#include "relay_bench/Transfer.h"

namespace bench {

enum class RelayKind { direct, center, haproxy };
constexpr std::array<RelayKind, 3> kAllRelays = {RelayKind::direct, RelayKind::center, RelayKind::haproxy};
const char* relayName(RelayKind kind);

struct RelayRun {
  TransferResult transfer;
  double relayCpuSeconds = -1;  ///< CPU the relay process used during the transfer; -1 for direct
  double otherCpuSeconds = 0;   ///< CPU everything else on the machine used meanwhile: noise
};

class Relays {
 public:
  Relays(int maxSessions, int relayCpu, double stallSeconds);
  /// Starts the center (and registers its nodes) and haproxy, both pinned to the relay CPU.
  bool start(const std::string& centerBinary, std::string& error);
  /// One transfer of bytesPerDirection each way on each of sessions pairs; center session set-up
  /// times are appended to setupSeconds. A set-up failure comes back as a failed transfer.
  RelayRun run(RelayKind kind, int sessions, std::uint64_t bytesPerDirection, std::vector<double>& setupSeconds);

 private:
  bool connect(RelayKind kind, int sessions, std::vector<OpenPair>& pairs, std::vector<double>& setupSeconds,
               std::string& error);
  bool connectThroughListeners(RelayKind kind, int sessions, std::vector<OpenPair>& pairs, std::string& error);
  pid_t relayPid(RelayKind kind) const;

  int relayCpu_;
  double stallSeconds_;
  std::vector<std::unique_ptr<PairListener>> listeners_;
  CenterProcess center_;
  std::unique_ptr<CenterSessions> sessions_;
  HaproxyRelay haproxy_;
};

}  // namespace bench
