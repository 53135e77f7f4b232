#pragma once
// Measures what the center holds for each node and each session, from outside: resident memory, open
// descriptors and the bytes queued in the kernel for its sockets, for registered idle nodes, for nodes that ask for
// the directory and read nothing (their send queues fill), for established idle sessions, and for
// sessions whose buffers are full both ways (nobody reads).
#include <memory>
#include <string>
#include <vector>

#include "common/CenterProcess.h"
#include "soak/Context.h"
#include "soak/Member.h"

namespace soak {

class Ceilings : private MemberOwner {
 public:
  explicit Ceilings(const Options& options);
  ~Ceilings() override;
  Ceilings(const Ceilings&) = delete;
  Ceilings& operator=(const Ceilings&) = delete;
  int run();

 private:
  struct Reading {
    long rssKb = 0;
    int descriptors = 0;
    long queuedKb = 0;  ///< bytes in the kernel queues of the center's TCP sockets
    double cpuSeconds = 0;
    double at = 0;
  };
  struct Step {
    std::string what;
    int count;
    Reading before, after;
  };
  /// A relay connection's writer that never reads (defined with the measurement).
  class StalledWriter;
  struct Session {
    std::unique_ptr<Member> requester, server;
    std::unique_ptr<StalledWriter> writerA, writerB;
    std::unique_ptr<Link> pipeA, pipeB;
    std::uint32_t sessionId = 0;
    bool established = false;
  };

  void onJoined(Member&) override {}
  void onPacket(Member& member, const PacketBytes& packet) override;
  void onDropped(Member&) override {}
  MemberOwner& owner() { return *this; }

  Reading read() const;
  void pause(double seconds);
  bool joinAll(std::vector<Member*> members);
  void measureNodes();
  void measureFloodedNodes();
  void measureSessions();
  void openSessions();
  void fillSessions();
  void report() const;

  Options options_;
  Reactor reactor_;
  Checks checks_;
  NameBook names_;
  Random random_;
  bench::CenterProcess center_;
  std::unique_ptr<Context> context_;
  std::vector<std::unique_ptr<Member>> nodes_;
  std::vector<std::unique_ptr<Session>> sessions_;
  std::vector<Step> steps_;
};

}  // namespace soak
