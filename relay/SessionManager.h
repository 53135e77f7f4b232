#pragma once
// Owner of every relay session: creates and numbers them on SESSION_REQUEST, announces their ports,
// links the relay when the serving node confirms, and ends them on negative replies, socket events,
// the loss of a node and at shutdown.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "relay/AcceptPair.h"

class CSessionUIListener {
 public:
  virtual ~CSessionUIListener() = default;
  virtual void notifySessionChanged() {}
};

class CSessionManager : public CAcceptPairListener, public CRelayPeerPolicy {
 public:
  using SessionList = std::vector<std::unique_ptr<CAcceptPair>>;

  CSessionManager();
  ~CSessionManager() override;

  void addUIListener(CSessionUIListener* listener) { uiListeners_.push_back(listener); }
  void removeUIListener(CSessionUIListener* listener);

  void createSession(const std::u16string& srcNodeName, std::uint32_t reqId, const std::u16string& dstNodeName,
                     const std::u16string& dstServiceName);
  void handleConnectedReply(std::uint32_t sessionId, std::uint32_t result, const std::u16string& senderNodeName);
  void closeSession(std::uint32_t sessionId, const std::u16string& senderNodeName);
  /// Ends the node's sessions that are not relaying yet; relaying ones survive.
  void closeSessionsOfNode(const std::u16string& nodeName);

  // CAcceptPairListener
  void notifyOnAccept(int sessionId, std::u16string kind) override;
  void notifyOnClose(int sessionId, std::u16string kind) override;
  void notifyOnError(int sessionId, std::u16string kind, int error) override;

  // CRelayPeerPolicy: a side accepts only its own node's address (setting RELAYPEERCHECK).
  bool mayConnect(const std::u16string& nodeName, const std::string& peerAddress) override;

  const SessionList& sessions() const { return sessions_; }
  CAcceptPair* findSession(std::uint32_t sessionId);

  /// The number the last session took; the next takes one more, skipping 0.
  static std::uint32_t lastSessionId;
  bool peerCheck = true;

 private:
  std::uint32_t nextSessionId();
  /// The first session with that number, or the end of the table.
  SessionList::iterator sessionAt(std::uint32_t sessionId);
  /// Takes the session out of the table, closes its sockets now and frees it after the handler.
  void removeSession(SessionList::iterator at);
  void notifyUIListeners();

  std::vector<CSessionUIListener*> uiListeners_;
  SessionList sessions_;
};
