#pragma once
// One node of the soak run on its control connection. It joins under its name, and while the center
// still holds that name from the node's previous connection it asks again for a few seconds before it
// calls the name held; it answers the center's pings and hands every other packet to its owner.
#include <string>

#include "soak/ControlLink.h"
#include "soak/Context.h"

namespace soak {

class Member;

class MemberOwner {
 public:
  virtual ~MemberOwner() = default;
  virtual void onJoined(Member& member) = 0;
  virtual void onPacket(Member& member, const PacketBytes& packet) = 0;
  /// The center ended the connection although the node did not leave.
  virtual void onDropped(Member& member) = 0;
};

class Member : private ControlListener {
 public:
  /// How long after leaving the node may still find its name taken.
  static constexpr double kNameReleaseSeconds = 5;

  Member(Context& context, MemberOwner& owner, std::u16string name);
  ~Member() override;

  void join(const Services& services);
  /// Joins after seconds (a later leave() cancels it).
  void joinLater(double seconds, const Services& services);
  /// Closes the connection in order or with a reset; no callback follows.
  void leave(bool reset);
  void send(const PacketBytes& packet) { link_.send(packet); }
  void stopReading() { link_.stopReading(); }
  bool online() const { return online_; }
  const std::u16string& name() const { return name_; }
  void rename(const std::u16string& name) { name_ = name; }
  std::string label() const;

 private:
  void onLinkUp() override;
  void onPacket(const PacketBytes& packet) override;
  void onLinkDown(int error) override;
  void onRegisterReply(std::uint32_t result);
  void retryLater(double seconds);
  void stopTimer();

  Context& context_;
  MemberOwner& owner_;
  std::u16string name_;
  ControlLink link_;
  Services services_;
  bool joining_ = false;
  bool online_ = false;
  double leftAt_ = -1;
  double joinedAt_ = 0;  ///< when the current join began
  Token timer_ = 0;
};

}  // namespace soak
