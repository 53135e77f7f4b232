#pragma once
// Chooses the local port of every session listening socket: in turn from minPort to maxPort when the
// range is enabled (one counter shared by both sides and all sessions), else any free port.
class CAsyncSocket;

class CPortRange {
 public:
  /// Reads MINPORT, MAXPORT and PORTRENGEENABLE, each with the current value as default.
  void load();
  /// Writes MINPORT, MAXPORT and PORTRENGEENABLE, in that order, beside the program.
  void save() const;
  /// Creates stream's socket on the next port; with an enabled range tries each port of it at most once.
  /// The stream stays without a socket when no port could be had.
  void createSocket(CAsyncSocket* stream);

  int enabled = 0;
  int minPort = 40000;
  int maxPort = 40030;
  int nextPort = 40000;
};
