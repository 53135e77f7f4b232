/*
 * Encodes and decodes the control protocol's fields byte by byte in little-endian order, so
 * nothing depends on host byte order or alignment. Readers of received bodies take the packet's
 * length and stop at its end; writers expect a buffer built by makePacket, which is zero-filled
 * and already sized for its body.
 */
#include "control/Packet.h"

namespace packet {

std::uint32_t readU32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

void writeU32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
  at[2] = static_cast<std::uint8_t>(value >> 16);
  at[3] = static_cast<std::uint8_t>(value >> 24);
}

std::uint32_t packetLength(const std::uint8_t* header) {
  // Unsigned 32-bit sum: a header size of 20 with a data size of 0xFFFFFFF0 wraps to 4, so callers
  // must check the result against their own limits.
  return readU32(header + kHeaderSizeOffset) + readU32(header + kDataSizeOffset);
}

std::uint32_t commandOf(const std::uint8_t* header) { return readU32(header + kCommandOffset); }

std::uint32_t bodyU32(const std::uint8_t* packetBytes, std::uint32_t packetLength, std::size_t bodyOffset) {
  std::size_t at = kHeaderSize + bodyOffset;
  // A field ending exactly at the packet's end is still read: body offset 0 in a 24-byte packet
  // gives at 20, and 24 is not past 24.
  if (at + 4 > packetLength) return 0;
  return readU32(packetBytes + at);
}

std::u16string bodyName(const std::uint8_t* packetBytes, std::uint32_t packetLength, std::size_t bodyOffset) {
  std::u16string name;
  std::size_t at = kHeaderSize + bodyOffset;
  for (std::size_t unit = 0; unit < kNameUnits; ++unit, at += 2) {
    if (at + 2 > packetLength) break;
    // Low byte first, so the bytes 0x41 0x00 give u'A'.
    char16_t c = static_cast<char16_t>(packetBytes[at] | packetBytes[at + 1] << 8);
    if (c == 0) break;
    name += c;
  }
  return name;
}

void writeName(std::uint8_t* field, const std::u16string& name) {
  // Capped at 31 units so the NUL always fits in the field's 32nd; a 40-unit name keeps only its
  // first 31.
  std::size_t units = name.size() < kNameUnits - 1 ? name.size() : kNameUnits - 1;
  for (std::size_t i = 0; i < units; ++i) {
    field[2 * i] = static_cast<std::uint8_t>(name[i]);
    field[2 * i + 1] = static_cast<std::uint8_t>(name[i] >> 8);
  }
  field[2 * units] = 0;
  field[2 * units + 1] = 0;
}

PacketBytes makePacket(std::uint32_t command, std::uint32_t dataSize) {
  PacketBytes bytes(kHeaderSize + dataSize, 0);
  writeU32(bytes.data() + kSignatureOffset, kSignature);
  writeU32(bytes.data() + kHeaderSizeOffset, kHeaderSize);
  writeU32(bytes.data() + kDataSizeOffset, dataSize);
  writeU32(bytes.data() + kSequenceOffset, 0);
  writeU32(bytes.data() + kCommandOffset, command);
  return bytes;
}

}  // namespace packet
