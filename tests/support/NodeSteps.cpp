/*
 * Test steps that interleave reading a node's socket with center ticks, so one thread drives both
 * sides. Each wait round polls the node and takes every complete packet it holds. It ticks the
 * center only when none of them matched. Packets that do not match are dropped, not kept for a
 * later wait.
 */
#include "support/NodeSteps.h"

std::optional<PacketBytes> awaitPacket(CenterHarness& center, TestNode& node, int maxTicks) {
  for (int i = 0; i < maxTicks; ++i) {
    node.poll();
    while (std::optional<PacketBytes> p = node.next()) {
      if (nodepackets::command(*p) != packet::PING) return p;
    }
    // One tick per round, so the default 300 rounds allow 300 × 20 = 6000 ms of manual time.
    center.tick();
  }
  return std::nullopt;
}

std::optional<PacketBytes> awaitCommand(CenterHarness& center, TestNode& node, std::uint32_t command,
                                        int maxTicks) {
  for (int i = 0; i < maxTicks; ++i) {
    node.poll();
    while (std::optional<PacketBytes> p = node.next()) {
      if (nodepackets::command(*p) == command) return p;
    }
    center.tick();
  }
  return std::nullopt;
}

int registerAs(CenterHarness& center, TestNode& node, const std::u16string& name,
               const std::vector<std::u16string>& services, std::uint32_t kind) {
  node.send(nodepackets::nodeRegister(name, kind, 0, services));
  std::optional<PacketBytes> reply = awaitCommand(center, node, packet::NODE_REGISTER_REPLY);
  // The result is the reply's first body field. It is -1 only when no reply came within the wait.
  return reply ? static_cast<int>(nodepackets::u32(*reply, 0)) : -1;
}

void settle(CenterHarness& center, TestNode& node, int ticks) {
  center.tick(ticks);
  node.poll();
  // Empties the node's queue so the next wait sees only later packets.
  while (node.next()) {
  }
}
