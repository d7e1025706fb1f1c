#pragma once
// Cutting a library's network link from outside the library: a database driver blocked reading
// from a server that has gone silent returns at once when its socket is shut down. The sockets
// a driver opened are told apart by listing this process's sockets before and after it
// connected. Linux lists them from /proc/self/fd; where the system gives no such list (Windows)
// the list is empty and only the driver's own time-outs bound a call.
#include <vector>

namespace dravo::platform {

// The descriptors of the sockets this process has open now, in ascending order.
std::vector<int> OpenSockets();

// Ends all traffic on the socket without closing its descriptor (which stays the driver's to
// close): a call blocked on it fails at once. Does nothing for a descriptor that is no socket.
// Safe to call from any thread.
void ShutDownSocket(int socket);

}  // namespace dravo::platform
