/*
 * Runs one relay session at a time between a requester and a server node, as a phase machine
 * driven by center packets, pipe events and timers. SESSION_SRC_READY and SESSION_DST_READY each
 * give a port, and both pipes connect to it. The server's SESSION_CONNECTED is answered, and
 * SESSION_RESULT 1 starts relaying. Relaying ends when one side closes and the center closes the
 * other. Every failure goes through abandon() to endSession(), which cancels timers, closes both
 * pipes and schedules the next session while both nodes are online.
 */
#include "soak/SessionPair.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/Trace.h"
#include "support/NodePackets.h"

namespace soak {

namespace {
const std::u16string kService = u"relay";
constexpr int kSlowReceiveBuffer = 4096;
constexpr std::size_t kSlowPullBytes = 16384;
constexpr double kSlowPullSeconds = 0.02;
constexpr double kSessionSeconds = 60;
constexpr std::uint64_t kSlowLegMinimum = 256 * 1024;

/// Mostly small payloads, now and then a large one, sometimes none.
std::uint64_t payloadSize(Random& random, std::uint64_t largest) {
  if (random.chance(0.05)) return 0;
  // Sizes are log-uniform from 1 to largest, truncated: with largest 1 MiB, exp of a draw on [0,
  // 13.86] puts half the payloads under 1024 bytes.
  return static_cast<std::uint64_t>(std::exp(random.uniform(0, std::log(static_cast<double>(largest)))));
}
}  // namespace

SessionPair::SessionPair(Context& context, int index)
    : context_(context),
      requester_(context, *this, wide("soak-r" + std::to_string(index))),
      server_(context, *this, wide("soak-s" + std::to_string(index))),
      pipeA_(*this, true),
      pipeB_(*this, false) {}

SessionPair::~SessionPair() { stop(); }

// Zeroing the token makes a second cancel harmless and keeps 0 meaning no timer pending.
void SessionPair::cancel(Token& timer) {
  if (timer != 0) context_.reactor.cancel(timer);
  timer = 0;
}

void SessionPair::start(double delaySeconds) {
  // startTimer_ is set while this first join waits, so scheduleSession does nothing until it has
  // fired; onJoined starts the first session once both members are online.
  startTimer_ = context_.reactor.after(delaySeconds, [this] {
    startTimer_ = 0;
    requester_.join({});
    server_.join({});
  });
}

void SessionPair::stop() {
  // stopped_ keeps scheduleSession from starting any further session.
  stopped_ = true;
  for (Token* timer : {&startTimer_, &readyTimer_, &deadline_, &closeTimer_, &slowTimer_, &vanishTimer_}) {
    cancel(*timer);
  }
  pipeA_.link.close();
  pipeB_.link.close();
  requester_.leave(false);
  server_.leave(false);
  phase_ = Phase::idle;
}

void SessionPair::onJoined(Member&) {
  if (requester_.online() && server_.online() && phase_ == Phase::idle) scheduleSession(0.1);
}

void SessionPair::onDropped(Member& member) {
  // A dropped member fails any session in progress, then rejoins after one second.
  if (busy()) endSession(false);
  member.joinLater(1, {});
}

void SessionPair::scheduleSession(double delaySeconds) {
  // Only one start may be pending. The callback checks phase and presence again, since either may
  // have changed during the delay.
  if (stopped_ || startTimer_ != 0) return;
  startTimer_ = context_.reactor.after(delaySeconds, [this] {
    startTimer_ = 0;
    if (phase_ != Phase::idle || !requester_.online() || !server_.online()) return;
    plan();
    request();
  });
}

void SessionPair::plan() {
  Random& random = context_.random;
  std::uint64_t largest = static_cast<std::uint64_t>(context_.options.maxPayloadKb) * 1024;
  toB_.reset(random.bits(), payloadSize(random, largest));
  toA_.reset(random.bits(), payloadSize(random, largest));
  slow_ = random.chance(context_.options.slowShare);
  slowSideA_ = random.chance(0.5);
  if (slow_) {
    // The slow leg replaces the leg drawn above for that side. It is at least 256 KiB, 64 times
    // the slow side's 4096-byte receive buffer.
    std::uint64_t size = static_cast<std::uint64_t>(random.integer(kSlowLegMinimum, std::max(kSlowLegMinimum, largest)));
    legInto(slowSideA_).reset(random.bits(), size);
  }
  vanish_ = !random.chance(context_.options.vanishShare) ? Vanish::never
            : random.chance(0.5)                         ? Vanish::beforeRelaying
                                                         : Vanish::whileRelaying;
  vanishRequester_ = random.chance(0.5);
}

void SessionPair::request() {
  // Skips 0 when the counter wraps, so every request has a nonzero id.
  if (++reqId_ == 0) reqId_ = 1;
  // Clearing the session number and the saved server ports keeps packets of the previous session
  // from matching this one.
  sessionId_ = 0;
  dstPorts_.clear();
  phase_ = Phase::requested;
  startedAt_ = context_.now();
  requester_.send(nodepackets::sessionRequest(requester_.name(), reqId_, server_.name(), kService));
  context_.checks.count("sessions requested");
  // readyTimer_ is cancelled once both pipes are open. deadline_ is cancelled only by endSession,
  // so a session still running after 60 s fails.
  readyTimer_ = context_.reactor.after(context_.options.replySeconds, [this] {
    readyTimer_ = 0;
    abandon("session request without its ready packets", "");
  });
  deadline_ = context_.reactor.after(kSessionSeconds, [this] {
    deadline_ = 0;
    abandon("session did not finish", "");
  });
}

void SessionPair::onPacket(Member& member, const PacketBytes& packet) {
  // Directory-change notices are ignored here.
  if (nodepackets::command(packet) == packet::SERVICE_CHANGED) return;
  if (&member == &requester_) return onRequesterPacket(packet);
  onServerPacket(packet);
}

void SessionPair::onRequesterPacket(const PacketBytes& packet) {
  std::uint32_t command = nodepackets::command(packet);
  // A packet is current if it carries this request's id while a session is live; the srcReady
  // offsets are read for SESSION_RESULT as well.
  bool current = nodepackets::u32(packet, packet::srcReady::kReqId) == reqId_ && phase_ != Phase::idle;
  if (command == packet::SESSION_SRC_READY && current && phase_ == Phase::requested) return onSrcReady(packet);
  if (command == packet::SESSION_RESULT && current) return onResult(packet);
  if (command == packet::SESSION_SRC_READY || command == packet::SESSION_RESULT) {
    return context_.checks.count("session packets of an ended session");
  }
  context_.checks.fail("unexpected packet", requester_.label() + " got command " + std::to_string(command));
}

void SessionPair::onServerPacket(const PacketBytes& packet) {
  std::uint32_t command = nodepackets::command(packet);
  if (command == packet::SESSION_DST_READY) return onDstReady(packet);
  if (command == packet::SESSION_CONNECTED) return onConnected(packet);
  context_.checks.fail("unexpected packet", server_.label() + " got command " + std::to_string(command));
}

void SessionPair::onSrcReady(const PacketBytes& packet) {
  using namespace packet::srcReady;
  // sessionId_ is stored before validation so that describe() shows it if the packet is rejected.
  sessionId_ = nodepackets::u32(packet, kSessionId);
  std::uint32_t port = nodepackets::u32(packet, kPortOrResult);
  if (nodepackets::name(packet, kSrcNodeName) != requester_.name() ||
      nodepackets::name(packet, kDstNodeName) != server_.name() ||
      nodepackets::name(packet, kDstServiceName) != kService || sessionId_ == 0 || port == 0) {
    return abandon("SESSION_SRC_READY fields", "");
  }
  phase_ = Phase::connecting;
  connectPipe(true, port);
  auto waiting = dstPorts_.find(sessionId_);
  // The server's SESSION_DST_READY may have arrived first; its port is then waiting in dstPorts_
  // under the session number.
  if (waiting != dstPorts_.end()) connectPipe(false, waiting->second);
}

void SessionPair::onDstReady(const PacketBytes& packet) {
  using namespace packet::dstReady;
  std::uint32_t sessionId = nodepackets::u32(packet, kSessionId);
  std::uint32_t port = nodepackets::u32(packet, kDstLport);
  if (nodepackets::name(packet, kSrcNodeName) != requester_.name() ||
      nodepackets::name(packet, kDstNodeName) != server_.name() ||
      nodepackets::name(packet, kDstServiceName) != kService || port == 0) {
    // The check fails without abandoning, because this packet is not yet tied to the current
    // session.
    return context_.checks.fail("SESSION_DST_READY fields", server_.label() + " " + describe());
  }
  dstPorts_[sessionId] = port;
  // The requester's packet may come later; the session's number then links the two.
  if (phase_ == Phase::connecting && sessionId == sessionId_) connectPipe(false, port);
}

void SessionPair::connectPipe(bool sideA, std::uint32_t port) {
  bool slowHere = slow_ && slowSideA_ == sideA;
  Link& link = pipe(sideA).link;
  if (!link.connect(static_cast<std::uint16_t>(port), slowHere ? kSlowReceiveBuffer : 0)) {
    return abandon("cannot connect to a relay port", std::strerror(errno));
  }
  if (slowHere) {
    link.setManualReading(true);
    pullSlowly();
  }
  // readyTimer_ stops only when both pipes are connected, in whichever order they came.
  if (pipeA_.link.isOpen() && pipeB_.link.isOpen()) cancel(readyTimer_);
}

void SessionPair::pullSlowly() {
  // Reschedules before pulling, because a pull may end the session, and endSession must then find
  // slowTimer_ set so that it can cancel it.
  slowTimer_ = context_.reactor.after(kSlowPullSeconds, [this] {
    slowTimer_ = 0;
    pullSlowly();
    pipe(slowSideA_).link.pull(kSlowPullBytes);  // last: it may end the session
  });
}

void SessionPair::onConnected(const PacketBytes& packet) {
  std::uint32_t sessionId = nodepackets::u32(packet, 0);
  if (phase_ != Phase::connecting || sessionId != sessionId_) {
    return context_.checks.count("session packets of an ended session");
  }
  // Leaves SESSION_CONNECTED unanswered and vanishes, so the center must clean up a session that
  // never reached relaying.
  if (vanish_ == Vanish::beforeRelaying) return vanish();
  server_.send(nodepackets::sessionReply(packet::SESSION_CONNECTED_REPLY, sessionId_, 1));
}

void SessionPair::onResult(const PacketBytes& packet) {
  using namespace packet::srcReady;
  if (phase_ == Phase::vanished) return;
  if (nodepackets::u32(packet, kPortOrResult) != 1) return abandon("session ended with SESSION_RESULT 0", "");
  if (phase_ != Phase::connecting || nodepackets::u32(packet, kSessionId) != sessionId_) {
    return abandon("SESSION_RESULT out of turn", "");
  }
  phase_ = Phase::relaying;
  context_.checks.timed("session setup: SESSION_REQUEST to SESSION_RESULT 1", context_.now() - startedAt_);
  if (vanish_ == Vanish::whileRelaying) {
    // Vanishes 0 to 0.3 s into relaying; the phase check skips the vanish if the session ended
    // meanwhile.
    vanishTimer_ = context_.reactor.after(context_.random.uniform(0, 0.3), [this] {
      vanishTimer_ = 0;
      if (phase_ == Phase::relaying) vanish();
    });
  }
  finishIfComplete();
}

// When A's pipe can take more, the leg toward B is written on it, and likewise for B.
void SessionPair::onPipeWritable(bool sideA) { legFrom(sideA).refill(pipe(sideA).link); }

void SessionPair::onPipeData(bool sideA, const std::uint8_t* bytes, std::size_t size) {
  std::string problem;
  if (!legInto(sideA).receive(bytes, size, problem)) {
    return abandon("relayed bytes lost or changed", std::string(sideA ? "into A: " : "into B: ") + problem);
  }
  context_.checks.count("bytes relayed and checked", static_cast<long long>(size));
  finishIfComplete();
}

void SessionPair::onPipeClosed(bool sideA, int error) {
  // A close is expected only after finishIfComplete or vanish. It then ends the session as a
  // success, counted by its cause.
  if (phase_ == Phase::closing || phase_ == Phase::vanished) {
    context_.checks.count(phase_ == Phase::closing ? "sessions completed" : "sessions ended by a vanished node");
    return endSession(true);
  }
  if (phase_ == Phase::idle) return;
  abandon("relay connection closed early",
          std::string(sideA ? "A" : "B") + " side, error " + std::to_string(error));
}

void SessionPair::finishIfComplete() {
  // Both legs must be fully received. A session planned to vanish while relaying never finishes
  // here; vanish() ends it.
  if (phase_ != Phase::relaying || !toA_.complete() || !toB_.complete() || vanish_ == Vanish::whileRelaying) return;
  // One side closes; the center must then close the other.
  pipe(context_.random.chance(0.5)).link.close();
  phase_ = Phase::closing;
  awaitClose("the center left the other side of a finished session open");
}

void SessionPair::vanish() {
  bool sideA = vanishRequester_;
  Member& gone = sideA ? requester_ : server_;
  // Closes the vanishing side with the flag endSession uses for failed sessions, drops the member
  // abruptly, and rejoins it 0.5 to 2 s later.
  pipe(sideA).link.close(true);
  gone.leave(true);
  phase_ = Phase::vanished;
  context_.checks.count("nodes vanished mid-session");
  awaitClose("the center left the other side open after a node vanished");
  gone.joinLater(context_.random.uniform(0.5, 2), {});
}

void SessionPair::awaitClose(const char* what) {
  // what is captured as a pointer, so it must outlive the timer; every caller passes a literal.
  closeTimer_ = context_.reactor.after(context_.options.closeSeconds, [this, what] {
    closeTimer_ = 0;
    abandon("session left behind", what);
  });
}

void SessionPair::endSession(bool completed) {
  for (Token* timer : {&readyTimer_, &deadline_, &closeTimer_, &slowTimer_, &vanishTimer_}) cancel(*timer);
  pipeA_.link.close(!completed);
  pipeB_.link.close(!completed);
  phase_ = Phase::idle;
  // The next session follows 0 to 0.5 s later, and only while both nodes are online; otherwise
  // onJoined starts it.
  if (requester_.online() && server_.online()) scheduleSession(context_.random.uniform(0, 0.5));
}

void SessionPair::abandon(const std::string& kind, const std::string& detail) {
  // Records the failure as the caller's detail followed by the session's state, then ends the
  // session as not completed.
  context_.checks.fail(kind, detail.empty() ? describe() : detail + "; " + describe());
  endSession(false);
}

std::string SessionPair::describe() const {
  // Indexed by Phase, so its order must match the enum.
  static const char* const kPhases[] = {"idle", "requested", "connecting", "relaying", "closing", "vanished"};
  auto leg = [](const Leg& l) {
    return std::to_string(l.sent()) + " sent, " + std::to_string(l.received()) + " of " + std::to_string(l.size()) +
           " received";
  };
  return requester_.label() + " session " + std::to_string(sessionId_) + " (request " + std::to_string(reqId_) +
         "), " + kPhases[static_cast<int>(phase_)] + ", A to B " + leg(toB_) + ", B to A " + leg(toA_) +
         (slow_ ? (slowSideA_ ? ", slow reader A" : ", slow reader B") : "") +
         (vanish_ != Vanish::never ? (vanishRequester_ ? ", requester vanishes" : ", server vanishes") : "") +
         ", " + std::to_string(static_cast<int>(context_.now() - startedAt_)) + " s";
}

}  // namespace soak
