#pragma once
// One soak run: starts the center, lets the churning nodes, the session pairs and the junk senders
// join at a steady pace, runs them for the set time, then makes everyone leave and checks that the
// center is back to the descriptors it held before the first node came, and that it stops cleanly.
#include <memory>
#include <vector>

#include "common/CenterProcess.h"
#include "soak/CenterWatch.h"
#include "soak/ChurnNode.h"
#include "soak/Context.h"
#include "soak/GarbageSender.h"
#include "soak/SessionPair.h"

namespace soak {

class SoakRun {
 public:
  explicit SoakRun(const Options& options);
  ~SoakRun();
  /// Returns the process's exit status: 0 when no check failed.
  int run();

 private:
  bool startCenter();
  double startActors();
  void runSteady(double until);
  void leaveAndCheckDescriptors();
  void stopCenter();
  void report();

  Options options_;
  double startedAt_;
  Reactor reactor_;
  Checks checks_;
  NameBook names_;
  Random random_;
  bench::CenterProcess center_;
  std::unique_ptr<Context> context_;
  std::unique_ptr<CenterWatch> watch_;
  int baselineDescriptors_ = -1;
  int leftDescriptors_ = -1;
  std::vector<std::unique_ptr<ChurnNode>> nodes_;
  std::vector<std::unique_ptr<SessionPair>> pairs_;
  std::vector<std::unique_ptr<GarbageSender>> garbage_;
};

}  // namespace soak
