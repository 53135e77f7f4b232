#pragma once
// The five process-wide objects. Each accessor creates its object on first use; start-up creates them
// in order and shutdown destroys them in order.

class CMsgLogManager;
class CClientNodeManager;
class CServiceDirectory;
class CSessionManager;
class CPortRange;

CMsgLogManager* getMsgLogManager();
CClientNodeManager* getClientNodeManager();
CServiceDirectory* getServiceDirectory();
CSessionManager* getSessionManager();
CPortRange* getPortRange();

/// Start-up's creation step: the five objects in their order, each only if it is missing.
void createSingletons();
/// Shutdown's teardown: node manager (writes LISTENPORT, closes every node), service directory,
/// session manager (closes every session), message log, then the port range after writing its keys.
/// Nothing is created again on the way.
void destroySingletons();
