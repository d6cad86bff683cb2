// The registry broker's local server, started by COM.

#include "standins/registrybroker/BrokerServer.h"
#include "support/zephrane/WindowsHeaders.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
  return BrokerStandIn::BrokerServer::run(commandLine != nullptr ? commandLine : L"");
}
