/*
 * Drives one churning node. After a delay it joins with random services and then keeps acting at
 * random intervals: it updates services, lists the directory, renames, pings or leaves. Only one
 * request is outstanding at a time; expect() starts a reply timer and answered() clears it and
 * plans the next action. Every change is reported to the shared NameBook first, so directory
 * replies can be checked against what should be there. After leaving or being dropped, the node
 * rejoins after 0.5 to 3 s, and renames switch between its two names.
 */
#include "soak/ChurnNode.h"

#include "common/TextTable.h"
#include "support/NodePackets.h"

namespace soak {

namespace {
constexpr int kMaxServices = 2;
constexpr int kServiceNames = 10;
constexpr double kGoneGraceSeconds = 1;  ///< time the center may take to notice a closed connection
}  // namespace

ChurnNode::ChurnNode(Context& context, int index, bool mayOffer)
    : context_(context),
      mayOffer_(mayOffer),
      primary_(wide("soak-c" + std::to_string(index))),
      secondary_(wide("soak-c" + std::to_string(index) + "x")),
      member_(context, *this, primary_) {}

ChurnNode::~ChurnNode() { stop(); }

// The name is marked as registering before the join, so the book treats its entries as in flux
// until onJoined.
void ChurnNode::start(double delaySeconds) {
  actionTimer_ = context_.reactor.after(delaySeconds, [this] {
    actionTimer_ = 0;
    services_ = randomServices();
    context_.names.registering(member_.name(), context_.now());
    member_.join(services_);
  });
}

void ChurnNode::stop() {
  for (Token* timer : {&actionTimer_, &replyTimer_}) {
    if (*timer != 0) context_.reactor.cancel(*timer);
    *timer = 0;
  }
  member_.leave(false);
}

Services ChurnNode::randomServices() {
  Services services;
  // A node that may not offer always registers without services.
  if (!mayOffer_) return services;
  for (long long i = context_.random.integer(0, kMaxServices); i > 0; --i) {
    services.push_back(wide("svc-" + std::to_string(context_.random.integer(0, kServiceNames - 1))));
  }
  return services;
}

std::u16string ChurnNode::otherName() const { return member_.name() == primary_ ? secondary_ : primary_; }

void ChurnNode::onJoined(Member& member) {
  context_.names.registered(member.name(), services_, context_.now());
  scheduleAction();
}

void ChurnNode::onDropped(Member& member) {
  context_.names.gone(member.name(), context_.now(), kGoneGraceSeconds);
  pending_ = Request::none;
  start(context_.random.uniform(0.5, 3));
}

void ChurnNode::scheduleAction() {
  actionTimer_ = context_.reactor.after(context_.random.wait(context_.options.actionSeconds), [this] {
    actionTimer_ = 0;
    act();
  });
}

void ChurnNode::act() {
  // While offline or awaiting an answer, it waits for another interval instead of acting.
  if (!member_.online() || pending_ != Request::none) return scheduleAction();
  // The roll gives 35% update, 30% list, 10% rename, 10% ping and 15% leave.
  double roll = context_.random.uniform(0, 1);
  if (roll < 0.35) return update();
  if (roll < 0.65) return requestList();
  if (roll < 0.75) return rename();
  if (roll < 0.85) return ping();
  leave();
}

void ChurnNode::expect(Request request) {
  pending_ = request;
  sentAt_ = context_.now();
  // On timeout, one failure is recorded and the node moves on. A reply that arrives later no
  // longer matches a pending request.
  replyTimer_ = context_.reactor.after(context_.options.replySeconds, [this] {
    replyTimer_ = 0;
    context_.checks.fail("request without an answer", member_.label() + " waited " +
                                                          bench::fixed(context_.options.replySeconds, 0) + " s");
    pending_ = Request::none;
    scheduleAction();
  });
}

void ChurnNode::answered() {
  if (replyTimer_ != 0) context_.reactor.cancel(replyTimer_);
  replyTimer_ = 0;
  pending_ = Request::none;
  scheduleAction();
}

void ChurnNode::update() {
  proposed_ = randomServices();
  member_.send(nodepackets::nodeRegister(member_.name(), 1, 1, proposed_));
  context_.names.updating(member_.name(), proposed_, context_.now());
  expect(Request::update);
}

void ChurnNode::rename() {
  std::u16string next = otherName();
  member_.send(nodepackets::nodeRegister(next, 1, 0, services_));
  // Both names are in flux until the answer: the center may move the entries at any moment.
  context_.names.registering(next, context_.now());
  context_.names.registering(member_.name(), context_.now());
  expect(Request::rename);
}

void ChurnNode::requestList() {
  member_.send(nodepackets::serviceListRequest());
  expect(Request::list);
}

void ChurnNode::ping() {
  pingBody_.resize(static_cast<std::size_t>(context_.random.integer(0, 64)));
  for (std::uint8_t& byte : pingBody_) byte = static_cast<std::uint8_t>(context_.random.bits());
  member_.send(nodepackets::ping(pingBody_));
  expect(Request::ping);
}

void ChurnNode::leave() {
  member_.leave(context_.random.chance(0.3));
  context_.names.gone(member_.name(), context_.now(), kGoneGraceSeconds);
  context_.checks.count("nodes left");
  start(context_.random.uniform(0.5, 3));
}

void ChurnNode::onPacket(Member&, const PacketBytes& packet) {
  std::uint32_t command = nodepackets::command(packet);
  // Broadcasts are only counted; they never answer a request.
  if (command == packet::SERVICE_CHANGED) return context_.checks.count("SERVICE_CHANGED received");
  if (command == packet::NODE_REGISTER_REPLY) return onRegisterReply(nodepackets::u32(packet, 0));
  if (command == packet::SERVICE_LIST_REPLY && pending_ == Request::list) {
    context_.names.check(packet, sentAt_, context_.now(), context_.checks);
    context_.checks.timed("SERVICE_LIST_REQUEST to its reply", context_.now() - sentAt_);
    return answered();
  }
  if (command == packet::PING_REPLY && pending_ == Request::ping) return onPingReply(packet);
  context_.checks.fail("unexpected packet", member_.label() + " got command " + std::to_string(command));
}

void ChurnNode::onRegisterReply(std::uint32_t result) {
  if (pending_ == Request::update && result == 1) {
    services_ = proposed_;
    context_.names.updated(member_.name(), context_.now());
    context_.checks.count("service updates");
  } else if (pending_ == Request::rename && result == 1) {
    // The old name is dropped with no grace, then the member takes the other name with its current
    // services.
    context_.names.gone(member_.name(), context_.now(), 0);  // its entries went before the answer
    member_.rename(otherName());
    context_.names.registered(member_.name(), services_, context_.now());
    context_.checks.count("renames");
  } else {
    // A refused rename leaves the node under its current name, so the proposed name is dropped and
    // the current one registered again.
    if (pending_ == Request::rename) {
      context_.names.gone(otherName(), context_.now(), 0);
      context_.names.registered(member_.name(), services_, context_.now());
    }
    context_.checks.fail("registration change refused", member_.label() + " result " + std::to_string(result));
  }
  answered();
}

void ChurnNode::onPingReply(const PacketBytes& packet) {
  PacketBytes expected = nodepackets::ping(pingBody_);
  // The expected reply is the PING with the reply command written in. The comparison leaves out
  // the bytes from kSequenceOffset up to kCommandOffset.
  packet::writeU32(expected.data() + packet::kCommandOffset, packet::PING_REPLY);
  // The sequence number is the center's own.
  bool same = packet.size() == expected.size() &&
              std::equal(packet.begin() + packet::kCommandOffset, packet.end(), expected.begin() + packet::kCommandOffset) &&
              std::equal(packet.begin(), packet.begin() + packet::kSequenceOffset, expected.begin());
  if (!same) context_.checks.fail("PING_REPLY differs from the PING", member_.label());
  context_.checks.count("PING_REPLY checked");
  answered();
}

}  // namespace soak
