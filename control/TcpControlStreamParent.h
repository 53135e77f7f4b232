#pragma once
// How a control stream reports to its owner. The owner may destroy the stream inside any of these
// calls, so a stream makes each of them its last action.

class CTcpControlStreamParent {
 public:
  virtual ~CTcpControlStreamParent() = default;
  virtual void notifyOnAccept(int id) = 0;
  virtual void notifyOnConnect(int id) = 0;
  virtual void notifyOnClose(int id) = 0;
  virtual void notifyOnError(int id, int errorCode) = 0;
};
