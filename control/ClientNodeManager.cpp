/*
 * Accepts node connections on one listening socket and keeps a table of rows, each owning one
 * control stream with its own id. The constructor reads the listen port from the settings file and
 * starts a 20 ms thread timer; each tick flushes every stream's send queue, and after more than
 * 100 ticks a ping is queued to each connected row. Stream events come back through the notify
 * callbacks: an accept adds a row, and a close or error drops it along with its node's services
 * and sessions. Streams are never destroyed together with their row but are passed to
 * releaseStream, which hands them to the event loop for deferred deletion.
 */
#include "control/ClientNodeManager.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include "control/Packet.h"
#include "control/ServiceDirectory.h"
#include "core/ProgramDirectory.h"
#include "core/Singletons.h"
#include "platform/MessageWindow.h"
#include "platform/Profile.h"
#include "platform/SocketErrors.h"
#include "platform/Trace.h"
#include "relay/SessionManager.h"

namespace {
// Ticks since the last ping, process-wide like the timer that counts them.
int tickCount = 0;
}  // namespace

CClientNodeManager::CClientNodeManager()
    : settingsPath_(settingsFilePath()), dispatchBuffer_(packet::kMaxPacketSize) {
  // Reset because the counter is a file-level static, so each new manager starts its ping interval
  // from zero.
  tickCount = 0;
  // The stored value is narrowed to 16 bits, so a setting of 65536 would become port 0.
  listenPort = static_cast<std::uint16_t>(GetPrivateProfileIntW("SYSTEM", "LISTENPORT", 55000, settingsPath_));
  timerId_ = SetThreadTimer(kTimerPeriodMs, [] { getClientNodeManager()->onTimer(); });
}

CClientNodeManager::~CClientNodeManager() {
  // The timer goes first so that no tick can run onTimer against rows being torn down below.
  KillThreadTimer(timerId_);
  saveListenPort();
  closeAllStreams();
  nodes.clear();
}

bool CClientNodeManager::startListening() {
  lastListenError_ = 0;
  bool listening = listenSocket_.Create(listenPort);
  if (listening) {
    int one = 1;
    listening = listenSocket_.SetSockOpt(SO_REUSEADDR, &one, sizeof one);
  }
  if (listening) {
    listenSocket_.parent = this;
    // Id 0 marks the listening socket: the close and error callbacks ignore id 0, and accepted
    // streams are numbered from 1.
    listenSocket_.id = 0;
    listening = listenSocket_.Listen(5);
  }
  if (!listening) {
    // Closed at once so that the next attempt starts from a fresh socket.
    lastListenError_ = WSAGetLastError();
    listenSocket_.Close();
    return false;
  }
  status = kOnline;
  // Ids restart at 1 for each listening run; the table is empty whenever the manager is offline,
  // so no live row keeps an old id.
  nextStreamId_ = 1;
  if (uiListener_) uiListener_->notifyListenStatus();
  return true;
}

std::uint16_t CClientNodeManager::boundPort() const {
  std::string address;
  unsigned port = 0;
  if (status != kOnline || !listenSocket_.GetSockName(address, port)) return 0;
  return static_cast<std::uint16_t>(port);
}

void CClientNodeManager::closeAllStreams() {
  // Does nothing when already offline, so the destructor can call it after stopListening without
  // closing twice.
  if (status != kOnline) return;
  status = kOffline;
  listenSocket_.ShutDown(CAsyncSocket::both);
  listenSocket_.Close();
  for (NodeEntry& row : nodes) releaseStream(std::move(row.stream));
  nodes.clear();
}

void CClientNodeManager::stopListening() {
  if (status != kOnline) return;
  closeAllStreams();
  if (uiListener_) {
    uiListener_->notifyListenStatus();
    uiListener_->notifyNodeList();
  }
  // Only stopListening clears the directory; the destructor's closeAllStreams leaves it as it is.
  getServiceDirectory()->clearServices();
}

void CClientNodeManager::saveListenPort() {
  WritePrivateProfileStringW("SYSTEM", "LISTENPORT", std::to_string(listenPort), settingsPath_);
}

NodeEntry* CClientNodeManager::findNodeByStreamId(int streamId) {
  for (NodeEntry& row : nodes) {
    if (row.stream && row.stream->id == streamId) return &row;
  }
  return nullptr;
}

