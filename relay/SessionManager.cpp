/*
 * Keeps the table of relay sessions and carries each through its life. createSession numbers a new
 * CAcceptPair, starts its two listening sides and tells the source and destination nodes their
 * ports. handleConnectedReply links the two streams and starts the relay once a node of the
 * session answers with result 1. closeSession, notifyOnClose, notifyOnError and
 * closeSessionsOfNode take sessions out through removeSession, which closes the sockets at once
 * and hands the object to the event loop to free later. Changes are followed by a notification of
 * the UI listeners.
 */
#include "relay/SessionManager.h"

#include <algorithm>

#include "control/ClientNodeManager.h"
#include "core/ProgramDirectory.h"
#include "core/Singletons.h"
#include "platform/EventLoop.h"
#include "platform/Profile.h"
#include "platform/Trace.h"

std::uint32_t CSessionManager::lastSessionId = 0;

CSessionManager::CSessionManager() {
  // A missing RELAYPEERCHECK key reads as 1, so only an explicit 0 turns the peer address check
  // off.
  peerCheck = GetPrivateProfileIntW("SYSTEM", "RELAYPEERCHECK", 1, settingsFilePath()) != 0;
}

CSessionManager::~CSessionManager() {
  // At shutdown the sessions are freed directly by clear below, not through removeSession's
  // deferred delete; each is shut down and set to kIdle first.
  for (auto& session : sessions_) {
    session->shutdownAll();
    session->state = CAcceptPair::kIdle;
  }
  sessions_.clear();
  uiListeners_.clear();
}

void CSessionManager::removeUIListener(CSessionUIListener* listener) {
  auto it = std::find(uiListeners_.begin(), uiListeners_.end(), listener);
  if (it != uiListeners_.end()) uiListeners_.erase(it);
}

// The counter is static, so it is shared by every manager. After 0xFFFFFFFF the sum wraps to 0,
// which is skipped: the next id is 1.
std::uint32_t CSessionManager::nextSessionId() {
  std::uint32_t id = lastSessionId + 1;
  if (id == 0) id = 1;
  lastSessionId = id;
  return id;
}

CSessionManager::SessionList::iterator CSessionManager::sessionAt(std::uint32_t sessionId) {
  return std::find_if(sessions_.begin(), sessions_.end(), [sessionId](const auto& session) {
    // The pair stores its id as an int; casting it back gives the same 32-bit value, so ids above
    // INT_MAX still match.
    return static_cast<std::uint32_t>(session->sessionId) == sessionId;
  });
}

CAcceptPair* CSessionManager::findSession(std::uint32_t sessionId) {
  auto it = sessionAt(sessionId);
  return it == sessions_.end() ? nullptr : it->get();
}

void CSessionManager::notifyUIListeners() {
  // A copy, so a listener that adds or removes listeners inside notifySessionChanged cannot
  // invalidate this loop.
  std::vector<CSessionUIListener*> listeners = uiListeners_;
  for (CSessionUIListener* listener : listeners) listener->notifySessionChanged();
}

void CSessionManager::removeSession(SessionList::iterator at) {
  // Ownership is moved out before the erase, so erasing only drops an empty pointer. Without a
  // current loop the session is destroyed when this function returns.
  std::unique_ptr<CAcceptPair> session = std::move(*at);
  sessions_.erase(at);
  session->closeAll();
  if (CEventLoop* loop = CEventLoop::current()) loop->deferDelete(std::move(session));
}

void CSessionManager::createSession(const std::u16string& srcNodeName, std::uint32_t reqId,
                                    const std::u16string& dstNodeName, const std::u16string& dstServiceName) {
  auto session = std::make_unique<CAcceptPair>();
  session->listener = this;
  // With peerCheck off, peerPolicy is left unset.
  if (peerCheck) session->peerPolicy = this;
  std::uint32_t sessionId = nextSessionId();
  // The ports sent below are read from the session after startListen.
  session->startListen(static_cast<int>(sessionId), static_cast<int>(reqId), srcNodeName, dstNodeName,
                       dstServiceName);
  CClientNodeManager* nodes = getClientNodeManager();
  // The source's message carries its reqId, so the source can match the ready message to its own
  // request.
  nodes->sendSessionSrcReady(srcNodeName, static_cast<std::uint32_t>(session->srcLport), sessionId, reqId,
                             dstNodeName, dstServiceName);
  nodes->sendSessionDstReady(dstNodeName, dstServiceName, static_cast<std::uint32_t>(session->dstLport), sessionId,
                             srcNodeName);
  // The session enters the table only after both ready messages have gone out.
  sessions_.push_back(std::move(session));
  notifyUIListeners();
}

void CSessionManager::notifyOnAccept(int sessionId, std::u16string kind) {
  trace("CSessionManager::notifyOnAccept() sessionID=%d, kind=%s\n", sessionId, toUtf8(kind).c_str());
  CAcceptPair* session = findSession(static_cast<std::uint32_t>(sessionId));
  if (!session) return;
  // Either side may accept first; only the accept that completes the pair sends SESSION_CONNECTED
  // to the destination.
  if (session->acceptedA == 1 && session->acceptedB == 1) {
    getClientNodeManager()->sendSessionConnected(session->dstNodeName, static_cast<std::uint32_t>(sessionId));
  }
  notifyUIListeners();
}

