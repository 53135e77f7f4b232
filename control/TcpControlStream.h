#pragma once
// One TCP connection of the control protocol (or the node listening socket). Cuts incoming bytes
// into packets by their header, queues each and posts WM_STREAM_PACKET; sends queued packets one at a
// time, each stamped with the stream's own sequence number.
#include <cstdint>

#include "control/PacketQueue.h"
#include "control/TcpControlStreamParent.h"
#include "platform/AsyncSocket.h"
#include "platform/Mutex.h"
#include "platform/Types.h"
#include "platform/ZeroedBuffer.h"

constexpr UINT WM_STREAM_PACKET = WM_APP + 200;

class CTcpControlStream : public CAsyncSocket {
 public:
  static constexpr std::uint32_t kBufferSize = 0x20900;
  static constexpr std::uint32_t kReadLimit = 0x20100;
  static constexpr int kConnected = 2;

  CTcpControlStream();
  ~CTcpControlStream() override;

  /// Shuts the connection down in both directions and closes it at once, writing the release trace
  /// line; the owner frees the memory later.
  void release();

  /// Called every timer tick: starts sending the next queued packet if nothing is being sent.
  void sendNext();
  /// Sends what is left of the current packet. Returns false when it reported an error to the parent
  /// (the caller must then leave the stream alone).
  bool flushSendBuffer();

  int state = 0;  ///< 0 not connected, 2 connected; changed only by the owner
  HWND notifyWindow = 0;
  int id = -1;
  CTcpControlStreamParent* parent = nullptr;
  std::uint32_t sendSequence = 0;
  /// A SERVICE_CHANGED waits in sendQueue, not yet taken for sending. The notice has no body, so a
  /// second one queued behind it would tell the node nothing new.
  bool changeNoticeQueued = false;
  std::uint32_t recvLength = 0;
  std::uint32_t sendLength = 0;
  CPacketQueue recvQueue;
  CPacketQueue sendQueue;

 protected:
  void OnReceive(int nErrorCode) override;
  void OnSend(int nErrorCode) override;
  void OnAccept(int nErrorCode) override;
  void OnConnect(int nErrorCode) override;
  void OnClose(int nErrorCode) override;

 private:
  /// Frames every complete packet at the start of recvBuffer. Returns false on a malformed length.
  bool framePackets();
  /// Takes the next packet from sendQueue into sendBuffer and sends it; false if that reported an error.
  bool takeNextPacket();

  CZeroedBuffer recvBuffer_;
  CZeroedBuffer sendBuffer_;
  CMutex recvMutex_;
  bool released_ = false;
};
