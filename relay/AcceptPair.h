#pragma once
// One relay session: who asked for which service on which node, the A-side and B-side listening
// sockets, and the two relay streams that take the one accepted connection of each side.
#include <cstdint>
#include <string>

#include "relay/TcpSockStream.h"
#include "relay/TcpSockStreamParent.h"

/// How a session reports to its owner. The owner may destroy the pair inside notifyOnClose and
/// notifyOnError, so those are the pair's last action.
class CAcceptPairListener {
 public:
  virtual ~CAcceptPairListener() = default;
  virtual void notifyOnAccept(int sessionId, std::u16string kind) = 0;
  virtual void notifyOnClose(int sessionId, std::u16string kind) = 0;
  virtual void notifyOnError(int sessionId, std::u16string kind, int error) = 0;
};

/// Says whether a connection from peerAddress may take the side that belongs to nodeName.
class CRelayPeerPolicy {
 public:
  virtual ~CRelayPeerPolicy() = default;
  virtual bool mayConnect(const std::u16string& nodeName, const std::string& peerAddress) = 0;
};

class CAcceptPair : public CTcpSockStreamParent {
 public:
  static constexpr int kIdle = 0;
  static constexpr int kListening = 1;
  static constexpr int kRelaying = 2;

  CAcceptPair();
  ~CAcceptPair() override;

  /// Stores the session's values and opens both listening ports; a side that cannot listen is traced
  /// and keeps port 0.
  void startListen(int sessionId, int reqId, const std::u16string& srcNodeName, const std::u16string& dstNodeName,
                   const std::u16string& dstServiceName);
  void shutdownAll();
  /// Closes every socket at once (shutting them down first while listening); used when the session
  /// ends, before its memory is freed.
  void closeAll();

  std::u16string getSrcNodeName() const { return srcNodeName; }
  std::u16string getDstNodeName() const { return dstNodeName; }
  std::u16string getDstServiceName() const { return dstServiceName; }

  // CTcpSockStreamParent
  void notifyOnAccept(int index, std::u16string kind) override;
  void notifyOnConnect(int index, std::u16string kind) override;
  void notifyOnClose(int index, std::u16string kind) override;
  void notifyOnError(int index, std::u16string kind, int error) override;

  int state = kIdle;
  int sessionId = 0;
  int reqId = 0;
  std::u16string srcNodeName;
  std::u16string dstNodeName;
  std::u16string dstServiceName;
  int bufferSizeKB = 128;
  int srcLport = 0;
  int dstLport = 0;
  CTcpSockStream listenA;
  CTcpSockStream listenB;
  CTcpSockStream streamA;
  CTcpSockStream streamB;
  int acceptedA = 0;
  int acceptedB = 0;
  CAcceptPairListener* listener = nullptr;
  CRelayPeerPolicy* peerPolicy = nullptr;  ///< null: any peer may connect

 private:
  void listenSide(CTcpSockStream& side, int sideIndex, const char16_t* sideKind, int& port, const char* label);
  /// Accepts the side's one connection; false if none was taken (the side keeps listening).
  bool acceptSide(CTcpSockStream& listening, CTcpSockStream& stream, const std::u16string& nodeName);
};
