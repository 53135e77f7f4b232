// The command pump: received control packets turned into actions, and the replies it queues.
#include <algorithm>
#include <vector>

#include "control/ClientNodeManager.h"
#include "control/Packet.h"
#include "control/ServiceDirectory.h"
#include "core/MsgLogManager.h"
#include "core/Singletons.h"
#include "platform/Trace.h"
#include "relay/SessionManager.h"

namespace {
constexpr std::uint32_t kAccepted = 1;
constexpr std::uint32_t kRefused = 0;

/// Names that the received body really holds: never more than the packet's own length allows, however
/// many serviceCount claims.
std::uint32_t serviceNamesHeld(std::uint32_t length, std::uint32_t claimed) {
  std::uint64_t namesStart = packet::kHeaderSize + packet::reg::kServices;
  if (length <= namesStart) return 0;
  std::uint64_t held = (length - namesStart) / packet::kNameBytes;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(held, claimed));
}

std::vector<ServiceEntry> servicesOf(const std::u16string& nodeName, const std::uint8_t* bytes,
                                     std::uint32_t length) {
  std::uint32_t claimed = packet::bodyU32(bytes, length, packet::reg::kServiceCount);
  std::uint32_t count = serviceNamesHeld(length, claimed);
  std::vector<ServiceEntry> services;
  services.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    services.push_back({nodeName, packet::bodyName(bytes, length, packet::reg::kServices + packet::kNameBytes * i)});
  }
  return services;
}

std::u16string replaceName(const std::u16string& format, const std::u16string& name) {
  std::u16string text = format;
  size_t at = text.find(u"%s");
  if (at != std::u16string::npos) text.replace(at, 2, name);
  return text;
}
}  // namespace

void CClientNodeManager::dispatchPackets(int streamId) {
  for (;;) {
    // Looked up again for every packet: nothing keeps a row across a handler.
    NodeEntry* row = findNodeByStreamId(streamId);
    if (!row || !row->isConnected()) return;
    std::uint32_t length = 0;
    if (!row->stream->recvQueue.deqEntry(dispatchBuffer_.data(), &length)) return;
    handlePacket(streamId, dispatchBuffer_.data(), length);
  }
}

void CClientNodeManager::handlePacket(int streamId, const std::uint8_t* bytes, std::uint32_t length) {
  NodeEntry& row = *findNodeByStreamId(streamId);
  if (length < packet::kHeaderSize) return;
  switch (packet::commandOf(bytes)) {
    case packet::NODE_REGISTER:
      registerNode(row, bytes, length);
      break;
    case packet::SERVICE_LIST_REQUEST:
      sendServiceList(row);
      break;
    case packet::SESSION_REQUEST:
      requestSession(row, bytes, length);
      break;
    case packet::SESSION_SRC_REPLY:
    case packet::SESSION_DST_REPLY: {
      std::uint32_t result = packet::bodyU32(bytes, length, packet::reply::kSecond);
      if (result != 1 && row.isRegistered()) {
        getSessionManager()->closeSession(packet::bodyU32(bytes, length, packet::reply::kFirst), row.nodeName);
      }
      break;
    }
    case packet::SESSION_CONNECTED_REPLY:
      if (row.isRegistered()) {
        getSessionManager()->handleConnectedReply(packet::bodyU32(bytes, length, packet::reply::kFirst),
                                                  packet::bodyU32(bytes, length, packet::reply::kSecond),
                                                  row.nodeName);
      }
      break;
    case packet::PING: {
      // The node's own packet goes back with only its command changed.
      std::vector<std::uint8_t> answer(bytes, bytes + length);
      packet::writeU32(answer.data() + packet::kCommandOffset, packet::PING_REPLY);
      queueTo(&row, answer.data(), length);
      break;
    }
    default:
      break;  // PING_REPLY, the center's own codes and unknown codes are ignored
  }
}

