/*
 * One relay session: startListen stores the session's values, opens an A-side listening socket for
 * the source node and a B-side one for the destination, records both ports and allocates the two
 * relay streams' buffers. Each side's one connection is accepted into its stream, checked against
 * peerPolicy if one is set, given TCP_NODELAY, and that side's listening socket is then closed.
 * Accept, close and error events go on to the listener under the session id.
 */
#include "relay/AcceptPair.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include "core/Singletons.h"
#include "platform/SocketErrors.h"
#include "platform/Trace.h"
#include "relay/PortRange.h"

namespace {
// notifyOnAccept compares the kind it receives against these to tell which side fired.
const std::u16string kSideA = u"A-SIDE";
const std::u16string kSideB = u"B-SIDE";
}  // namespace

CAcceptPair::CAcceptPair() = default;

CAcceptPair::~CAcceptPair() {
  // Only a pair that is still listening shuts its sockets down here.
  if (state == kListening) shutdownAll();
}

void CAcceptPair::startListen(int newSessionId, int newReqId, const std::u16string& newSrcNodeName,
                              const std::u16string& newDstNodeName, const std::u16string& newDstServiceName) {
  sessionId = newSessionId;
  reqId = newReqId;
  srcNodeName = newSrcNodeName;
  dstNodeName = newDstNodeName;
  dstServiceName = newDstServiceName;

  // A is side index 0 and B is side index 1; their local ports land in srcLport and dstLport.
  listenSide(listenA, 0, u"A-SIDE", srcLport, "A-Side");
  listenSide(listenB, 1, u"B-SIDE", dstLport, "B-Side");

  streamA.kind = kSideA;
  streamB.kind = kSideB;
  // bufferSizeKB is read here, so it must be set before startListen; the default 128 gives 131072
  // bytes per stream.
  streamA.allocateBuffers(bufferSizeKB * 1024);
  streamB.allocateBuffers(bufferSizeKB * 1024);
  streamB.index = 1;
  state = kListening;
  streamA.index = 0;
  streamA.parent = this;
  streamB.parent = this;
}

void CAcceptPair::listenSide(CTcpSockStream& side, int sideIndex, const char16_t* sideKind, int& port,
                             const char* label) {
  side.parent = this;
  side.index = sideIndex;
  side.kind = sideKind;
  getPortRange()->createSocket(&side);
  std::string address;
  unsigned localPort = 0;
  // The port is read back only from an open socket; otherwise it keeps its earlier value.
  if (side.IsOpen() && side.GetSockName(address, localPort)) port = static_cast<int>(localPort);
  // Backlog of 5 pending connections.
  if (!side.Listen(5)) {
    trace("CAcceptPair::startListen() Listen Error(%s) error=%d", label, WSAGetLastError());
  }
}

void CAcceptPair::shutdownAll() {
  for (CTcpSockStream* stream : {&listenA, &listenB, &streamA, &streamB}) {
    // Sockets that are not open are skipped; the pair ends up idle either way.
    if (!stream->IsOpen()) continue;
    stream->ShutDown(CAsyncSocket::both);
    stream->Close();
  }
  state = kIdle;
}

void CAcceptPair::closeAll() {
  if (state == kListening) {
    shutdownAll();
    return;
  }
  // Outside listening, all four sockets are closed without a shutdown first.
  for (CTcpSockStream* stream : {&listenA, &listenB, &streamA, &streamB}) stream->Close();
}

bool CAcceptPair::acceptSide(CTcpSockStream& listening, CTcpSockStream& stream, const std::u16string& nodeName) {
  if (!listening.Accept(stream)) return false;
  // The peer address is asked for only when a policy is set.
  if (peerPolicy) {
    std::string address;
    unsigned port = 0;
    stream.GetPeerName(address, port);
    if (!peerPolicy->mayConnect(nodeName, address)) {
      // Only the node the side was announced to may take it; anyone else is turned away.
      trace("CAcceptPair::notifyOnAccept() refused peer=%s, port=%d, node=%s\n", address.c_str(),
            static_cast<int>(port), toUtf8(nodeName).c_str());
      stream.Close();
      return false;
    }
  }
  // Relayed bytes leave as soon as they arrive; the session's own protocol decides their pacing.
  int noDelay = 1;
  stream.SetSockOpt(TCP_NODELAY, &noDelay, sizeof noDelay, IPPROTO_TCP);
  // Once its one connection is taken, the listening socket is closed, so no second connection can
  // reach that port.
  listening.ShutDown(CAsyncSocket::both);
  listening.Close();
  return true;
}

void CAcceptPair::notifyOnAccept(int index, std::u16string kind) {
  trace("CAcceptPair::notifyOnAccept() index=%d, kind=%s\n", index, toUtf8(kind).c_str());
  if (kind == kSideA) {
    // acceptedA is set only when the accept succeeds.
    if (acceptSide(listenA, streamA, srcNodeName)) acceptedA = 1;
  }
  if (kind == kSideB) {
    if (acceptSide(listenB, streamB, dstNodeName)) acceptedB = 1;
  }
  // The listener hears of the accept event even when acceptSide refused or failed it.
  if (listener) listener->notifyOnAccept(sessionId, kind);
}

void CAcceptPair::notifyOnConnect(int index, std::u16string kind) {
  trace("CAcceptPair::notifyOnConnect() index=%d, kind=%s\n", index, toUtf8(kind).c_str());
}

void CAcceptPair::notifyOnClose(int index, std::u16string kind) {
  trace("CAcceptPair::notifyOnClose() index=%d, kind=%s\n", index, toUtf8(kind).c_str());
  // Nothing may follow this call, since the owner may delete the pair inside it.
  if (listener) listener->notifyOnClose(sessionId, kind);  // last action
}

void CAcceptPair::notifyOnError(int index, std::u16string kind, int error) {
  trace("CAcceptPair::notifyOnError() index=%d, kind=%s, error=%d\n", index, toUtf8(kind).c_str(), error);
  if (listener) listener->notifyOnError(sessionId, kind, error);  // last action
}
