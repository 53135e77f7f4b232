#pragma once
// One socket of a relay session: a listening side or an accepted node connection. Once the session
// is established each connection stream reads straight into its peer's send buffer and the peer writes
// it out. Flow control switches reading off while the peer's buffer is full (or while there is no peer
// yet) and on again when it drains; nothing ever sleeps. A remote close is deferred while bytes read
// from that side still wait in the peer's buffer.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/AsyncSocket.h"
#include "platform/ZeroedBuffer.h"
#include "relay/TcpSockStreamParent.h"

class CTcpSockStream : public CAsyncSocket {
 public:
  static constexpr int kRelaying = 2;
  static constexpr int kReadsPerEvent = 4;

  CTcpSockStream();
  ~CTcpSockStream() override;

  /// Gives the stream its send buffer: bufferSize usable bytes (the extra kilobyte of the classic
  /// layout is kept but never used). Only the first call allocates.
  void allocateBuffers(int bufferSize);
  /// Writes as much of the send buffer as the socket takes now. False when it reported an error to
  /// the parent: the session, this stream included, may be gone.
  bool writeSendBuffer();
  /// The session has just been linked: read what waited in the socket meanwhile.
  void startRelaying();

  int state = 0;
  std::u16string kind;
  int index = 0;
  CTcpSockStreamParent* parent = nullptr;
  CTcpSockStream* pairSocket = nullptr;
  int sendBufferSize = 0;
  std::uint32_t sendLength = 0;
  int closePending = 0;

 protected:
  void OnReceive(int nErrorCode) override;
  void OnSend(int nErrorCode) override;
  void OnOutOfBandData(int nErrorCode) override;
  void OnAccept(int nErrorCode) override;
  void OnConnect(int nErrorCode) override;
  void OnClose(int nErrorCode) override;

 private:
  /// Free room of this stream's send buffer as up to two pieces of the ring.
  int freeParts(iovec parts[2], std::uint32_t limit);
  int queuedParts(iovec parts[2]);
  void consumed(std::uint32_t bytes);
  /// Called on the reader feeding this stream once room has been made.
  void resumeAfterDrain();

  std::unique_ptr<CZeroedBuffer> sendBuffer_;
  std::uint32_t sendStart_ = 0;  ///< ring offset of the oldest queued byte
  bool stalled_ = false;         ///< reading is off until the peer drains or the session is linked
};
