// Fuzz target: four nodes on real loopback connections feed arbitrary packets to a whole center (node
// table, command pump, directory, sessions), which runs in this process on a manual clock. After every
// step the tables must agree with each other; once every node has left, nothing of them may remain.
//
// Input: a list of steps, each one byte (node in the low two bits, action above) and its operands.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "control/ClientNodeManager.h"
#include "control/Packet.h"
#include "control/ServiceDirectory.h"
#include "core/ProgramDirectory.h"
#include "core/Singletons.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/MessageWindow.h"
#include "relay/AcceptPair.h"
#include "relay/SessionManager.h"
#include "support/TestNode.h"
#include "support/TempDir.h"

namespace {

constexpr int kNodes = 4;
constexpr std::size_t kMaxPipes = 8;
// Codes the pump handles first, then the ones it must ignore; a byte picks one of them.
constexpr std::uint32_t kCommands[] = {1, 3, 11, 14, 16, 18, 20, 21, 0, 2, 4, 5, 12, 13, 15, 17};

enum Action { kPacket, kPacket2, kRaw, kTicks, kReconnect, kRelayConnect, kRelaySend, kRelayClose };

CManualClock* manualClock = nullptr;
CEventLoop* loop = nullptr;
std::string settingsPath;

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "command_pump: %s\n", what);
  std::abort();
}

/// The singletons of one center, fresh for every input so that a crash replays from its input alone.
class Center : public CMessageWindow {
 public:
  Center() {
    settingsPathOverride = settingsPath;
    CSessionManager::lastSessionId = 0;
    createSingletons();
    CClientNodeManager* nodes = getClientNodeManager();
    nodes->setNotifyWindow(handle());
    nodes->listenPort = 0;
    if (!nodes->startListening()) std::abort();
  }
  ~Center() override {
    destroySingletons();
    loop->runOnce(0);
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM) override {
    if (message == WM_STREAM_PACKET) getClientNodeManager()->dispatchPackets(static_cast<int>(wParam));
    return 0;
  }
  std::uint16_t port() const { return getClientNodeManager()->boundPort(); }
};

/// Reads operands from the input; past its end every read gives 0.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  /// A two-byte length, cut to limit and to what the input still holds.
  std::size_t length(std::size_t limit) {
    std::size_t value = byte() | static_cast<std::size_t>(byte()) << 8;
    return std::min({value, limit, left()});
  }
  /// A one-byte length, cut to what the input still holds.
  std::size_t shortLength() { return std::min<std::size_t>(byte(), left()); }
  std::size_t left() const { return size_ - std::min(at_, size_); }
  const std::uint8_t* take(std::size_t n) {
    const std::uint8_t* start = data_ + at_;
    at_ += n;
    return start;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

struct World {
  explicit World(Center& c) : center(c) {
    for (auto& node : nodes) node = std::make_unique<TestNode>(center.port());
    tick(1);
  }

  void tick(int n) {
    for (int i = 0; i < n; ++i) {
      manualClock->advance(CClientNodeManager::kTimerPeriodMs);
      loop->runOnce(0);
      loop->runOnce(0);
      readNodes();
    }
  }

  /// Keeps the nodes' receive buffers empty and notes every relay port announced to them.
  void readNodes() {
    for (auto& node : nodes) {
      node->poll();
      while (std::optional<PacketBytes> p = node->next()) {
        std::uint32_t length = static_cast<std::uint32_t>(p->size());
        if (packet::commandOf(p->data()) == packet::SESSION_SRC_READY) {
          ports.push_back(packet::bodyU32(p->data(), length, packet::srcReady::kPortOrResult));
        } else if (packet::commandOf(p->data()) == packet::SESSION_DST_READY) {
          ports.push_back(packet::bodyU32(p->data(), length, packet::dstReady::kDstLport));
        }
      }
    }
  }

  void step(Reader& in) {
    std::uint8_t op = in.byte();
    TestNode& node = *nodes[op % kNodes];
    switch ((op >> 2) % 8) {
      case kPacket:
      case kPacket2: {
        std::uint32_t command = kCommands[in.byte() % 16];
        std::size_t body = in.length(packet::kMaxPacketSize);
        PacketBytes p = packet::makePacket(command, static_cast<std::uint32_t>(body));
        std::copy_n(in.take(body), body, p.begin() + packet::kHeaderSize);
        node.send(p);
        break;
      }
      case kRaw: {
        std::size_t n = in.shortLength();
        node.sendBytes(in.take(n), n);
        break;
      }
      case kTicks:
        tick(1 + in.byte() % 8);
        return;
      case kReconnect:
        nodes[op % kNodes] = std::make_unique<TestNode>(center.port());
        break;
      case kRelayConnect:
        if (!ports.empty() && pipes.size() < kMaxPipes) {
          std::uint32_t port = ports[in.byte() % ports.size()];
          if (port > 0 && port < 65536) pipes.push_back(std::make_unique<TestPipe>(static_cast<std::uint16_t>(port)));
        }
        break;
      case kRelaySend:
        if (!pipes.empty()) {
          std::size_t n = in.shortLength();
          pipes[op % pipes.size()]->sendAll(in.take(n), n);
        }
        break;
      case kRelayClose:
        if (!pipes.empty()) pipes.erase(pipes.begin() + static_cast<std::ptrdiff_t>(op % pipes.size()));
        break;
    }
    tick(1);
  }

  void leaveAll() {
    pipes.clear();
    for (auto& node : nodes) node->close();
    for (int i = 0; i < 50 && !getClientNodeManager()->nodes.empty(); ++i) tick(1);
  }

  Center& center;
  std::unique_ptr<TestNode> nodes[kNodes];
  std::vector<std::unique_ptr<TestPipe>> pipes;
  std::vector<std::uint32_t> ports;
};

void checkTables() {
  std::set<std::u16string> names;
  for (const NodeEntry& row : getClientNodeManager()->nodes) {
    check(row.isConnected(), "every row of the node table holds a connected stream");
    if (row.isRegistered()) check(names.insert(row.nodeName).second, "no two rows share a name");
  }
  std::set<std::u16string> finished;
  std::u16string current;
  for (const ServiceEntry& entry : getServiceDirectory()->entries()) {
    check(names.count(entry.nodeName) == 1, "every directory entry belongs to a registered row");
    if (entry.nodeName != current) {
      check(finished.insert(current).second && finished.count(entry.nodeName) == 0,
            "a node's entries stay together");
      current = entry.nodeName;
    }
  }
}

void checkNothingLeft() {
  check(getClientNodeManager()->nodes.empty(), "every row goes when its node leaves");
  check(getServiceDirectory()->entries().empty(), "no entry outlives its node");
  for (const auto& session : getSessionManager()->sessions()) {
    // A session told to relay keeps going without its nodes; any other one ends with them.
    check(session->state == CAcceptPair::kRelaying, "no listening session outlives its nodes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The center's trace lines go to standard output; the fuzzer reports on standard error.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  // Settings in memory: every input starts and stops a center, and stopping writes the file.
  settingsPath = "/dev/shm/velloran-fuzz-pump-" + std::to_string(getpid()) + ".ini";
  writeFile(settingsPath, "[SYSTEM]\nRELAYPEERCHECK=1\n");
  std::atexit([] { unlink(settingsPath.c_str()); });
  manualClock = new CManualClock();
  loop = new CEventLoop(manualClock);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Center center;
  {
    World world(center);
    Reader in(data, size);
    for (int steps = 0; steps < 200 && !in.done(); ++steps) {
      world.step(in);
      checkTables();
    }
    world.leaveAll();
    checkNothingLeft();
  }
  return 0;
}
