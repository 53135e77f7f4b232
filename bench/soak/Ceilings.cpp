/*
 * Starts the center as a child process and then raises its load in stages on one reactor. Each
 * stage takes a Reading of the center before and after, and report() divides the differences by
 * the stage's item count. The stages run in a fixed order: idle nodes join; some of those same
 * nodes are flooded; session nodes join; sessions are opened; then both ends of every session are
 * filled. The flood stage reuses nodes_ from the first stage, and fillSessions needs the pipes
 * that onPacket connects while openSessions waits. Timers and socket I/O only make progress inside
 * pause(), which runs the reactor.
 */
#include "soak/Ceilings.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "common/ProcStat.h"
#include "common/Stopwatch.h"
#include "common/TextTable.h"
#include "soak/CenterWatch.h"
#include "soak/Payload.h"
#include "support/NodePackets.h"

namespace soak {

namespace {

// Each flooded node sends 200 requests in one burst.
constexpr int kRequestsPerFloodedNode = 200;  ///< one send queue's worth of SERVICE_LIST_REPLY
// 64 MiB, that is 67108864 bytes, per writer, in each direction of each session.
constexpr std::uint64_t kBytesPerStalledSide = 64ull << 20;  ///< far more than every buffer on the way
constexpr double kSettleSeconds = 5;
// Added on top of the length of the staggered schedule, in joinAll and in openSessions.
constexpr double kJoinSlackSeconds = 30;
constexpr double kKib = 1024;

/// Bytes waiting in the kernel's send and receive queues of the process's TCP sockets, in KiB.
long queuedKb(pid_t pid) {
  std::set<std::string> inodes;
  std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* dir = opendir(folder.c_str())) {
    char target[64];
    while (dirent* entry = readdir(dir)) {
      // readlink does not terminate the string, so only n bytes are used. A failed read gives an
      // empty link, which matches no prefix.
      ssize_t n = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
      std::string link(target, n > 0 ? static_cast<std::size_t>(n) : 0);
      if (link.rfind("socket:[", 0) == 0) inodes.insert(link.substr(8, link.size() - 9));
    }
    closedir(dir);
  }
  std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
  std::string line;
  std::getline(table, line);  // the header
  unsigned long long bytes = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (!inodes.count(inode) || state == "0A") continue;  // 0A: listening, its queue counts connections
    std::size_t colon = queues.find(':');
    // The field is "tx:rx" in hexadecimal. Both halves are parsed base 16 and added.
    bytes += std::stoull(queues.substr(0, colon), nullptr, 16) + std::stoull(queues.substr(colon + 1), nullptr, 16);
  }
  // Truncates: for example, 1500 queued bytes count as 1 KiB.
  return static_cast<long>(bytes / 1024);
}

}  // namespace

/// Writes its budget of bytes as fast as the kernel takes them, and reads nothing.
class Ceilings::StalledWriter : public LinkListener {
 public:
  // Received data is dropped. The pipes use manual reading, so nothing is read anyway.
  void onData(const std::uint8_t*, std::size_t) override {}
  void onClosed(int) override { closed = true; }
  void onWritable() override {
    // A new chunk is handed over only when the link holds nothing unsent. Once the kernel stops
    // taking bytes, the loop stops, and the next write notification resumes it. Because sent grows
    // a whole chunk at a time, the total can pass the budget by less than one chunk.
    while (armed && link && link->isConnected() && link->unsent() == 0 && sent < kBytesPerStalledSide) {
      link->send(Payload::at(0, sent), Payload::kMaxChunk);
      sent += Payload::kMaxChunk;
    }
  }
  Link* link = nullptr;
  bool armed = false;  ///< writes nothing until the idle session has been measured
  std::uint64_t sent = 0;
  bool closed = false;
};

Ceilings::Ceilings(const Options& options)
    : options_(options), checks_(bench::nowSeconds()), random_(options.seed) {}

// Sessions, with their pipes and writers, go first and then the nodes, while context_, reactor_
// and center_ still exist.
Ceilings::~Ceilings() {
  sessions_.clear();
  nodes_.clear();
}

// Every figure comes from /proc for the center's pid. The descriptor count is -1 if it cannot be
// read.
Ceilings::Reading Ceilings::read() const {
  Reading reading;
  reading.rssKb = bench::readResidentMemory(center_.pid()).rssKb;
  reading.descriptors = openDescriptors(center_.pid());
  reading.queuedKb = queuedKb(center_.pid());
  reading.cpuSeconds = bench::readCpuSeconds(center_.pid());
  reading.at = bench::nowSeconds();
  return reading;
}

void Ceilings::pause(double seconds) { reactor_.runUntil(bench::nowSeconds() + seconds); }

