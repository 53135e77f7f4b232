#pragma once
// Common steps of a node against the in-process center.
#include <optional>
#include <string>
#include <vector>

#include "support/CenterHarness.h"
#include "support/NodePackets.h"
#include "support/TestNode.h"

/// Ticks until node holds a complete packet that is not a PING, and returns it.
std::optional<PacketBytes> awaitPacket(CenterHarness& center, TestNode& node, int maxTicks = 300);
/// Ticks until node holds a packet with the given command (skipping others), and returns it.
std::optional<PacketBytes> awaitCommand(CenterHarness& center, TestNode& node, std::uint32_t command,
                                        int maxTicks = 300);
/// Registers node under name with services; returns the reply's result (or -1 without a reply).
/// Every packet the node received up to and including the reply is dropped.
int registerAs(CenterHarness& center, TestNode& node, const std::u16string& name,
               const std::vector<std::u16string>& services = {}, std::uint32_t kind = 1);
/// Lets the center send everything it has queued, then drops what the node received.
void settle(CenterHarness& center, TestNode& node, int ticks = 20);