NodeEntry* CClientNodeManager::findNodeByName(const std::u16string& nodeName) {
  // Rejected before the walk because every unregistered row holds the empty name and would match.
  if (nodeName.empty()) return nullptr;
  for (NodeEntry& row : nodes) {
    if (row.nodeName == nodeName) return &row;
  }
  return nullptr;
}

void CClientNodeManager::notifyOnAccept(int id) {
  if (id != 0) {
    trace("notifyOnAccept() Error not ListenPort id=%d", id);
    return;
  }
  if (status != kOnline) {
    trace("notifyOnAccept() Error Status Error id=%d", id);
    return;
  }
  auto stream = std::make_unique<CTcpControlStream>();
  if (IsWindow(notifyWindow_)) stream->notifyWindow = notifyWindow_;
  if (!listenSocket_.Accept(*stream)) {
    // A failed accept still goes through releaseStream, so the unused stream is freed like every
    // other.
    releaseStream(std::move(stream));
    return;
  }
  std::string address;
  unsigned port = 0;
  if (!stream->GetPeerName(address, port)) {
    // A node whose peer name cannot be read is still accepted, with an empty address and port 0.
    address.clear();
    port = 0;
  }
  trace("●●ACCEPT PeerAddress=%s, port=%d\n", address.c_str(), static_cast<int>(port));
  // Whole packets are written at once; waiting for the peer's delayed acknowledgement would hold
  // every small packet back by up to 40 ms.
  int noDelay = 1;
  stream->SetSockOpt(TCP_NODELAY, &noDelay, sizeof noDelay, IPPROTO_TCP);
  stream->parent = this;
  // The first accepted stream gets 1, the next 2; ids are never reused within one listening run.
  stream->id = nextStreamId_++;
  stream->state = CTcpControlStream::kConnected;

  NodeEntry row;
  row.ipAddress = fromUtf8(address);
  row.port = static_cast<int>(port);
  row.stream = std::move(stream);
  nodes.push_back(std::move(row));
  if (uiListener_) uiListener_->notifyNodeList();
}

void CClientNodeManager::notifyOnConnect(int) {}

void CClientNodeManager::notifyOnClose(int id) {
  if (id == 0) return;
  dropNode(id);
}

void CClientNodeManager::notifyOnError(int id, int errorCode) {
  trace("Accept SocketError id=%d, error=%d\n", id, errorCode);
  if (id == 0) return;
  dropNode(id);
}

void CClientNodeManager::dropNode(int streamId) {
  auto it = nodes.begin();
  while (it != nodes.end() && !(it->stream && it->stream->id == streamId)) ++it;
  if (it == nodes.end()) return;
  // Copied before erase destroys the row, since the name is still needed to clear the node's
  // services and sessions.
  std::u16string nodeName = it->nodeName;
  // The stream is inside its own event: it is closed now and freed after the handler returns.
  releaseStream(std::move(it->stream));
  nodes.erase(it);
  getServiceDirectory()->removeNodeServices(nodeName);
  getSessionManager()->closeSessionsOfNode(nodeName);
  if (uiListener_) uiListener_->notifyNodeList();
}

void CClientNodeManager::releaseStream(std::unique_ptr<CTcpControlStream> stream) {
  if (!stream) return;
  stream->release();
  // Without a current event loop the stream is destroyed when this function returns, after
  // release() has run.
  if (CEventLoop* loop = CEventLoop::current()) {
    loop->deferDelete(std::move(stream));
  }
}

void CClientNodeManager::onTimer() {
  // A send failure drops its row inside this walk; the size is read again on every step.
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].stream) nodes[i].stream->sendNext();
  }
  // With a period of 20 ms the count passes 100 on the 101st tick, so pings go out about every
  // 2.02 seconds.
  if (++tickCount > kPingTicks) {
    tickCount = 0;
    sendPingPacket();
  }
}

void CClientNodeManager::sendPingPacket() {
  PacketBytes ping = packet::makePacket(packet::PING, 0);
  for (NodeEntry& row : nodes) {
    // Registration is not required here, so connected nodes that have not registered are pinged
    // too.
    if (!row.isConnected()) continue;
    // The enqueue result is ignored: a full queue simply misses this ping.
    row.stream->sendQueue.enqEntry(ping.data(), static_cast<std::uint32_t>(ping.size()));
    trace("CClientNodeManager::sendPingPacket() node=%s\n", toUtf8(row.nodeName).c_str());
  }
}
