/*
 * Moves a fixed number of bytes each way on every pair with one epoll loop and checks each
 * received byte against a Pattern. Each pair has two Flows, A->B and B->A. Its two Endpoints,
 * ends_[2i] and ends_[2i+1], each send one flow and receive the other, so both ends update the
 * same Flow records. The loop runs until every endpoint has finished both directions, an error is
 * recorded, or no byte has arrived for stallSeconds. The result carries bytes received, elapsed
 * time, the loader's own CPU and mismatched bytes.
 */
#include "relay_bench/Transfer.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/ProcStat.h"
#include "common/Stopwatch.h"

namespace bench {

namespace {

/// One direction of one pair.
struct Flow {
  const Pattern* pattern = nullptr;
  std::uint64_t start = 0;  ///< pattern position of the first byte: differs per pair and direction
  std::uint64_t total = 0;
  std::uint64_t sent = 0;
  // Advanced by the opposite endpoint from the one that advances sent, since both share this Flow.
  std::uint64_t received = 0;
  std::uint64_t mismatched = 0;
};

struct Endpoint {
  int fd = -1;
  Flow* out = nullptr;
  Flow* in = nullptr;
  // True while registered with epoll; handle ignores events for an endpoint already removed
  // earlier in the same batch.
  bool watching = false;
};

std::uint64_t countDifferences(const std::uint8_t* got, const std::uint8_t* expected, std::size_t size) {
  std::uint64_t differ = 0;
  // Called only after memcmp found a difference, so the byte-by-byte count runs on bad chunks
  // alone.
  for (std::size_t i = 0; i < size; ++i) differ += got[i] != expected[i] ? 1 : 0;
  return differ;
}

class Engine {
 public:
  Engine(const std::vector<PairFds>& pairs, std::uint64_t bytesPerDirection);
  ~Engine() { close(epoll_); }
  TransferResult run(double stallSeconds);

 private:
  void watch(Endpoint& end);
  void rewatch(Endpoint& end);
  bool handle(Endpoint& end, std::uint32_t events);
  bool sendSome(Endpoint& end);
  bool receiveSome(Endpoint& end);
  bool fail(const std::string& message);
  std::string progress() const;

  Pattern aToB_{0xA11CE};
  Pattern bToA_{0xB0B};
  std::vector<Flow> flows_;
  std::vector<Endpoint> ends_;
  // One receive buffer serves all endpoints, because each chunk is compared before the next recv.
  std::unique_ptr<std::uint8_t[]> scratch_{new std::uint8_t[Pattern::kMaxChunk]};
  int epoll_ = epoll_create1(EPOLL_CLOEXEC);
  int open_ = 0;  ///< endpoints with something left to send or receive
  std::uint64_t moved_ = 0;
  std::string error_;
};

Engine::Engine(const std::vector<PairFds>& pairs, std::uint64_t bytesPerDirection) {
  // 7919 * 131 = 1037389. For pair 2, A->B starts at pattern position 2074778 and B->A at 2078877,
  // being 4099 further.
  constexpr std::uint64_t kPairStride = 7919 * 131;  // so one pair's bytes never match another's
  flows_.resize(pairs.size() * 2);
  ends_.resize(pairs.size() * 2);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    Flow& ab = flows_[2 * i];
    Flow& ba = flows_[2 * i + 1];
    // flows_ is not resized after this point, so the Flow pointers held by the endpoints stay
    // valid.
    ab = Flow{&aToB_, i * kPairStride, bytesPerDirection};
    ba = Flow{&bToA_, i * kPairStride + 4099, bytesPerDirection};
    ends_[2 * i] = Endpoint{pairs[i].a, &ab, &ba};
    ends_[2 * i + 1] = Endpoint{pairs[i].b, &ba, &ab};
  }
}

void Engine::watch(Endpoint& end) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLOUT;
  event.data.ptr = &end;
  // open_ grows only for descriptors epoll accepted.
  end.watching = epoll_ctl(epoll_, EPOLL_CTL_ADD, end.fd, &event) == 0;
  if (end.watching) ++open_;
}

/// Drops write interest once everything is sent, and the endpoint once it is done both ways. The
/// connection stays open: a relay may end the whole session on one side's close.
void Engine::rewatch(Endpoint& end) {
  bool sending = end.out->sent < end.out->total;
  bool receiving = end.in->received < end.in->total;
  if (!receiving && !sending) {
    epoll_ctl(epoll_, EPOLL_CTL_DEL, end.fd, nullptr);
    end.watching = false;
    --open_;
  } else if (!sending) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &end;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, end.fd, &event);
  }
}

