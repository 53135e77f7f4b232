#pragma once
// What every actor of the soak run shares: the loop, the checks, the name book, the random source and
// the options.
#include <cstdint>
#include <random>
#include <string>

#include "soak/Checks.h"
#include "soak/NameBook.h"
#include "soak/Reactor.h"

namespace soak {

struct Options {
  std::string center;
  double seconds = 60;           ///< steady phase, after the joins
  int nodes = 300;               ///< churning nodes
  int pairs = 100;               ///< node pairs, each running one session at a time
  int garbage = 8;               ///< connections sending junk
  double actionSeconds = 15;     ///< mean time between a churning node's actions
  double joinsPerSecond = 25;    ///< pace of the first registrations
  int maxPayloadKb = 2048;       ///< largest payload of one direction of a session
  double slowShare = 0.2;        ///< sessions with a slow reader
  double vanishShare = 0.1;      ///< sessions in which a node vanishes
  double replySeconds = 15;      ///< longest wait for an answer of the center
  double closeSeconds = 10;      ///< longest wait for the center to close the other side of a session
  double sampleSeconds = 1;      ///< memory sampling period
  int centerCpu = -1;
  bool ceilings = false;         ///< measure per-node and per-session costs instead of soaking
  int flooded = 20;              ///< nodes that ask for the directory and read nothing (ceilings)
  std::uint64_t seed = 1;
};

class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(engine_); }
  long long integer(long long low, long long high) {
    return std::uniform_int_distribution<long long>(low, high)(engine_);
  }
  bool chance(double p) { return uniform(0, 1) < p; }
  /// An exponentially distributed wait with the given mean.
  double wait(double mean) { return std::exponential_distribution<double>(1.0 / mean)(engine_); }
  std::uint64_t bits() { return engine_(); }

 private:
  std::mt19937_64 engine_;
};

struct Context {
  Reactor& reactor;
  Checks& checks;
  NameBook& names;
  Random& random;
  const Options& options;
  std::uint16_t nodePort;

  double now() const;
};

std::u16string wide(const std::string& ascii);

}  // namespace soak
