// Addresses of local (Unix domain) sockets, for the instance's command socket and the compositors' own.
#pragma once

#include <sys/un.h>

#include <optional>
#include <string>

namespace corvane {

// The address of the socket at `path` (in the file system's encoding), or none when the path does not fit in
// a socket address.
std::optional<sockaddr_un> local_socket_address(const std::string& path);

}  // namespace corvane
