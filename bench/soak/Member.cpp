/*
 * Drives one node's registration over a ControlLink with a single timer, which is either the reply
 * deadline or a pending retry. join() connects, onLinkUp sends NODE_REGISTER, and onRegisterReply
 * takes the member online. On a refusal it closes, retries every 0.25 s, and judges whether the
 * name should already have been freed. PINGs are echoed here, and other packets reach the owner
 * only once the join is over. A lost connection during a join retries after a second; after a
 * join, the owner is told.
 */
#include "soak/Member.h"

#include <cerrno>
#include <cstring>

#include "platform/Trace.h"
#include "common/TextTable.h"
#include "support/NodePackets.h"

namespace soak {

namespace {
constexpr double kRetrySeconds = 0.25;
constexpr double kReconnectSeconds = 1;
}  // namespace

Member::Member(Context& context, MemberOwner& owner, std::u16string name)
    : context_(context), owner_(owner), name_(std::move(name)), link_(context.reactor, context.checks, *this) {}

Member::~Member() { stopTimer(); }

std::string Member::label() const { return toUtf8(name_); }

void Member::stopTimer() {
  if (timer_ != 0) context_.reactor.cancel(timer_);
  timer_ = 0;
}

void Member::join(const Services& services) {
  services_ = services;
  // A retry keeps the first start time, so the timed join covers every attempt.
  if (!joining_) joinedAt_ = context_.now();
  joining_ = true;
  online_ = false;
  stopTimer();
  if (!link_.connect(context_.nodePort)) {
    context_.checks.fail("cannot connect to the node port", label() + ": " + std::strerror(errno));
    return retryLater(kReconnectSeconds);
  }
  // This is the reply deadline: when it expires, the link is reset and the join starts over.
  timer_ = context_.reactor.after(context_.options.replySeconds, [this] {
    timer_ = 0;
    context_.checks.fail("no NODE_REGISTER_REPLY", label() + " waited " +
                                                        bench::fixed(context_.options.replySeconds, 0) + " s");
    link_.close(true);
    retryLater(kReconnectSeconds);
  });
}

void Member::joinLater(double seconds, const Services& services) {
  services_ = services;
  retryLater(seconds);
}

void Member::leave(bool reset) {
  stopTimer();
  link_.close(reset);
  joining_ = online_ = false;
  leftAt_ = context_.now();
}

void Member::retryLater(double seconds) {
  stopTimer();
  timer_ = context_.reactor.after(seconds, [this] {
    timer_ = 0;
    join(services_);
  });
}

void Member::onLinkUp() {
  link_.send(nodepackets::nodeRegister(name_, 1, 0, services_));
  context_.checks.count("NODE_REGISTER sent");
}

void Member::onPacket(const PacketBytes& packet) {
  std::uint32_t command = nodepackets::command(packet);
  if (command == packet::PING) {
    PacketBytes answer = packet;
    // The echo is the same packet with only its command changed to PING_REPLY.
    packet::writeU32(answer.data() + packet::kCommandOffset, packet::PING_REPLY);
    link_.send(answer);
    context_.checks.count("PING answered");
    return;
  }
  if (joining_ && command == packet::NODE_REGISTER_REPLY) return onRegisterReply(nodepackets::u32(packet, 0));
  // These broadcasts may arrive before the reply and are ignored.
  if (joining_ && command == packet::SERVICE_CHANGED) return;  // the broadcasts of other nodes' changes
  if (joining_) {
    context_.checks.fail("packet before the registration reply",
                         label() + " got command " + std::to_string(command));
    return;
  }
  // This is the last action because the owner may leave or rejoin this member.
  owner_.onPacket(*this, packet);  // last action
}

void Member::onRegisterReply(std::uint32_t result) {
  stopTimer();
  if (result == 1) {
    joining_ = false;
    online_ = true;
    context_.checks.count("registrations accepted");
    context_.checks.timed("joining: connect to NODE_REGISTER_REPLY 1", context_.now() - joinedAt_);
    owner_.onJoined(*this);  // last action
    return;
  }
  link_.close();
  // A refusal is expected only within kNameReleaseSeconds of leaving. For example, leaving at
  // t=100 and being refused at t=103 is only counted. A refusal at t=106, or with leftAt_ still
  // -1, is a failure.
  bool stillReleasing = leftAt_ >= 0 && context_.now() - leftAt_ < kNameReleaseSeconds;
  if (!stillReleasing) {
    context_.checks.fail("name still held after its node left",
                         label() + (leftAt_ < 0 ? " (never registered)" : " left " +
                                    bench::fixed(context_.now() - leftAt_, 1) + " s ago"));
  }
  context_.checks.count("registrations refused, name not yet released");
  retryLater(kRetrySeconds);
}

void Member::onLinkDown(int error) {
  stopTimer();
  bool wasJoining = joining_;
  joining_ = online_ = false;
  // Recording the drop time makes a refusal of the same name soon afterwards fall within the
  // release window.
  leftAt_ = context_.now();
  context_.checks.fail("center closed a node's connection", label() + " error " + std::to_string(error) +
                                                                 " on local port " + std::to_string(link_.localPort()));
  // A drop in the middle of a join is retried here without involving the owner.
  if (wasJoining) return retryLater(kReconnectSeconds);
  owner_.onDropped(*this);  // last action
}

}  // namespace soak
