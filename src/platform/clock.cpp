/*
 * Reads the wall clock, and reads the process's start time from the kernel's /proc counters.
 */
#include "platform/clock.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace qh::platform {

double epoch_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

double process_start_epoch_ms() {
    // Field 22 of /proc/self/stat: clock ticks after boot; /proc/stat's btime: boot, in seconds.
    std::ifstream self("/proc/self/stat");
    std::string text{std::istreambuf_iterator<char>(self), std::istreambuf_iterator<char>()};
    // The command name in parentheses may hold spaces or ")", so fields are counted after the last
    // ")" and the space after it, starting at field 3.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    std::ifstream boot_stat("/proc/stat");
    std::string line;
    long long boot = 0;
    while (std::getline(boot_stat, line))
        if (line.rfind("btime ", 0) == 0) boot = std::stoll(line.substr(6));
    const long ticks = sysconf(_SC_CLK_TCK);
    if (!boot || ticks <= 0 || field.empty()) return 0;
    // With boot at 1000 s, field 22 at 250 ticks and 100 ticks a second: 1,000,000 + 2,500 =
    // 1,002,500 ms.
    return boot * 1000.0 + std::stod(field) * 1000.0 / static_cast<double>(ticks);
}

}  // namespace qh::platform