bool Engine::sendSome(Endpoint& end) {
  Flow& flow = *end.out;
  // Sends at most kMaxChunk bytes and less at the tail: with 100 bytes left, it sends 100.
  std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(Pattern::kMaxChunk, flow.total - flow.sent));
  // MSG_NOSIGNAL makes a closed peer return an EPIPE error instead of raising SIGPIPE.
  ssize_t n = ::send(end.fd, flow.pattern->at(flow.start + flow.sent), size, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n > 0) {
    flow.sent += static_cast<std::uint64_t>(n);
    if (flow.sent == flow.total) rewatch(end);
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  return fail(std::string("send failed: ") + std::strerror(errno));
}

bool Engine::receiveSome(Endpoint& end) {
  Flow& flow = *end.in;
  ssize_t n = ::recv(end.fd, scratch_.get(), Pattern::kMaxChunk, MSG_DONTWAIT);
  if (n < 0) return errno == EAGAIN || errno == EINTR ? true : fail(std::string("recv failed: ") + std::strerror(errno));
  // handle calls this only while the flow still expects bytes, so end of stream here is a failure.
  if (n == 0) return fail("connection closed by the relay");
  std::size_t size = static_cast<std::size_t>(n);
  // Stops a surplus from reading the expected pattern past total.
  if (flow.received + size > flow.total) return fail("more bytes arrived than were sent");
  const std::uint8_t* expected = flow.pattern->at(flow.start + flow.received);
  if (std::memcmp(scratch_.get(), expected, size) != 0) {
    flow.mismatched += countDifferences(scratch_.get(), expected, size);
  }
  flow.received += size;
  moved_ += size;
  if (flow.received == flow.total) rewatch(end);
  return true;
}

bool Engine::handle(Endpoint& end, std::uint32_t events) {
  if (!end.watching) return true;
  // sendSome may call rewatch, which can remove the endpoint, so watching is checked again before
  // receiving.
  if ((events & EPOLLOUT) && end.out->sent < end.out->total && !sendSome(end)) return false;
  if (!end.watching) return true;
  // HUP and ERR also go to receiveSome, so recv reports the close or error itself.
  if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && end.in->received < end.in->total) return receiveSome(end);
  return true;
}

bool Engine::fail(const std::string& message) {
  // Only the first error is kept; the run loop and the event loop stop once error_ is set.
  if (error_.empty()) error_ = message + "; " + progress();
  return false;
}

std::string Engine::progress() const {
  std::string text;
  int shown = 0;
  // Lists up to four flows that are not fully received, with pair i / 2 and direction i % 2.
  for (std::size_t i = 0; i < flows_.size() && shown < 4; ++i) {
    const Flow& flow = flows_[i];
    if (flow.received == flow.total) continue;
    text += "pair " + std::to_string(i / 2) + (i % 2 ? " B->A" : " A->B") + " sent " + std::to_string(flow.sent) +
            " received " + std::to_string(flow.received) + " of " + std::to_string(flow.total) + "; ";
    ++shown;
  }
  return text;
}

TransferResult Engine::run(double stallSeconds) {
  TransferResult result;
  for (Endpoint& end : ends_) watch(end);
  double cpuStart = ownCpuSeconds();
  double start = nowSeconds();
  double lastProgress = start;
  constexpr int kMaxEvents = 64;
  epoll_event events[kMaxEvents];
  while (open_ > 0 && error_.empty()) {
    std::uint64_t before = moved_;
    // The 100 ms timeout lets the stall check run even when no event arrives.
    int count = epoll_wait(epoll_, events, kMaxEvents, 100);
    for (int i = 0; i < count && error_.empty(); ++i) handle(*static_cast<Endpoint*>(events[i].data.ptr), events[i].events);
    double now = nowSeconds();
    // Progress means bytes received; sends alone do not reset the stall clock.
    if (moved_ != before) lastProgress = now;
    if (now - lastProgress > stallSeconds) fail("no byte moved for " + std::to_string(stallSeconds) + " s");
  }
  result.seconds = nowSeconds() - start;
  result.loaderCpuSeconds = ownCpuSeconds() - cpuStart;
  result.bytes = moved_;
  // Mismatches do not stop the transfer; they become the error afterwards, but only if nothing
  // else failed.
  for (const Flow& flow : flows_) result.mismatchedBytes += flow.mismatched;
  result.error = error_;
  if (result.error.empty() && result.mismatchedBytes > 0) {
    result.error = std::to_string(result.mismatchedBytes) + " received bytes differed from what was sent";
  }
  result.ok = result.error.empty();
  return result;
}

}  // namespace

TransferResult runTransfer(const std::vector<PairFds>& pairs, std::uint64_t bytesPerDirection, double stallSeconds) {
  Engine engine(pairs, bytesPerDirection);
  return engine.run(stallSeconds);
}

}  // namespace bench
