#include "platform/socket_cut.h"

namespace dravo::platform {

// Windows gives no list of a process's sockets that tells a driver's apart; the drivers' own
// query time-outs bound a call there.
std::vector<int> OpenSockets() { return {}; }

void ShutDownSocket(int) {}

}  // namespace dravo::platform
