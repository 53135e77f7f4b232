#pragma once
// Asynchronous TCP socket with the platform's event rules, on the event loop's thread:
// - a read notification (OnReceive) is re-enabled by each Receive call (or ResumeReceive); an owner
//   that cannot take bytes now simply does not call Receive and is told again once it does;
// - a write notification (OnSend) comes once after the connection is made, then only after a send
//   was refused with would-block and the socket can take data again;
// - an accept notification (OnAccept) is re-enabled by Accept;
// - a close notification (OnClose) comes once: after the peer's orderly close only when every byte
//   sent before it has been read (a Receive that meets the end of the stream reports would-block and
//   OnClose(0) follows), and at once with the error number when the connection fails.
// Every handler may destroy the socket; the socket touches nothing of itself after a handler that did.
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstdint>
#include <string>

#include "platform/EventLoop.h"

class CAsyncSocket : private CIoHandler {
 public:
  static constexpr int SOCKET_ERROR = -1;
  enum { receives = 0, sends = 1, both = 2 };

  CAsyncSocket();
  ~CAsyncSocket() override;
  CAsyncSocket(const CAsyncSocket&) = delete;
  CAsyncSocket& operator=(const CAsyncSocket&) = delete;

  /// Creates a non-blocking TCP socket bound to address (null: any) and port (0: the system picks).
  /// The address is reusable at once after an earlier socket on it closed, as on the platform.
  bool Create(unsigned port = 0, const char* address = nullptr);
  bool Listen(int backlog = 5);
  /// Accepts one waiting connection into connected, which then reports its own events.
  bool Accept(CAsyncSocket& connected);
  /// Starts connecting; completion arrives as OnConnect. Returns false with would-block meanwhile.
  bool Connect(const char* address, unsigned port);

  int Receive(void* buffer, int length);
  int Receive(iovec* parts, int count);
  int Send(const void* buffer, int length);
  int Send(const iovec* parts, int count);
  bool ShutDown(int how = both);
  void Close();

  /// Re-enables the read notification without reading.
  void ResumeReceive();

  bool GetPeerName(std::string& address, unsigned& port) const;
  bool GetSockName(std::string& address, unsigned& port) const;
  bool SetSockOpt(int option, const void* value, int length, int level = SOL_SOCKET);

  bool IsOpen() const { return fd_ >= 0; }
  int handle() const { return fd_; }

 protected:
  virtual void OnReceive(int /*nErrorCode*/) {}
  virtual void OnSend(int /*nErrorCode*/) {}
  virtual void OnOutOfBandData(int /*nErrorCode*/) {}
  virtual void OnAccept(int /*nErrorCode*/) {}
  virtual void OnConnect(int /*nErrorCode*/) {}
  virtual void OnClose(int /*nErrorCode*/) {}

 private:
  enum class Role { none, created, listening, connecting, connected };

  void handleIoEvents(std::uint32_t events) override;
  void handleListening(std::uint32_t events);
  void handleConnecting(std::uint32_t events);
  void handleConnected(std::uint32_t events);
  void reportClose(int error, bool hangUp);
  void attachConnected(int fd);
  void watchSelf();
  std::uint32_t desiredMask() const;
  void ensureArmed();
  void updateMask();
  void pauseAccepting();
  int takeSocketError() const;
  static bool alive(RegistrationId registration);

  int fd_ = -1;
  Role role_ = Role::none;
  RegistrationId registration_ = 0;
  std::uint32_t mask_ = 0;
  bool readArmed_ = false;
  bool writeArmed_ = false;
  bool acceptArmed_ = false;
  bool oobArmed_ = false;
  bool endOfStream_ = false;
  bool closeReported_ = false;
  bool hangUpParked_ = false;
  TimerId acceptRetry_ = 0;
};
