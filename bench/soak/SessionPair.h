#pragma once
// Two nodes that run one relay session after another through the center: the requester asks, both
// connect to their announced ports, the server confirms, and payloads cross both ways and are checked
// byte for byte. Some sessions have a slow reader; in some one node vanishes (its connections reset)
// and the center must then close the other side. Every session must end with both sides closed.
#include <map>

#include "soak/Leg.h"
#include "soak/Member.h"

namespace soak {

class SessionPair : private MemberOwner {
 public:
  SessionPair(Context& context, int index);
  ~SessionPair() override;

  void start(double delaySeconds);
  void stop();
  bool busy() const { return phase_ != Phase::idle; }

 private:
  enum class Phase { idle, requested, connecting, relaying, closing, vanished };
  enum class Vanish { never, beforeRelaying, whileRelaying };

  /// One node's relay connection.
  class Pipe : public LinkListener {
   public:
    Pipe(SessionPair& pair, bool sideA) : pair_(pair), sideA_(sideA), link(pair.context_.reactor, *this) {}
    void onConnected() override {}
    void onWritable() override { pair_.onPipeWritable(sideA_); }
    void onData(const std::uint8_t* bytes, std::size_t size) override { pair_.onPipeData(sideA_, bytes, size); }
    void onClosed(int error) override { pair_.onPipeClosed(sideA_, error); }

   private:
    SessionPair& pair_;
    bool sideA_;

   public:
    Link link;
  };

  void onJoined(Member& member) override;
  void onPacket(Member& member, const PacketBytes& packet) override;
  void onDropped(Member& member) override;

  void scheduleSession(double delaySeconds);
  void plan();
  void request();
  void onRequesterPacket(const PacketBytes& packet);
  void onServerPacket(const PacketBytes& packet);
  void onSrcReady(const PacketBytes& packet);
  void onDstReady(const PacketBytes& packet);
  void onConnected(const PacketBytes& packet);
  void onResult(const PacketBytes& packet);
  void connectPipe(bool sideA, std::uint32_t port);

  void onPipeWritable(bool sideA);
  void onPipeData(bool sideA, const std::uint8_t* bytes, std::size_t size);
  void onPipeClosed(bool sideA, int error);
  void pullSlowly();
  void finishIfComplete();
  void vanish();
  void awaitClose(const char* what);

  /// Ends the session: closes both pipes, stops its timers, and starts the next when both nodes are in.
  void endSession(bool completed);
  void abandon(const std::string& kind, const std::string& detail);
  std::string describe() const;
  Pipe& pipe(bool sideA) { return sideA ? pipeA_ : pipeB_; }
  Leg& legInto(bool sideA) { return sideA ? toA_ : toB_; }
  Leg& legFrom(bool sideA) { return sideA ? toB_ : toA_; }
  void cancel(Token& timer);

  Context& context_;
  Member requester_;
  Member server_;
  Pipe pipeA_;
  Pipe pipeB_;
  Leg toB_;  ///< written on the requester's pipe, read on the server's
  Leg toA_;

  Phase phase_ = Phase::idle;
  bool stopped_ = false;
  std::uint32_t reqId_ = 0;
  std::uint32_t sessionId_ = 0;
  std::map<std::uint32_t, std::uint32_t> dstPorts_;  ///< SESSION_DST_READY by session number
  bool slow_ = false;
  bool slowSideA_ = false;
  Vanish vanish_ = Vanish::never;
  bool vanishRequester_ = false;
  double startedAt_ = 0;
  Token startTimer_ = 0;
  Token readyTimer_ = 0;
  Token deadline_ = 0;
  Token closeTimer_ = 0;
  Token slowTimer_ = 0;
  Token vanishTimer_ = 0;
};

}  // namespace soak
