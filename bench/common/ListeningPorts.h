#pragma once
// Whether a local TCP port is listening, read from /proc/net/tcp, so waiting for a relay to come up
// needs no probe connection (which would reach the relay's far side as a stray connection).
#include <cstdint>

namespace bench {

bool isListening(std::uint16_t port);
/// Polls isListening every 10 ms for up to timeoutSeconds.
bool waitListening(std::uint16_t port, double timeoutSeconds);

}  // namespace bench
