#pragma once
// Start-up marks: with QH_START_MARKS=1 in the environment the program notes
// when each step of its start happened (the window, the page, the commands the
// interface calls, the offline copy read and decrypted) and, once the
// interface reports its own marks, prints the whole start as one breakdown on
// standard error. Without the variable every call here does nothing.
#include <string>

#include <nlohmann/json.hpp>

namespace qh {

// Reads the environment; called first thing in main (and by tools that want marks).
void start_marks_begin();
bool start_marks_on();
// Notes a step, now; thread-safe. Marks after the breakdown was printed are dropped.
void start_mark(std::string name);
// Milliseconds since the epoch, the time base of every mark.
double start_mark_clock();
// Prints the breakdown: the native marks with the interface's `marks` (a list of
// {name, at}) and `calls` (a list of {cmd, sent, received, answered, back}),
// all in milliseconds since the epoch.
void print_start_marks(const nlohmann::json& report);

}  // namespace qh
