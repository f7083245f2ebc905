/*
 * Works out the process's age and resident memory from Linux's /proc files, scaled by the tick
 * rate and page size that sysconf reports; other platforms get no value.
 */
#include "app/ui/process_age.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#if defined(__linux__)
#include <ctime>
#include <unistd.h>
#endif

namespace kelvoro::ui {

std::optional<double> process_age_ms() {
#if defined(__linux__)
    // Field 22 of /proc/self/stat is the start time in clock ticks after boot; the command name
    // (field 2) is in parentheses and may hold blanks, so fields are counted after its ')'.
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The last ')' is taken because the command name may itself contain one.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    unsigned long long start_ticks = 0;
    // The first field after the name is number 3, so counting starts there.
    for (int index = 3; index <= 22 && fields >> field; ++index) {
        if (index == 22) {
            try {
                start_ticks = std::stoull(field);
            } catch (...) {
                return std::nullopt;
            }
        }
    }
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    // CLOCK_BOOTTIME counts from boot, as the start ticks do, so the two can be subtracted.
    timespec now{};
    if (ticks_per_second <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return std::nullopt;
    const double now_ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
    // At 100 ticks per second, 12345 ticks are 123450 ms.
    const double start_ms = static_cast<double>(start_ticks) * 1000.0 / static_cast<double>(ticks_per_second);
    // Never negative, even if the start comes out later than now.
    return now_ms >= start_ms ? now_ms - start_ms : 0.0;
#else
    return std::nullopt;
#endif
}

std::optional<double> resident_memory_mib() {
#if defined(__linux__)
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    unsigned long long resident = 0;
    // The second number is the resident size, in pages.
    if (!(statm >> pages >> resident))
        return std::nullopt;
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (page_size <= 0)
        return std::nullopt;
    // 25600 pages of 4096 bytes are 100 MiB.
    return static_cast<double>(resident) * static_cast<double>(page_size) / (1024.0 * 1024.0);
#else
    return std::nullopt;
#endif
}

} // namespace kelvoro::ui
