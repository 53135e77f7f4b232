// The process runs out of descriptors while connections wait to be accepted: the center must neither
// spin nor give up its listening sockets, and must accept again by itself once descriptors are free.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

#include "control/ClientNodeManager.h"
#include "core/Singletons.h"
#include "relay/AcceptPair.h"
#include "relay/SessionManager.h"
#include "support/NodeSteps.h"

namespace {
using namespace nodepackets;

constexpr int kAcceptRetryMs = 100;

int highestOpenDescriptor() {
  int highest = 2;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return 1024;
  while (dirent* entry = readdir(dir)) highest = std::max(highest, atoi(entry->d_name));
  closedir(dir);
  return highest;
}

/// Lowers the soft descriptor limit a little above what the process holds and takes every descriptor
/// left below it; gives both back when it goes.
class DescriptorSqueeze {
 public:
  DescriptorSqueeze() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(highestOpenDescriptor() + 1 + kSpare);
    setrlimit(RLIMIT_NOFILE, &lowered);
    exhausted_ = fill(static_cast<int>(lowered.rlim_cur));
  }
  ~DescriptorSqueeze() {
    releaseAll();
    setrlimit(RLIMIT_NOFILE, &saved_);
  }

  bool exhausted() const { return exhausted_; }
  void releaseOne() {
    if (held_.empty()) return;
    close(held_.back());
    held_.pop_back();
  }
  void releaseAll() {
    for (int fd : held_) close(fd);
    held_.clear();
  }

 private:
  /// Takes descriptors until the system refuses with EMFILE (at most limit of them); true if it did.
  bool fill(int limit) {
    for (int i = 0; i <= limit; ++i) {
      int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) return errno == EMFILE;
      held_.push_back(fd);
    }
    return false;
  }

  static constexpr int kSpare = 32;
  bool exhausted_ = false;
  rlimit saved_{};
  std::vector<int> held_;
};

// The sanitizer checks each class the first time a virtual call meets it, and that check needs a pipe:
// with no descriptor left it fails. So every class on the accept path is met once before a squeeze.

/// Handlers run by steps of the loop while its clock stands still.
int handlersRun(CenterHarness& center, int steps) {
  int handled = 0;
  for (int i = 0; i < steps; ++i) handled += center.loop->runOnce(0);
  return handled;
}

/// What the center did while descriptors were short; read then, judged once they are back (a failure
/// message needs descriptors of its own).
struct Squeezed {
  bool exhausted = false;
  int firstStep = 0;       ///< handlers of the step that meets the waiting connection
  int idleSteps = 0;       ///< handlers of the 200 steps after it
  int retrySteps = 0;      ///< handlers of the two steps after the pause has passed
  int idleAfterRetry = 0;  ///< handlers of the 200 steps after those
};

Squeezed squeezeAndStep(CenterHarness& center, const std::function<void()>& connect, bool retry) {
  Squeezed seen;
  DescriptorSqueeze squeeze;
  seen.exhausted = squeeze.exhausted();
  squeeze.releaseOne();
  connect();  // takes the one descriptor left; the connection waits in the backlog
  seen.firstStep = handlersRun(center, 1);
  seen.idleSteps = handlersRun(center, 200);
  if (retry) {
    center.clock.advance(kAcceptRetryMs);
    seen.retrySteps = handlersRun(center, 2);
    seen.idleAfterRetry = handlersRun(center, 200);
  }
  return seen;
}

TEST(DescriptorExhaustion, NodePortPausesAcceptingAndAcceptsAgainOnceDescriptorsFree) {
  CenterHarness center;
  std::uint16_t port = center.port();
  TestNode earlier(port);  // meets the classes of the accept path (see above)
  center.pump(3);
  earlier.close();
  center.pump(3);
  ASSERT_TRUE(getClientNodeManager()->nodes.empty());

  std::unique_ptr<TestNode> node;
  Squeezed seen = squeezeAndStep(center, [&] { node = std::make_unique<TestNode>(port); }, true);
  ASSERT_TRUE(seen.exhausted);
  ASSERT_TRUE(node->connected());
  EXPECT_GE(seen.firstStep, 1) << "the accept is tried";
  EXPECT_EQ(seen.idleSteps, 0) << "a refused accept must not spin";
  EXPECT_GE(seen.retrySteps, 2) << "the retry timer, then the accept it allows";
  EXPECT_EQ(seen.idleAfterRetry, 0) << "and a pause again while descriptors are short";
  EXPECT_TRUE(getClientNodeManager()->nodes.empty());
  EXPECT_EQ(getClientNodeManager()->status, CClientNodeManager::kOnline);
  EXPECT_EQ(center.port(), port) << "the listening socket is kept";

  center.clock.advance(kAcceptRetryMs);
  center.pump(3);
  EXPECT_EQ(getClientNodeManager()->nodes.size(), 1u);
  EXPECT_EQ(registerAs(center, *node, u"late"), 1);
}

TEST(DescriptorExhaustion, RelaySidePausesAcceptingAndTakesItsConnectionOnceDescriptorsFree) {
  CenterHarness center;
  TestNode a(center.port()), b(center.port());
  ASSERT_EQ(registerAs(center, a, u"A"), 1);
  ASSERT_EQ(registerAs(center, b, u"B", {u"echo"}), 1);
  a.send(sessionRequest(u"A", 7, u"B", u"echo"));
  auto srcReady = awaitCommand(center, a, packet::SESSION_SRC_READY);
  auto dstReady = awaitCommand(center, b, packet::SESSION_DST_READY);
  ASSERT_TRUE(srcReady && dstReady);
  auto srcPort = static_cast<std::uint16_t>(u32(*srcReady, packet::srcReady::kPortOrResult));
  auto dstPort = static_cast<std::uint16_t>(u32(*dstReady, packet::dstReady::kDstLport));
  const CAcceptPair& session = *getSessionManager()->sessions().front();
  TestPipe sideB(dstPort);  // meets the classes of a relay side's accept (see above)
  center.pump(3);
  ASSERT_EQ(session.acceptedB, 1);

  std::unique_ptr<TestPipe> sideA;
  Squeezed seen = squeezeAndStep(center, [&] { sideA = std::make_unique<TestPipe>(srcPort); }, false);
  ASSERT_TRUE(seen.exhausted);
  ASSERT_TRUE(sideA->connected());
  EXPECT_GE(seen.firstStep, 1) << "the accept is tried";
  EXPECT_EQ(seen.idleSteps, 0) << "a refused accept must not spin";
  EXPECT_EQ(session.acceptedA, 0);
  EXPECT_TRUE(session.listenA.IsOpen()) << "the side keeps listening";

  center.clock.advance(kAcceptRetryMs);
  center.pump(3);
  EXPECT_EQ(session.acceptedA, 1);
  EXPECT_FALSE(session.listenA.IsOpen());
  EXPECT_TRUE(awaitCommand(center, b, packet::SESSION_CONNECTED));
}

}  // namespace