// Joins are spread at joinsPerSecond. For example, at 50 per second 1000 members join 0.02 s
// apart, the last at 19.98 s, and the deadline is 20 + 30 = 50 s. Online members are counted every
// 0.1 s. A shortfall is only printed to stderr; no check fails.
bool Ceilings::joinAll(std::vector<Member*> members) {
  double gap = 1.0 / options_.joinsPerSecond;
  for (std::size_t i = 0; i < members.size(); ++i) {
    Member* member = members[i];
    reactor_.after(static_cast<double>(i) * gap, [member] { member->join({}); });
  }
  bench::Deadline deadline(static_cast<double>(members.size()) * gap + kJoinSlackSeconds);
  for (;;) {
    std::size_t online = 0;
    for (Member* member : members) online += member->online();
    if (online == members.size()) return true;
    if (deadline.expired()) {
      std::fprintf(stderr, "ceilings: only %zu of %zu nodes registered\n", online, members.size());
      return false;
    }
    pause(0.1);
  }
}

int Ceilings::run() {
  // Raises the soft descriptor limit to the hard one, because every node and pipe holds a socket
  // in this process.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  std::string error;
  if (!center_.start(options_.center, options_.centerCpu, error)) {
    std::fprintf(stderr, "ceilings: %s\n", error.c_str());
    return 2;
  }
  // Members need the node port, which is known only once the center has started.
  context_ = std::make_unique<Context>(Context{reactor_, checks_, names_, random_, options_, center_.nodePort()});
  pause(0.5);
  measureNodes();
  measureFloodedNodes();
  measureSessions();
  report();
  center_.stop();
  // Exits with 0 only when no check failed. It exits with 2 earlier if the center does not start.
  return checks_.failures() == 0 ? 0 : 1;
}

void Ceilings::measureNodes() {
  Reading before = read();
  std::vector<Member*> members;
  for (int i = 0; i < options_.nodes; ++i) {
    nodes_.push_back(std::make_unique<Member>(*context_, owner(), wide("ceil-n" + std::to_string(i))));
    members.push_back(nodes_.back().get());
  }
  joinAll(members);
  pause(kSettleSeconds);  // the registrations' broadcasts drain
  steps_.push_back({"registered idle node", options_.nodes, before, read()});
}

void Ceilings::measureFloodedNodes() {
  // There cannot be more flooded nodes than the idle stage created.
  int flooded = std::min<int>(options_.flooded, static_cast<int>(nodes_.size()));
  Reading before = read();
  for (int i = 0; i < flooded; ++i) {
    // The node stops reading before it asks. The replies then pile up in the center's send queue
    // and in the kernel's queues.
    nodes_[static_cast<std::size_t>(i)]->stopReading();
    for (int r = 0; r < kRequestsPerFloodedNode; ++r) nodes_[static_cast<std::size_t>(i)]->send(nodepackets::serviceListRequest());
  }
  pause(kSettleSeconds);
  steps_.push_back({"node that asks for the directory and reads nothing", flooded, before, read()});
}

void Ceilings::measureSessions() {
  Reading beforeNodes = read();
  std::vector<Member*> members;
  for (int i = 0; i < options_.pairs; ++i) {
    auto session = std::make_unique<Session>();
    session->requester = std::make_unique<Member>(*context_, owner(), wide("ceil-r" + std::to_string(i)));
    session->server = std::make_unique<Member>(*context_, owner(), wide("ceil-s" + std::to_string(i)));
    members.push_back(session->requester.get());
    members.push_back(session->server.get());
    sessions_.push_back(std::move(session));
  }
  joinAll(members);
  pause(kSettleSeconds);
  Reading before = read();
  // These are two nodes per pair. Measuring them here lets the idle-session step start from
  // already registered nodes.
  steps_.push_back({"registered idle node (session nodes)", 2 * options_.pairs, beforeNodes, before});
  openSessions();
  pause(kSettleSeconds);
  Reading idle = read();
  steps_.push_back({"established idle session", options_.pairs, before, idle});
  fillSessions();
  // Filling 64 MiB per side through the center gets twice the usual settling time.
  pause(2 * kSettleSeconds);
  steps_.push_back({"session with full buffers both ways", options_.pairs, idle, read()});
}

