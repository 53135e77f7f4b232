#pragma once
// Owner of everything about node connections: the node listening socket, one control stream per
// connected node, the node table, the 20 ms timer that sends queued packets and pings every node, the
// command pump and the packet senders of the protocol.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/TcpControlStream.h"
#include "platform/EventLoop.h"
#include "platform/Types.h"
#include "platform/ZeroedBuffer.h"

/// One row of the node table: one accepted node connection.
struct NodeEntry {
  std::u16string nodeName;  ///< empty until the node registers
  std::u16string ipAddress;
  int port = 0;
  int kind = 0;
  std::unique_ptr<CTcpControlStream> stream;  ///< never null in a row of the table

  bool isConnected() const { return stream && stream->state == CTcpControlStream::kConnected; }
  bool isRegistered() const { return !nodeName.empty(); }
};

/// Tells the user interface about the node table and the listening state.
class CClientNodeUIListener {
 public:
  virtual ~CClientNodeUIListener() = default;
  virtual void notifyListenStatus() {}
  virtual void notifyNodeList() {}
};

class CClientNodeManager : public CTcpControlStreamParent {
 public:
  static constexpr int kOffline = 0;
  static constexpr int kOnline = 1;
  static constexpr int kTimerPeriodMs = 20;
  static constexpr int kPingTicks = 100;  ///< a ping goes out when the tick count passes this

  CClientNodeManager();
  ~CClientNodeManager() override;

  /// Starts listening for nodes on listenPort. Call only while offline. Returns whether it worked;
  /// on failure lastListenError() holds the platform error number.
  bool startListening();
  void stopListening();
  void saveListenPort();
  std::string getSettingsPath() const { return settingsPath_; }
  void setNotifyWindow(HWND window) { notifyWindow_ = window; }
  void setUIListener(CClientNodeUIListener* listener) { uiListener_ = listener; }
  int lastListenError() const { return lastListenError_; }
  /// The port the listening socket is bound to (0 while offline).
  std::uint16_t boundPort() const;

  NodeEntry* findNodeByStreamId(int streamId);
  NodeEntry* findNodeByName(const std::u16string& nodeName);

  // CTcpControlStreamParent
  void notifyOnAccept(int id) override;
  void notifyOnConnect(int id) override;
  void notifyOnClose(int id) override;
  void notifyOnError(int id, int errorCode) override;

  /// One tick of the 20 ms timer.
  void onTimer();
  void sendPingPacket();
  void closeAllStreams();

  // The command pump (WM_STREAM_PACKET) and the packets it answers with.
  void dispatchPackets(int streamId);
  void sendRegisterReply(NodeEntry& row, std::uint32_t result);
  void sendServiceList(NodeEntry& row);
  void broadcastChangeService();

  // Session packets, addressed to the first row registered under the name in the first argument.
  void sendSessionSrcReady(const std::u16string& srcNodeName, std::uint32_t srcLport, std::uint32_t sessionId,
                           std::uint32_t reqId, const std::u16string& dstNodeName,
                           const std::u16string& dstServiceName);
  void sendSessionDstReady(const std::u16string& dstNodeName, const std::u16string& dstServiceName,
                           std::uint32_t dstLport, std::uint32_t sessionId, const std::u16string& srcNodeName);
  void sendSessionConnected(const std::u16string& dstNodeName, std::uint32_t sessionId);
  void sendSessionResult(const std::u16string& srcNodeName, const std::u16string& dstNodeName,
                         const std::u16string& dstServiceName, std::uint32_t reqId, std::uint32_t sessionId,
                         std::uint32_t result);

  int status = kOffline;
  std::uint16_t listenPort = 55000;
  std::vector<NodeEntry> nodes;

 private:
  void dropNode(int streamId);
  void releaseStream(std::unique_ptr<CTcpControlStream> stream);
  void handlePacket(int streamId, const std::uint8_t* bytes, std::uint32_t length);
  void registerNode(NodeEntry& row, const std::uint8_t* bytes, std::uint32_t length);
  void requestSession(NodeEntry& row, const std::uint8_t* bytes, std::uint32_t length);
  void queueTo(NodeEntry* row, const std::uint8_t* bytes, std::uint32_t length);
  void queueToName(const std::u16string& nodeName, const std::vector<std::uint8_t>& bytes);

  std::string settingsPath_;
  HWND notifyWindow_ = 0;
  CTcpControlStream listenSocket_;
  CClientNodeUIListener* uiListener_ = nullptr;
  int nextStreamId_ = 1;
  TimerId timerId_ = 0;
  int lastListenError_ = 0;
  CZeroedBuffer dispatchBuffer_;
};