void CSessionManager::handleConnectedReply(std::uint32_t sessionId, std::uint32_t result,
                                           const std::u16string& senderNodeName) {
  // Any result other than 1 counts as a refusal; closeSession applies the same sender check.
  if (result != 1) return closeSession(sessionId, senderNodeName);
  CAcceptPair* session = findSession(sessionId);
  // A reply from a node outside the session links nothing, though the listeners are still
  // notified.
  if (session && (senderNodeName == session->srcNodeName || senderNodeName == session->dstNodeName)) {
    getClientNodeManager()->sendSessionResult(session->srcNodeName, session->dstNodeName, session->dstServiceName,
                                              static_cast<std::uint32_t>(session->reqId), sessionId, 1);
    // Both links and both states must be in place before either startRelaying: a read forwards
    // bytes only when pairSocket is set, and the peer writes them out at once only when its state
    // is kRelaying.
    session->streamB.pairSocket = &session->streamA;
    session->streamA.state = CTcpSockStream::kRelaying;
    session->streamB.state = CTcpSockStream::kRelaying;
    session->state = CAcceptPair::kRelaying;
    session->streamA.pairSocket = &session->streamB;
    // Bytes that waited in the sockets while the session was set up flow now.
    session->streamA.startRelaying();
    session->streamB.startRelaying();
  }
  notifyUIListeners();
}

void CSessionManager::closeSession(std::uint32_t sessionId, const std::u16string& senderNodeName) {
  auto it = sessionAt(sessionId);
  if (it == sessions_.end()) return;
  CAcceptPair& session = **it;
  // A node that is neither end of the session cannot close it; such a request is ignored silently.
  if (senderNodeName != session.srcNodeName && senderNodeName != session.dstNodeName) return;
  getClientNodeManager()->sendSessionResult(session.srcNodeName, session.dstNodeName, session.dstServiceName,
                                            static_cast<std::uint32_t>(session.reqId), sessionId, 0);
  session.shutdownAll();
  removeSession(it);
  notifyUIListeners();
}

void CSessionManager::notifyOnClose(int sessionId, std::u16string kind) {
  trace("CSessionManager::notifyOnClose() sessionID=%d, kind=%s\n", sessionId, toUtf8(kind).c_str());
  // Unlike closeSession, there is no sender check and no result message.
  auto it = sessionAt(static_cast<std::uint32_t>(sessionId));
  if (it == sessions_.end()) return;
  // Inside an event of one of the pair's own streams: closed now, freed after the handler returns.
  removeSession(it);
  notifyUIListeners();
}

void CSessionManager::notifyOnError(int sessionId, std::u16string kind, int error) {
  trace("CSessionManager::notifyOnError() sessionID=%d, kind=%s, error=%d\n", sessionId, toUtf8(kind).c_str(),
        error);
  CAcceptPair* session = findSession(static_cast<std::uint32_t>(sessionId));
  // Only a session that is not yet relaying answers the pending request with result 0;
  // notifyOnClose then removes it, as the last action.
  if (session && session->state != CAcceptPair::kRelaying) {
    getClientNodeManager()->sendSessionResult(session->srcNodeName, session->dstNodeName, session->dstServiceName,
                                              static_cast<std::uint32_t>(session->reqId),
                                              static_cast<std::uint32_t>(sessionId), 0);
  }
  notifyOnClose(sessionId, kind);
}

void CSessionManager::closeSessionsOfNode(const std::u16string& nodeName) {
  bool removed = false;
  // Walking from the end keeps the unvisited lower indexes valid after an erase: with sessions 0,
  // 1 and 2, removing 2 and then 1 leaves 0 where it was.
  for (size_t i = sessions_.size(); i-- > 0;) {
    CAcceptPair& session = *sessions_[i];
    // A session counts as running only once both connections are in: one linked early by a reply
    // that came before them carries nothing, and would otherwise hold its ports for good.
    bool running = session.state == CAcceptPair::kRelaying && session.acceptedA == 1 && session.acceptedB == 1;
    if (running) continue;
    if (session.srcNodeName != nodeName && session.dstNodeName != nodeName) continue;
    session.shutdownAll();
    removeSession(sessions_.begin() + static_cast<std::ptrdiff_t>(i));
    removed = true;
  }
  if (removed) notifyUIListeners();
}

bool CSessionManager::mayConnect(const std::u16string& nodeName, const std::string& peerAddress) {
  NodeEntry* row = getClientNodeManager()->findNodeByName(nodeName);
  // The node must be known and connected, and its address in UTF-8 must equal the peer address
  // string exactly.
  return row && row->isConnected() && toUtf8(row->ipAddress) == peerAddress;
}