void Ceilings::openSessions() {
  double gap = 1.0 / options_.joinsPerSecond;
  for (std::size_t i = 0; i < sessions_.size(); ++i) {
    Session* session = sessions_[i].get();
    // Session ids start at 1. Requests are staggered like joins.
    reactor_.after(static_cast<double>(i) * gap, [session, i] {
      session->requester->send(nodepackets::sessionRequest(session->requester->name(), static_cast<std::uint32_t>(i + 1),
                                                           session->server->name(), u"measure"));
    });
  }
  bench::Deadline deadline(static_cast<double>(sessions_.size()) * gap + kJoinSlackSeconds);
  for (;;) {
    std::size_t established = 0;
    for (const auto& session : sessions_) established += session->established;
    if (established == sessions_.size()) return;
    if (deadline.expired()) {
      // Records a failed check but still goes on to measure the sessions that did open.
      checks_.fail("sessions not established", std::to_string(established) + " of " + std::to_string(sessions_.size()));
      return;
    }
    pause(0.1);
  }
}

// Routes each packet to the session that owns the member. Packets of the plain nodes_ match no
// session and are dropped. SERVICE_CHANGED broadcasts are ignored for every member.
void Ceilings::onPacket(Member& member, const PacketBytes& packet) {
  std::uint32_t command = nodepackets::command(packet);
  if (command == packet::SERVICE_CHANGED) return;
  for (const auto& session : sessions_) {
    bool requester = session->requester.get() == &member;
    if (!requester && session->server.get() != &member) continue;
    // The writer is made before the Link because the Link takes it as its listener. Manual reading
    // keeps the pipe from ever draining what the other side sends, so buffers fill both ways.
    auto connectPipe = [&](std::unique_ptr<StalledWriter>& writer, std::unique_ptr<Link>& pipe, std::uint32_t port) {
      writer = std::make_unique<StalledWriter>();
      pipe = std::make_unique<Link>(reactor_, *writer);
      writer->link = pipe.get();
      pipe->connect(static_cast<std::uint16_t>(port));
      pipe->setManualReading(true);
    };
    // The requester's SRC_READY gives the port for pipe A and the server's DST_READY the port for
    // pipe B. The server confirms SESSION_CONNECTED with result 1, and a SESSION_RESULT of 1 at
    // the requester marks the session established.
    if (requester && command == packet::SESSION_SRC_READY) {
      session->sessionId = nodepackets::u32(packet, packet::srcReady::kSessionId);
      connectPipe(session->writerA, session->pipeA, nodepackets::u32(packet, packet::srcReady::kPortOrResult));
    } else if (!requester && command == packet::SESSION_DST_READY) {
      connectPipe(session->writerB, session->pipeB, nodepackets::u32(packet, packet::dstReady::kDstLport));
    } else if (!requester && command == packet::SESSION_CONNECTED) {
      member.send(nodepackets::sessionReply(packet::SESSION_CONNECTED_REPLY, nodepackets::u32(packet, 0), 1));
    } else if (requester && command == packet::SESSION_RESULT) {
      session->established = nodepackets::u32(packet, packet::srcReady::kPortOrResult) == 1;
    }
    return;
  }
}

void Ceilings::fillSessions() {
  // Each writer starts once; from then on the kernel's write notifications keep it going.
  for (auto& session : sessions_) {
    for (StalledWriter* writer : {session->writerA.get(), session->writerB.get()}) {
      // The writer is null when its READY packet never arrived.
      if (!writer) continue;
      writer->armed = true;
      writer->onWritable();
    }
  }
}

void Ceilings::report() const {
  std::printf("\nceilings: what the center holds per item: its resident memory, its descriptors, and the bytes\n"
              "waiting in the kernel's queues of its TCP sockets (kernel memory, outside VmRSS)\n\n");
  bench::TextTable table({"item", "count", "VmRSS KiB each", "descriptors each", "kernel queues KiB each",
                          "per GiB (VmRSS)", "per 1000 descriptors", "center CPU % meanwhile"});
  for (const Step& step : steps_) {
    // This is the growth per item. For example, 40960 KiB over 1000 nodes shows 41.0 KiB each, and
    // 1048576 / 40.96 gives 25600 items per GiB. The CPU column is the center's CPU seconds over
    // wall seconds, times 100.
    double rss = static_cast<double>(step.after.rssKb - step.before.rssKb) / step.count;
    double fds = static_cast<double>(step.after.descriptors - step.before.descriptors) / step.count;
    double tcp = static_cast<double>(step.after.queuedKb - step.before.queuedKb) / step.count;
    table.addRow({step.what, std::to_string(step.count), bench::fixed(rss, 1), bench::fixed(fds, 2),
                  bench::fixed(tcp, 1), rss > 0 ? bench::fixed(kKib * kKib / rss, 0) : "-",
                  fds > 0 ? bench::fixed(1000 / fds, 0) : "-",
                  bench::fixed(100 * (step.after.cpuSeconds - step.before.cpuSeconds) / (step.after.at - step.before.at), 0)});
  }
  table.print(stdout);
  checks_.printFailures(stdout);
}

}  // namespace soak
