// Connections opened ahead of the transfers that will need them. A run that
// downloads while it lists knows its server before it knows its first file:
// opening the transfers' TCP connections meanwhile saves each of them the
// handshake's round trip, which over a distance is a tenth of a second or
// more. Only TCP is opened ahead; TLS is negotiated by the transfer itself.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <string>

namespace quennet {

// A warm connection no transfer has taken by then is closed.
constexpr auto kWarmConnectionLife = std::chrono::seconds(10);

// Opens `count` connections to the host and port of `url` (an absolute
// http or https address) on a thread of its own, to the first address the
// name resolves to. Does nothing for other addresses, or where a proxy is
// set (transfers then connect to the proxy).
void WarmConnections(const std::string& url, int count);

// Takes a warm connection to exactly `address`: one that is connected (one
// still connecting is waited for, a little) and that the server has not
// closed meanwhile. -1 when there is none. The caller owns the socket.
int TakeWarmConnection(const sockaddr* address, socklen_t length);

}  // namespace quennet
