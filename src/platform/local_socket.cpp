/*
 * Turns a socket path into a Unix address, refusing one that leaves no room for the closing zero
 * byte.
 */
#include "platform/local_socket.h"

#include <sys/socket.h>

#include <cstring>

namespace corvane {

std::optional<sockaddr_un> local_socket_address(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

}  // namespace corvane
