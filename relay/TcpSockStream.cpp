#include "relay/TcpSockStream.h"

#include "platform/SocketErrors.h"
#include "platform/Trace.h"

CTcpSockStream::CTcpSockStream() { trace("CTcpSockStream::CTcpSockStream() STREAM を生成\n"); }

CTcpSockStream::~CTcpSockStream() { trace("CTcpSockStream::~CTcpSockStream() STREAM を破棄\n"); }

void CTcpSockStream::allocateBuffers(int bufferSize) {
  sendBufferSize = bufferSize;
  if (!sendBuffer_) sendBuffer_ = std::make_unique<CZeroedBuffer>(static_cast<std::size_t>(bufferSize) + 1024);
}

int CTcpSockStream::freeParts(iovec parts[2], std::uint32_t limit) {
  std::uint32_t capacity = static_cast<std::uint32_t>(sendBufferSize);
  std::uint32_t end = (sendStart_ + sendLength) % capacity;
  std::uint32_t first = end >= sendStart_ && sendLength != capacity ? capacity - end : sendStart_ - end;
  if (first > limit) first = limit;
  parts[0] = {sendBuffer_->data() + end, first};
  std::uint32_t second = limit - first;
  if (end < sendStart_ || second == 0) return 1;
  if (second > sendStart_) second = sendStart_;
  parts[1] = {sendBuffer_->data(), second};
  return second > 0 ? 2 : 1;
}

int CTcpSockStream::queuedParts(iovec parts[2]) {
  std::uint32_t capacity = static_cast<std::uint32_t>(sendBufferSize);
  std::uint32_t first = sendLength;
  if (sendStart_ + first > capacity) first = capacity - sendStart_;
  parts[0] = {sendBuffer_->data() + sendStart_, first};
  if (first == sendLength) return 1;
  parts[1] = {sendBuffer_->data(), sendLength - first};
  return 2;
}

void CTcpSockStream::consumed(std::uint32_t bytes) {
  sendLength -= bytes;
  sendStart_ = sendLength == 0 ? 0 : (sendStart_ + bytes) % static_cast<std::uint32_t>(sendBufferSize);
}

void CTcpSockStream::OnAccept(int nErrorCode) {
  if (nErrorCode != 0) {
    trace("Error:CTcpSockStream::OnAccept() err=%d\n", WSAGetLastError());
    return;
  }
  if (parent) parent->notifyOnAccept(index, kind);
}

void CTcpSockStream::OnConnect(int nErrorCode) {
  if (nErrorCode != 0) {
    int lastError = WSAGetLastError();
    if (parent) parent->notifyOnError(index, kind, nErrorCode);
    trace("Error:CTcpSockStream::OnConnect() err=%d\n", lastError);
    return;
  }
  if (parent) parent->notifyOnConnect(index, kind);
}

void CTcpSockStream::OnReceive(int nErrorCode) {
  if (nErrorCode != 0) {
    int lastError = WSAGetLastError();
    if (parent) parent->notifyOnError(index, kind, nErrorCode);
    trace("Error:CTcpSockStream::OnReceive() nErrorCode=%d, err=%d\n", nErrorCode, lastError);
    return;
  }
  if (!pairSocket) {
    // The bytes stay in the socket until the session is linked; reading is off till then.
    trace("Error:CTcpSockStream::OnReceive() NOT PairSocket\n");
    stalled_ = true;
    return;
  }
  CTcpSockStream* peer = pairSocket;
  // A few reads per event while the socket keeps filling all the room it is given: fewer trips
  // through the loop per byte, and still a bounded share of the thread for one session.
  for (int round = 0; round < kReadsPerEvent; ++round) {
    std::uint32_t room = static_cast<std::uint32_t>(peer->sendBufferSize) - peer->sendLength;
    if (room == 0) {
      // Reading is off until the peer's buffer drains; nothing is read and nothing dropped.
      trace("Error:CTcpSockStream::OnReceive() SendBuffer FULL PairSocket\n");
      stalled_ = true;
      return;
    }
    iovec parts[2];
    int count = peer->freeParts(parts, room);
    int n = Receive(parts, count);
    if (n <= 0) {
      int error = WSAGetLastError();
      if (error == WSAEWOULDBLOCK) return;  // nothing now; the end of the stream arrives as OnClose
      trace("Error:CTcpSockStream::OnReceive() err=%d\n", error);
      if (parent) parent->notifyOnError(index, kind, error);
      return;
    }
    peer->sendLength += static_cast<std::uint32_t>(n);
    if (peer->state == kRelaying && !peer->writeSendBuffer()) return;  // the session is gone
    if (static_cast<std::uint32_t>(n) < room) return;  // the socket had no more
  }
}

bool CTcpSockStream::writeSendBuffer() {
  bool drained = false;
  while (sendLength > 0) {
    iovec parts[2];
    int count = queuedParts(parts);
    int n = Send(parts, count);
    if (n > 0) {
      consumed(static_cast<std::uint32_t>(n));
      drained = true;
      continue;
    }
    int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) break;  // the rest goes out on the next write notification
    trace("★●▲Error:CTcpSockStream::writeSendBuffer() err=%d, WSAError=%d\n", error, error);
    if (parent) parent->notifyOnError(index, kind, error);
    return false;
  }
  if (drained) resumeAfterDrain();
  return true;
}

void CTcpSockStream::resumeAfterDrain() {
  CTcpSockStream* reader = pairSocket;
  if (reader && reader->stalled_) {
    reader->stalled_ = false;
    reader->ResumeReceive();
  }
}

void CTcpSockStream::startRelaying() {
  stalled_ = false;
  ResumeReceive();
}

void CTcpSockStream::OnSend(int nErrorCode) {
  if (nErrorCode != 0) return;
  if (!writeSendBuffer()) return;
  if (sendLength == 0 && pairSocket && pairSocket->closePending == 1) {
    trace("☆☆☆☆CTcpSockStream::OnSend() Close Pendig End \n");
    pairSocket->OnClose(0);  // completes the deferred close; last action
  }
}

void CTcpSockStream::OnClose(int nErrorCode) {
  if (nErrorCode != 0) {
    int lastError = WSAGetLastError();
    if (parent) parent->notifyOnError(index, kind, nErrorCode);
    trace("Error:CTcpSockStream::OnClose() nErrorCode=%d, err=%d\n", nErrorCode, lastError);
    return;
  }
  if (!parent || !pairSocket) return;
  if (pairSocket->sendLength != 0 && pairSocket->closePending == 0) {
    closePending = 1;
    trace("■■■■■CTcpSockStream::OnClose() SendRemain=%ld\n", static_cast<long>(pairSocket->sendLength));
    return;
  }
  parent->notifyOnClose(index, kind);  // last action: the session may be destroyed
}

void CTcpSockStream::OnOutOfBandData(int) { trace("-----------OnOutOfBandData()\n"); }
