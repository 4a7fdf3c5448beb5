/*
 * Fills a buffer from getrandom, looping because one call may return fewer bytes than were asked
 * for.
 */
#include "platform/random.h"

#include <cerrno>
#include <stdexcept>

#include <sys/random.h>

namespace qh::platform {

std::vector<std::uint8_t> random_bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::size_t filled = 0;
    while (filled < count) {
        ssize_t got = getrandom(bytes.data() + filled, count - filled, 0);
        if (got < 0) {
            // An interrupted call is retried, and any other error throws.
            if (errno == EINTR) continue;
            throw std::runtime_error("unexpected situation");
        }
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

}  // namespace qh::platform
