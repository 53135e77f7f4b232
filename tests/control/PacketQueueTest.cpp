// The packet queue's limits: slot size, 200 slots, order across the ring's end.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "control/PacketQueue.h"
#include "platform/Trace.h"

namespace {

std::vector<std::uint8_t> bytesOf(std::uint32_t size, std::uint8_t fill) {
  return std::vector<std::uint8_t>(size, fill);
}

// 33024 bytes is the largest size accepted. One byte more is refused and traced once with its
// size, and the queue's count stays at 1.
TEST(PacketQueue, AcceptsOneFullSlotAndRefusesOneByteMoreWithItsTraceLine) {
  CPacketQueue queue;
  std::string traced;
  setTraceCapture(&traced);
  EXPECT_TRUE(queue.enqEntry(bytesOf(33024, 1).data(), 33024));
  EXPECT_FALSE(queue.enqEntry(bytesOf(33025, 2).data(), 33025));
  setTraceCapture(nullptr);
  EXPECT_EQ(traced, "ENQENTRY DATA_SIZE_OVER:size=33025\n");
  EXPECT_EQ(queue.count(), 1);
}

TEST(PacketQueue, The201stPacketIsRefusedSilentlyUntilOneLeaves) {
  CPacketQueue queue;
  std::string traced;
  setTraceCapture(&traced);
  std::uint8_t byte = 0;
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(queue.enqEntry(&byte, 1));
  // A full queue refuses without writing any trace line, unlike an oversized packet.
  EXPECT_FALSE(queue.enqEntry(&byte, 1));
  setTraceCapture(nullptr);
  EXPECT_EQ(traced, "");
  // The destination holds a whole slot, so any stored size fits.
  std::vector<std::uint8_t> out(CPacketQueue::kSlotSize);
  ASSERT_TRUE(queue.deqEntry(out.data()));
  EXPECT_TRUE(queue.enqEntry(&byte, 1));
}

TEST(PacketQueue, PacketsLeaveInOrderAcrossTheEndOfTheRing) {
  CPacketQueue queue;
  std::vector<std::uint8_t> out(CPacketQueue::kSlotSize);
  std::uint32_t size = 0;
  // Keep the queue non-empty so its indices walk past slot 199 and wrap.
  std::uint32_t next = 0, expected = 0;
  // Each round tops the queue up to 150 and takes 100 out, so after the first round 50 remain and
  // 100 new ones go in. Over 500 rounds 50000 packets pass through the 200 slots and wrap the
  // indices many times, yet values must still leave as 0, 1, 2, and so on.
  for (int round = 0; round < 500; ++round) {
    while (queue.count() < 150) {
      std::uint32_t value = next++;
      ASSERT_TRUE(queue.enqEntry(&value, sizeof value));
    }
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(queue.deqEntry(out.data(), &size));
      ASSERT_EQ(size, sizeof(std::uint32_t));
      std::uint32_t value;
      std::memcpy(&value, out.data(), sizeof value);
      ASSERT_EQ(value, expected++);
    }
  }
}

// A dequeue from an empty queue returns false and writes nothing. A zero-length enqueue with a
// null pointer still takes a slot and dequeues with size 0.
TEST(PacketQueue, EmptyQueueLeavesTheDestinationUntouchedAndZeroSizeCounts) {
  CPacketQueue queue;
  std::vector<std::uint8_t> out(CPacketQueue::kSlotSize, 0xAB);
  EXPECT_FALSE(queue.deqEntry(out.data()));
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_TRUE(queue.enqEntry(nullptr, 0));
  EXPECT_EQ(queue.count(), 1);
  std::uint32_t size = 99;
  EXPECT_TRUE(queue.deqEntry(out.data(), &size));
  EXPECT_EQ(size, 0u);
}

}  // namespace
