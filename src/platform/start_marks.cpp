/*
 * Records named start-up timestamps when QH_START_MARKS is set to anything but "0", and prints
 * them once. start_marks_begin must run first to switch recording on. start_mark then appends
 * under the mutex until print_start_marks runs. That call merges in page marks and bridge-call
 * timings from a JSON report, sorts everything by time and writes a table to stderr. No marks are
 * recorded after printing.
 */
#include "platform/start_marks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace qh {

namespace {

struct Mark {
    double at;
    std::string name;
};

std::mutex marks_mutex;
bool marks_on = false;
bool printed = false;
std::vector<Mark> marks;

double number(const nlohmann::json& value, const char* key) {
    auto it = value.find(key);
    return it != value.end() && it->is_number() ? it->get<double>() : 0.0;
}

std::string text(const nlohmann::json& value, const char* key) {
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void start_marks_begin() {
    const char* flag = std::getenv("QH_START_MARKS");
    std::lock_guard lock(marks_mutex);
    marks_on = flag && *flag && std::string(flag) != "0";
    if (!marks_on) return;
    // A process start time of zero is taken as unknown and left out.
    if (double began = platform::process_start_epoch_ms()) marks.push_back({began, "process start"});
    marks.push_back({platform::epoch_ms(), "main entered"});
}

bool start_marks_on() {
    std::lock_guard lock(marks_mutex);
    return marks_on;
}

double start_mark_clock() { return platform::epoch_ms(); }

void start_mark(std::string name) {
    std::lock_guard lock(marks_mutex);
    if (!marks_on || printed) return;
    marks.push_back({platform::epoch_ms(), std::move(name)});
}

void print_start_marks(const nlohmann::json& report) {
    std::vector<Mark> all;
    {
        std::lock_guard lock(marks_mutex);
        if (!marks_on || printed) return;
        // Setting printed under the lock lets only the first call print. The copy lets the
        // formatting below run without holding the lock.
        printed = true;
        all = marks;
    }
    for (const auto& m : report.value("marks", nlohmann::json::array()))
        if (m.is_object()) all.push_back({number(m, "at"), "page: " + text(m, "name")});
    // A stable sort keeps recording order for equal times. A page mark without "at" counts as 0,
    // so it sorts first and becomes the zero point.
    std::stable_sort(all.begin(), all.end(), [](const Mark& a, const Mark& b) { return a.at < b.at; });
    if (all.empty()) return;
    // For marks at 1000, 1012.5 and 1020, the "at" column reads 0.0, 12.5 and 20.0, and "+step"
    // reads 0.0, 12.5 and 7.5.
    const double zero = all.front().at;
    std::string out = "Start-up marks, ms after " + all.front().name + ":\n     at   +step  what\n";
    // snprintf cuts any row longer than 511 characters.
    char line[512];
    double last = zero;
    for (const Mark& m : all) {
        std::snprintf(line, sizeof line, "%7.1f %7.1f  %s\n", m.at - zero, m.at - last, m.name.c_str());
        out += line;
        last = m.at;
    }
    const auto calls = report.value("calls", nlohmann::json::array());
    if (!calls.empty()) {
        out += "Bridge calls at start (ms): sent, answered, in native code, in transit (both ways)\n";
        for (const auto& c : calls) {
            if (!c.is_object()) continue;
            const double sent = number(c, "sent"), received = number(c, "received");
            const double answered = number(c, "answered"), back = number(c, "back");
            // Take sent 100, received 103, answered 110 and back 112: native time is 7 and transit
            // is 3+2=5. Without both inner times, the whole back minus sent counts as transit.
            const bool timed = received > 0 && answered > 0;
            std::snprintf(line, sizeof line, "  %-28s %7.1f %7.1f %7.1f %7.1f\n", text(c, "cmd").c_str(), sent - zero,
                          back - zero, timed ? answered - received : 0.0,
                          timed ? (received - sent) + (back - answered) : back - sent);
            out += line;
        }
    }
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace qh
