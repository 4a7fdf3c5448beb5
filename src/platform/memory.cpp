#include "platform/memory.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace qh::platform {

char* release_pages(char* begin, char* end) {
    static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
    const auto last = reinterpret_cast<std::uintptr_t>(end) / page * page;
    if (last <= first) return begin;
    // The buffer stays allocated; only its backing pages go. Anonymous memory
    // comes back zero-filled if it is ever touched again.
    if (madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0) return begin;
    return reinterpret_cast<char*>(last);
}

}  // namespace qh::platform
