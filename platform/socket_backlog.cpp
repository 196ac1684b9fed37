/*
 * Each count comes from one ioctl on the socket, SIOCOUTQNSD for bytes not yet sent and FIONREAD
 * for bytes not yet read; a failed call or a negative count gives nothing.
 */
#include "platform/socket_backlog.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace velmor::platform {

std::optional<size_t> UnsentSocketBytes(int socket) {
    int bytes = 0;
    if (::ioctl(socket, SIOCOUTQNSD, &bytes) != 0 || bytes < 0) {
        return std::nullopt;
    }
    return static_cast<size_t>(bytes);
}

std::optional<size_t> UnreadSocketBytes(int socket) {
    int bytes = 0;
    if (::ioctl(socket, FIONREAD, &bytes) != 0 || bytes < 0) {
        return std::nullopt;
    }
    return static_cast<size_t>(bytes);
}

}  // namespace velmor::platform
