// Packets the center sends on its own: the directory's change broadcast and the four session packets.
#include "control/ClientNodeManager.h"
#include "control/Packet.h"
#include "platform/Trace.h"

void CClientNodeManager::broadcastChangeService() {
  PacketBytes changed = packet::makePacket(packet::SERVICE_CHANGED, 0);
  for (NodeEntry& row : nodes) {
    if (!row.isConnected()) continue;
    // One unsent notice per node is enough: when many nodes register at once, a notice per change
    // would fill every queue and push out the replies behind them.
    CTcpControlStream& stream = *row.stream;
    // The flag becomes true only when the enqueue succeeds, so a notice refused by a full queue is
    // tried again on the next broadcast.
    if (!stream.changeNoticeQueued) {
      stream.changeNoticeQueued = stream.sendQueue.enqEntry(changed.data(), static_cast<std::uint32_t>(changed.size()));
    }
    // Traced for each connected row, including rows where no new notice was queued.
    trace("CClientNodeManager::broadcastChangeService() node=%s\n", toUtf8(row.nodeName).c_str());
  }
}

namespace {
/// SESSION_SRC_READY and SESSION_RESULT share one body: the request, the session and one last number
/// (the A-side port or the result).
PacketBytes requesterPacket(std::uint32_t command, const std::u16string& srcNodeName, std::uint32_t reqId,
                            std::uint32_t sessionId, const std::u16string& dstNodeName,
                            const std::u16string& dstServiceName, std::uint32_t lastField) {
  using namespace packet::srcReady;
  // makePacket zero-fills the body, which writeName relies on for the units after each name's NUL.
  PacketBytes bytes = packet::makePacket(command, kDataSize);
  std::uint8_t* body = bytes.data() + packet::kHeaderSize;
  packet::writeName(body + kSrcNodeName, srcNodeName);
  packet::writeU32(body + kReqId, reqId);
  packet::writeU32(body + kSessionId, sessionId);
  packet::writeName(body + kDstNodeName, dstNodeName);
  packet::writeName(body + kDstServiceName, dstServiceName);
  // The last field sits 200 bytes into the body, the final 4 of its 204, at the same offset for
  // both commands.
  packet::writeU32(body + kPortOrResult, lastField);
  return bytes;
}
}  // namespace

void CClientNodeManager::sendSessionSrcReady(const std::u16string& srcNodeName, std::uint32_t srcLport,
                                             std::uint32_t sessionId, std::uint32_t reqId,
                                             const std::u16string& dstNodeName,
                                             const std::u16string& dstServiceName) {
  // Goes to the first row registered as srcNodeName; when no such row is connected, or its queue
  // is full, the packet is dropped without notice.
  queueToName(srcNodeName, requesterPacket(packet::SESSION_SRC_READY, srcNodeName, reqId, sessionId, dstNodeName,
                                           dstServiceName, srcLport));
}

void CClientNodeManager::sendSessionDstReady(const std::u16string& dstNodeName, const std::u16string& dstServiceName,
                                             std::uint32_t dstLport, std::uint32_t sessionId,
                                             const std::u16string& srcNodeName) {
  using namespace packet::dstReady;
  // This body has its own layout: the session id first, then the destination's names, its port at
  // 132 and the requester's name last, 200 bytes in all.
  PacketBytes ready = packet::makePacket(packet::SESSION_DST_READY, kDataSize);
  std::uint8_t* body = ready.data() + packet::kHeaderSize;
  packet::writeU32(body + kSessionId, sessionId);
  packet::writeName(body + kDstNodeName, dstNodeName);
  packet::writeName(body + kDstServiceName, dstServiceName);
  packet::writeU32(body + kDstLport, dstLport);
  packet::writeName(body + kSrcNodeName, srcNodeName);
  queueToName(dstNodeName, ready);
}

void CClientNodeManager::sendSessionConnected(const std::u16string& dstNodeName, std::uint32_t sessionId) {
  // A 4-byte body holding only the session id, written straight after the 20-byte header.
  PacketBytes connected = packet::makePacket(packet::SESSION_CONNECTED, 4);
  packet::writeU32(connected.data() + packet::kHeaderSize, sessionId);
  queueToName(dstNodeName, connected);
}

void CClientNodeManager::sendSessionResult(const std::u16string& srcNodeName, const std::u16string& dstNodeName,
                                           const std::u16string& dstServiceName, std::uint32_t reqId,
                                           std::uint32_t sessionId, std::uint32_t result) {
  // SESSION_RESULT carries the result in the field that holds the requester's port in
  // SESSION_SRC_READY.
  queueToName(srcNodeName, requesterPacket(packet::SESSION_RESULT, srcNodeName, reqId, sessionId, dstNodeName,
                                           dstServiceName, result));
}
