#pragma once
// How a relay stream reports to its session. The session may destroy the stream inside
// notifyOnClose and notifyOnError, so a stream makes each of them its last action.
#include <string>

class CTcpSockStreamParent {
 public:
  virtual ~CTcpSockStreamParent() = default;
  virtual void notifyOnAccept(int index, std::u16string kind) = 0;
  virtual void notifyOnConnect(int index, std::u16string kind) = 0;
  virtual void notifyOnClose(int index, std::u16string kind) = 0;
  virtual void notifyOnError(int index, std::u16string kind, int error) = 0;
};
