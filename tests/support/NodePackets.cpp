/*
 * Builds node-side packets as byte vectors. makePacket lays down the header for a command and body
 * size, and the fields are then written at body offsets from kHeaderSize using the offset
 * constants of the packet namespace. The readers at the end read header and body fields back,
 * bounded by the packet's own size.
 */
#include "support/NodePackets.h"

namespace nodepackets {

using namespace packet;

PacketBytes nodeRegister(const std::u16string& name, std::uint32_t kind, std::uint32_t isUpdate,
                         const std::vector<std::u16string>& services) {
  // The body is 102 bytes of fixed fields plus 64 bytes per service name, so two services give 102
  // + 128 = 230.
  PacketBytes p = makePacket(NODE_REGISTER, static_cast<std::uint32_t>(102 + 64 * services.size()));
  std::uint8_t* body = p.data() + kHeaderSize;
  writeName(body + reg::kNodeName, name);
  writeU32(body + reg::kKind, kind);
  writeU32(body + reg::kIsUpdate, isUpdate);
  writeU32(body + reg::kServiceCount, static_cast<std::uint32_t>(services.size()));
  // Each service name fills its own 64-byte slot, in the order given.
  for (size_t i = 0; i < services.size(); ++i) writeName(body + reg::kServices + 64 * i, services[i]);
  return p;
}

PacketBytes serviceListRequest() { return makePacket(SERVICE_LIST_REQUEST, 0); }

PacketBytes sessionRequest(const std::u16string& src, std::uint32_t reqId, const std::u16string& dst,
                           const std::u16string& service) {
  PacketBytes p = makePacket(SESSION_REQUEST, sessionRequest::kDataSize);
  std::uint8_t* body = p.data() + kHeaderSize;
  writeName(body + sessionRequest::kSrcNodeName, src);
  writeU32(body + sessionRequest::kReqId, reqId);
  writeName(body + sessionRequest::kDstNodeName, dst);
  writeName(body + sessionRequest::kDstServiceName, service);
  return p;
}

PacketBytes sessionReply(std::uint32_t commandCode, std::uint32_t sessionId, std::uint32_t result) {
  PacketBytes p = makePacket(commandCode, reply::kDataSize);
  // The same layout serves all three reply commands: the session id comes first and the result
  // second.
  writeU32(p.data() + kHeaderSize + reply::kFirst, sessionId);
  writeU32(p.data() + kHeaderSize + reply::kSecond, result);
  return p;
}

PacketBytes ping(const std::vector<std::uint8_t>& body) {
  PacketBytes p = makePacket(PING, static_cast<std::uint32_t>(body.size()));
  // The body is copied as given, so an empty body gives a header-only ping.
  std::copy(body.begin(), body.end(), p.begin() + kHeaderSize);
  return p;
}

// A packet shorter than a header reads as command 0.
std::uint32_t command(const PacketBytes& p) { return p.size() >= kHeaderSize ? commandOf(p.data()) : 0; }
// The sequence number sits at byte 12 of the header.
std::uint32_t sequence(const PacketBytes& p) { return p.size() >= kHeaderSize ? readU32(p.data() + 12) : 0; }
std::uint32_t u32(const PacketBytes& p, std::size_t bodyOffset) {
  return bodyU32(p.data(), static_cast<std::uint32_t>(p.size()), bodyOffset);
}
std::u16string name(const PacketBytes& p, std::size_t bodyOffset) {
  return bodyName(p.data(), static_cast<std::uint32_t>(p.size()), bodyOffset);
}

}  // namespace nodepackets
