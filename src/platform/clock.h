#pragma once
// Wall-clock times shared between processes, for the start-up marks.

namespace qh::platform {

// Now, in milliseconds since the epoch (the clock every process of the program shares).
double epoch_ms();

// When this process began, in milliseconds since the epoch, as the kernel
// counts it (in clock ticks, so 10 ms steps); 0 when the system cannot say.
double process_start_epoch_ms();

}  // namespace qh::platform
