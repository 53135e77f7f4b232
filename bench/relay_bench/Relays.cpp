/*
 * Owns the three byte paths. It holds a listener for the tool's side of each pair, the center with
 * its registered nodes, and haproxy forwarding to those listeners. start brings all of them up
 * once. Each run then opens fresh connections of one kind, hands their descriptors to runTransfer,
 * and splits the machine's CPU time between the relay process, the loader and everything else.
 * Pair i always uses listener i, center node pair i and haproxy frontend i, so sessions must not
 * exceed maxSessions.
 */
#include "relay_bench/Relays.h"

#include <algorithm>

#include "common/ProcStat.h"

namespace bench {

const char* relayName(RelayKind kind) {
  switch (kind) {
    case RelayKind::direct:
      return "direct";
    case RelayKind::center:
      return "center";
    case RelayKind::haproxy:
      return "haproxy";
  }
  // Reached only for a value outside the three enumerators.
  return "?";
}

Relays::Relays(int maxSessions, int relayCpu, double stallSeconds) : relayCpu_(relayCpu), stallSeconds_(stallSeconds) {
  for (int i = 0; i < maxSessions; ++i) listeners_.push_back(std::make_unique<PairListener>());
}

bool Relays::start(const std::string& centerBinary, std::string& error) {
  for (const auto& listener : listeners_) {
    if (!listener->ok()) {
      error = "cannot listen on 127.0.0.1";
      return false;
    }
  }
  if (!HaproxyRelay::ensureInstalled(error)) return false;
  if (!center_.start(centerBinary, relayCpu_, error)) return false;
  sessions_ = std::make_unique<CenterSessions>(center_.nodePort());
  // One node pair is registered per listener, so the center has a ready pair for every possible
  // session.
  if (!sessions_->registerNodes(static_cast<int>(listeners_.size()), error)) return false;
  std::vector<std::uint16_t> backends;
  for (const auto& listener : listeners_) backends.push_back(listener->port());
  // haproxy's backends are the listener ports, so the same listeners accept both direct and
  // haproxy connections.
  return haproxy_.start(backends, relayCpu_, error);
}

pid_t Relays::relayPid(RelayKind kind) const {
  if (kind == RelayKind::center) return center_.pid();
  if (kind == RelayKind::haproxy) return haproxy_.pid();
  // Direct has no relay process; -1 tells run to skip relay CPU measurement.
  return -1;
}

bool Relays::connectThroughListeners(RelayKind kind, int sessions, std::vector<OpenPair>& pairs, std::string& error) {
  constexpr int kAcceptMs = 5000;
  pairs.resize(static_cast<std::size_t>(sessions));
  for (int i = 0; i < sessions; ++i) {
    PairListener& listener = *listeners_[static_cast<std::size_t>(i)];
    std::uint16_t port = kind == RelayKind::direct ? listener.port() : haproxy_.frontendPort(static_cast<std::size_t>(i));
    pairs[i].a = std::make_unique<TestPipe>(port);
    // Accepts only when the connect succeeded. A timeout in acceptOne leaves -1, which the check
    // below turns into the error.
    pairs[i].bAccepted = OwnedFd(pairs[i].a->connected() ? listener.acceptOne(kAcceptMs) : -1);
    if (pairs[i].bAccepted.get() < 0) {
      error = std::string("no connection reached the tool's listener through ") + relayName(kind) + " within 5 s";
      return false;
    }
  }
  return true;
}

bool Relays::connect(RelayKind kind, int sessions, std::vector<OpenPair>& pairs, std::vector<double>& setupSeconds,
                     std::string& error) {
  if (kind != RelayKind::center) return connectThroughListeners(kind, sessions, pairs, error);
  return sessions_->open(sessions, pairs, setupSeconds, error);
}

RelayRun Relays::run(RelayKind kind, int sessions, std::uint64_t bytesPerDirection, std::vector<double>& setupSeconds) {
  RelayRun run;
  std::vector<OpenPair> pairs;
  if (!connect(kind, sessions, pairs, setupSeconds, run.transfer.error)) return run;
  std::vector<PairFds> fds;
  for (const OpenPair& pair : pairs) fds.push_back(pair.fds());
  pid_t pid = relayPid(kind);
  // CPU is sampled only around the transfer, so connection set-up is not charged to the relay.
  double cpuBefore = pid > 0 ? readCpuSeconds(pid) : 0;
  double systemBefore = systemBusySeconds();
  run.transfer = runTransfer(fds, bytesPerDirection, stallSeconds_);
  double system = systemBusySeconds() - systemBefore;
  if (pid > 0) run.relayCpuSeconds = readCpuSeconds(pid) - cpuBefore;
  // Other CPU is what remains of system busy time after the loader and the relay, floored at 0.
  // The relay's -1 for direct counts as 0. For example, system 3.0 s, loader 1.2 s and relay 1.5 s
  // leave 0.3 s.
  run.otherCpuSeconds = std::max(0.0, system - run.transfer.loaderCpuSeconds - std::max(0.0, run.relayCpuSeconds));
  return run;
}

}  // namespace bench
