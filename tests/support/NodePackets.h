#pragma once
// Packets as a node builds them, and readers for what the center sends back.
#include <cstdint>
#include <string>
#include <vector>

#include "control/Packet.h"

namespace nodepackets {

PacketBytes nodeRegister(const std::u16string& name, std::uint32_t kind, std::uint32_t isUpdate,
                         const std::vector<std::u16string>& services);
PacketBytes serviceListRequest();
PacketBytes sessionRequest(const std::u16string& src, std::uint32_t reqId, const std::u16string& dst,
                           const std::u16string& service);
/// SESSION_SRC_REPLY, SESSION_DST_REPLY or SESSION_CONNECTED_REPLY.
PacketBytes sessionReply(std::uint32_t command, std::uint32_t sessionId, std::uint32_t result);
PacketBytes ping(const std::vector<std::uint8_t>& body = {});

std::uint32_t command(const PacketBytes& p);
std::uint32_t sequence(const PacketBytes& p);
std::uint32_t u32(const PacketBytes& p, std::size_t bodyOffset);
std::u16string name(const PacketBytes& p, std::size_t bodyOffset);

}  // namespace nodepackets