void CClientNodeManager::registerNode(NodeEntry& row, const std::uint8_t* bytes, std::uint32_t length) {
  std::u16string nodeName = packet::bodyName(bytes, length, packet::reg::kNodeName);
  std::uint32_t kind = packet::bodyU32(bytes, length, packet::reg::kKind);
  std::uint32_t isUpdate = packet::bodyU32(bytes, length, packet::reg::kIsUpdate);

  if (isUpdate == 0) {
    // An unregistered row holds the empty name, so an empty name is always in use.
    for (const NodeEntry& other : nodes) {
      if (other.nodeName == nodeName) return sendRegisterReply(row, kRefused);
    }
    sendRegisterReply(row, kAccepted);
    std::u16string formerName = row.nodeName;
    row.nodeName = nodeName;
    row.kind = static_cast<int>(kind);
    // A registered node taking a new name leaves no entries behind under its former one.
    getServiceDirectory()->setNodeServices(nodeName, servicesOf(nodeName, bytes, length), formerName);
    // Nor sessions still waiting under it: no node could end them any more, and each holds two ports.
    if (!formerName.empty()) getSessionManager()->closeSessionsOfNode(formerName);
    if (uiListener_) uiListener_->notifyNodeList();
    getMsgLogManager()->postLogMessage(replaceName(u"%sと接続しました。", nodeName));
    return;
  }

  if (!row.isRegistered() || nodeName != row.nodeName) return sendRegisterReply(row, kRefused);
  sendRegisterReply(row, kAccepted);
  getServiceDirectory()->setNodeServices(nodeName, servicesOf(nodeName, bytes, length));
  if (uiListener_) uiListener_->notifyNodeList();
}

void CClientNodeManager::sendRegisterReply(NodeEntry& row, std::uint32_t result) {
  PacketBytes reply = packet::makePacket(packet::NODE_REGISTER_REPLY, packet::reply::kDataSize);
  packet::writeU32(reply.data() + packet::kHeaderSize + packet::reply::kFirst, result);
  queueTo(&row, reply.data(), static_cast<std::uint32_t>(reply.size()));
}

void CClientNodeManager::sendServiceList(NodeEntry& row) {
  const std::vector<ServiceEntry>& entries = getServiceDirectory()->entries();
  std::uint32_t count =
      static_cast<std::uint32_t>(std::min<size_t>(entries.size(), packet::listReply::kMaxEntries));
  PacketBytes reply = packet::makePacket(packet::SERVICE_LIST_REPLY, packet::listReply::kDataSize);
  std::uint8_t* body = reply.data() + packet::kHeaderSize;
  packet::writeU32(body, count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t* entry = body + 4 + packet::listReply::kEntrySize * i;
    packet::writeName(entry, entries[i].nodeName);
    packet::writeName(entry + packet::kNameBytes, entries[i].serviceName);
  }
  queueTo(&row, reply.data(), static_cast<std::uint32_t>(reply.size()));
}

void CClientNodeManager::requestSession(NodeEntry& row, const std::uint8_t* bytes, std::uint32_t length) {
  std::u16string srcNodeName = packet::bodyName(bytes, length, packet::sessionRequest::kSrcNodeName);
  std::uint32_t reqId = packet::bodyU32(bytes, length, packet::sessionRequest::kReqId);
  std::u16string dstNodeName = packet::bodyName(bytes, length, packet::sessionRequest::kDstNodeName);
  std::u16string dstServiceName = packet::bodyName(bytes, length, packet::sessionRequest::kDstServiceName);
  if (!row.isRegistered() || srcNodeName != row.nodeName) return;
  getSessionManager()->createSession(srcNodeName, reqId, dstNodeName, dstServiceName);
}

void CClientNodeManager::queueTo(NodeEntry* row, const std::uint8_t* bytes, std::uint32_t length) {
  // A packet for a node that is gone, or whose queue is full, is dropped without a message.
  if (row && row->isConnected()) row->stream->sendQueue.enqEntry(bytes, length);
}

void CClientNodeManager::queueToName(const std::u16string& nodeName, const std::vector<std::uint8_t>& bytes) {
  queueTo(findNodeByName(nodeName), bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}
