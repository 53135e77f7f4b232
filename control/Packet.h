#pragma once
// The control protocol's wire format: a 20-byte header and command bodies, every integer an unsigned
// 32-bit little-endian value written and read byte by byte at its offset, names in fixed fields of 32
// UTF-16LE units ending in a NUL. No struct is ever laid over packet bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using PacketBytes = std::vector<std::uint8_t>;

namespace packet {

constexpr std::uint32_t kSignature = 0x10000002;
constexpr std::uint32_t kHeaderSize = 20;
constexpr std::uint32_t kMaxPacketSize = 33024;  // one queue slot
constexpr std::size_t kNameUnits = 32;
constexpr std::size_t kNameBytes = kNameUnits * 2;

// Header fields.
constexpr std::size_t kSignatureOffset = 0;
constexpr std::size_t kHeaderSizeOffset = 4;
constexpr std::size_t kDataSizeOffset = 8;
constexpr std::size_t kSequenceOffset = 12;
constexpr std::size_t kCommandOffset = 16;

enum Command : std::uint32_t {
  NODE_REGISTER = 1,
  NODE_REGISTER_REPLY = 2,
  SERVICE_LIST_REQUEST = 3,
  SERVICE_LIST_REPLY = 4,
  SERVICE_CHANGED = 5,
  SESSION_REQUEST = 11,
  SESSION_RESULT = 12,
  SESSION_SRC_READY = 13,
  SESSION_SRC_REPLY = 14,
  SESSION_DST_READY = 15,
  SESSION_DST_REPLY = 16,
  SESSION_CONNECTED = 17,
  SESSION_CONNECTED_REPLY = 18,
  PING = 20,
  PING_REPLY = 21,
};

// Body offsets (from the start of the body, byte 20 of the packet).
namespace reg {
constexpr std::size_t kNodeName = 0, kKind = 64, kIsUpdate = 94, kServiceCount = 98, kServices = 102;
}
namespace listReply {
constexpr std::uint32_t kMaxEntries = 200, kEntrySize = 128, kDataSize = 4 + kMaxEntries * kEntrySize;
}
namespace sessionRequest {
constexpr std::size_t kSrcNodeName = 0, kReqId = 64, kDstNodeName = 68, kDstServiceName = 132;
constexpr std::uint32_t kDataSize = 196;
}
namespace srcReady {  // SESSION_SRC_READY and SESSION_RESULT
constexpr std::size_t kSrcNodeName = 0, kReqId = 64, kSessionId = 68, kDstNodeName = 72, kDstServiceName = 136,
                      kPortOrResult = 200;
constexpr std::uint32_t kDataSize = 204;
}
namespace dstReady {
constexpr std::size_t kSessionId = 0, kDstNodeName = 4, kDstServiceName = 68, kDstLport = 132, kSrcNodeName = 136;
constexpr std::uint32_t kDataSize = 200;
}
namespace reply {  // SESSION_SRC_REPLY, SESSION_DST_REPLY, SESSION_CONNECTED_REPLY, NODE_REGISTER_REPLY
constexpr std::size_t kFirst = 0, kSecond = 4;
constexpr std::uint32_t kDataSize = 8;
}

std::uint32_t readU32(const std::uint8_t* at);
void writeU32(std::uint8_t* at, std::uint32_t value);

/// headerSize + dataSize of the header at the start of bytes, in unsigned 32-bit arithmetic.
std::uint32_t packetLength(const std::uint8_t* header);
std::uint32_t commandOf(const std::uint8_t* header);

/// A body field read from a received packet of packetLength bytes: a 32-bit value at body offset,
/// 0 when the packet is too short to hold it.
std::uint32_t bodyU32(const std::uint8_t* packetBytes, std::uint32_t packetLength, std::size_t bodyOffset);
/// A name field at body offset: up to its NUL, never past its 32 units or the packet's end.
std::u16string bodyName(const std::uint8_t* packetBytes, std::uint32_t packetLength, std::size_t bodyOffset);

/// Writes name into the 32-unit field at field: at most 31 units, then NUL; the rest of the field
/// must already be zero.
void writeName(std::uint8_t* field, const std::u16string& name);

/// A zero-filled packet of 20 + dataSize bytes with its header written (sequenceNo 0).
PacketBytes makePacket(std::uint32_t command, std::uint32_t dataSize);

}  // namespace packet
