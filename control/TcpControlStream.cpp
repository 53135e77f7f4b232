/*
 * Wraps one asynchronous socket of the control protocol. OnReceive appends bytes to recvBuffer_
 * under recvMutex_, and framePackets moves each whole packet into recvQueue, posts
 * WM_STREAM_PACKET for it and shifts the remainder to the buffer start. Sending copies one packet
 * at a time from sendQueue into sendBuffer_, stamps its sequence field and pushes it through
 * flushSendBuffer; OnSend continues once the socket is writable again. Each report to parent comes
 * last in its handler.
 */
#include "control/TcpControlStream.h"

#include <cstring>
#include <mutex>

#include "control/Packet.h"
#include "platform/MessageWindow.h"
#include "platform/SocketErrors.h"
#include "platform/Trace.h"

CTcpControlStream::CTcpControlStream() : recvBuffer_(kBufferSize), sendBuffer_(kBufferSize) {}

CTcpControlStream::~CTcpControlStream() {
  if (!released_) trace("socket release\n");
}

void CTcpControlStream::release() {
  // state is cleared first so that sendNext stops starting new packets on this stream.
  state = 0;
  if (IsOpen()) {
    ShutDown(both);
    Close();
  }
  // released_ keeps the trace line to one, whether release or the destructor comes first.
  if (!released_) trace("socket release\n");
  released_ = true;
}

void CTcpControlStream::OnAccept(int nErrorCode) {
  if (nErrorCode == 0 && parent) parent->notifyOnAccept(id);
}

void CTcpControlStream::OnConnect(int nErrorCode) {
  if (!parent) return;
  if (nErrorCode == 0) {
    parent->notifyOnConnect(id);
  } else {
    parent->notifyOnError(id, nErrorCode);
  }
}

void CTcpControlStream::OnClose(int nErrorCode) {
  trace("CTcpControlStream::OnClose() nErrorCode=%d\n", nErrorCode);
  if (!parent) return;
  if (nErrorCode == 0) {
    parent->notifyOnClose(id);
  } else {
    parent->notifyOnError(id, nErrorCode);
  }
}

void CTcpControlStream::OnReceive(int nErrorCode) {
  if (nErrorCode != 0) {
    if (parent) parent->notifyOnError(id, nErrorCode);
    return;
  }
  bool failed = false;
  int failure = 0;
  {
    std::lock_guard<CMutex> lock(recvMutex_);
    // The read lands after the unfinished bytes already at the front: with 100 bytes waiting, at
    // most kReadLimit - 100 more are read.
    int n = Receive(recvBuffer_.data() + recvLength, static_cast<int>(kReadLimit - recvLength));
    if (n > 0) {
      recvLength += static_cast<std::uint32_t>(n);
      if (!framePackets()) {
        failed = true;
        failure = WSAECONNABORTED;
      }
    } else if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) {
      // A read of 0 bytes happens only when the buffer is full without a complete packet.
      failed = true;
      failure = WSAGetLastError();
    }
  }
  // Called after the lock is released, since the parent may destroy the stream, and recvMutex_
  // with it.
  if (failed && parent) parent->notifyOnError(id, failure);  // last action
}

bool CTcpControlStream::framePackets() {
  std::uint8_t* buffer = recvBuffer_.data();
  std::uint32_t consumed = 0;
  while (recvLength - consumed >= packet::kHeaderSize) {
    std::uint32_t total = packet::packetLength(buffer + consumed);
    // A total below the header size would never advance consumed; OnReceive turns this false into
    // WSAECONNABORTED.
    if (total < packet::kHeaderSize) {
      trace("CTcpControlStream::OnReceive() bad packet length=%u id=%d\n", total, id);
      return false;
    }
    // An incomplete packet keeps its bytes for the next read.
    if (recvLength - consumed < total) break;
    recvQueue.enqEntry(buffer + consumed, total);  // a refused packet is dropped here
    if (IsWindow(notifyWindow)) PostMessage(notifyWindow, WM_STREAM_PACKET, static_cast<WPARAM>(id), 0);
    consumed += total;
  }
  if (consumed > 0) {
    recvLength -= consumed;
    // With 30 bytes buffered and one 20-byte packet framed, recvLength becomes 10 and those 10
    // bytes move to offset 0.
    std::memmove(buffer, buffer + consumed, recvLength);
  }
  return true;
}

void CTcpControlStream::OnSend(int nErrorCode) {
  if (nErrorCode != 0) {
    if (parent) parent->notifyOnError(id, nErrorCode);
    return;
  }
  if (!flushSendBuffer()) return;
  // The next packet is taken only once the current one has fully gone.
  if (sendLength == 0) takeNextPacket();
}

void CTcpControlStream::sendNext() {
  if (state == kConnected && sendLength == 0) takeNextPacket();
}

bool CTcpControlStream::takeNextPacket() {
  std::uint8_t* buffer = sendBuffer_.data();
  std::uint32_t size = 0;
  // An empty queue is not an error: nothing is sent.
  if (!sendQueue.deqEntry(buffer, &size)) return true;
  if (size >= packet::kHeaderSize && packet::commandOf(buffer) == packet::SERVICE_CHANGED) {
    // With this notice out of the queue, a later change may queue a new SERVICE_CHANGED.
    changeNoticeQueued = false;
  }
  // Only packets long enough to hold the field are stamped, yet the counter advances for every
  // dequeued packet.
  if (size >= packet::kSequenceOffset + 4) packet::writeU32(buffer + packet::kSequenceOffset, sendSequence);
  ++sendSequence;
  sendLength = size;
  return flushSendBuffer();
}

bool CTcpControlStream::flushSendBuffer() {
  std::uint8_t* buffer = sendBuffer_.data();
  while (sendLength != 0) {
    int n = Send(buffer, static_cast<int>(sendLength));
    if (n > 0) {
      sendLength -= static_cast<std::uint32_t>(n);
      // The unsent tail moves to the front so that the next Send starts there.
      std::memmove(buffer, buffer + n, sendLength);
      continue;
    }
    if (n == 0) break;  // the system took nothing without refusing: wait for the write notification
    int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) break;  // the rest goes out on the next write notification
    if (parent) parent->notifyOnError(id, error);
    return false;
  }
  return true;
}
