#pragma once
// A node that comes and goes: registers, updates its services, takes another name, asks for the
// directory (checked against the name book), pings, and leaves to come back later.
#include <vector>

#include "soak/Member.h"

namespace soak {

class ChurnNode : private MemberOwner {
 public:
  /// mayOffer: whether this node offers services (the directory must stay within one reply).
  ChurnNode(Context& context, int index, bool mayOffer);
  ~ChurnNode() override;

  void start(double delaySeconds);
  void stop();

 private:
  enum class Request { none, update, rename, list, ping };

  void onJoined(Member& member) override;
  void onPacket(Member& member, const PacketBytes& packet) override;
  void onDropped(Member& member) override;

  void scheduleAction();
  void act();
  void update();
  void rename();
  void requestList();
  void ping();
  void leave();
  void expect(Request request);
  void answered();
  void onRegisterReply(std::uint32_t result);
  void onPingReply(const PacketBytes& packet);
  Services randomServices();
  std::u16string otherName() const;

  Context& context_;
  bool mayOffer_;
  std::u16string primary_;
  std::u16string secondary_;
  Member member_;
  Services services_;
  Services proposed_;
  Request pending_ = Request::none;
  double sentAt_ = 0;
  std::vector<std::uint8_t> pingBody_;
  Token actionTimer_ = 0;
  Token replyTimer_ = 0;
};

}  // namespace soak
