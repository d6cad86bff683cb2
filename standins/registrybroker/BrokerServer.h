#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <string>

namespace BrokerStandIn {

// The life of the local server that COM starts with "-Embedding": it registers the broker's class object for any
// number of clients, serves them from COM's threads, and leaves when its last object has been released, or when it
// has had no object and no call for the idle time of its settings, so that no server outlives the test that started
// it. A client that asks for the class object while the server is leaving may get a proxy to a server that is gone.
// The trace of the stand-in "RegistryBroker" shows "ServerStart" (with the process id) and "ServerExit" (with the
// reason) as instance 0.
class BrokerServer {
 public:
  // Runs the server on the calling thread. 0 when it served and left; 2 without "-Embedding" or "/Embedding" in
  // the command line; otherwise the failing HRESULT of setting up COM.
  static int run(const std::wstring& commandLine);
};

}  // namespace BrokerStandIn
