#pragma once
// The app lock PIN. The credential-store entry ("Quillhaven", "app-lock") holds
// a slow salted hash of the PIN with the count of wrong PINs since the last
// right one and the time until which no PIN is checked; the lock is on exactly
// while that entry exists. An entry of an older version holds the PIN itself
// and is converted at the next right PIN.

#include <cstdint>
#include <optional>
#include <string>

namespace qh {

struct Session;

// True unless the store says there is no PIN: an unreadable store keeps the lock on.
bool lock_enabled();

// True only when a PIN is stored and `pin` is that PIN. A wrong PIN is counted;
// from the fifth on, no PIN is checked for 30 seconds, doubling with each further
// one up to 960 seconds. During such a wait it throws std::runtime_error
// "Too many tries. Wait {n} seconds." without checking; a wrong PIN whose count
// cannot be written throws too. Every other failure answers false. `now` is the
// wall-clock time in seconds.
bool lock_check(const std::string& pin, std::int64_t now);
bool lock_check(const std::string& pin);

// Sets, changes or (with no `pin`) removes the PIN. A wrong `current` PIN is
// counted and waited for as lock_check does. Throws std::runtime_error with the
// sentence for the person.
void lock_set(const std::optional<std::string>& current, const std::optional<std::string>& pin);

// A PIN of 4 to 12 ASCII digits.
bool is_valid_pin(const std::string& pin);

// The wait after `fails` wrong PINs in a row, in seconds: none before the fifth.
std::int64_t lock_wait_seconds(int fails);

// The forgotten-PIN reset: drops the NAS session, forgets every listed account's
// saved sign-in, deletes accounts.json and the offline copies, then the PIN.
// Keeps the "This device" notes, the cache key and older "Ferndal" entries.
// Stops at the first step that fails, with its text.
void lock_reset(Session& session);

// Whether the window ignores the clicks and keys it would pass on to the
// interface: from start-up while a PIN is set (asked of the store once), until
// the right PIN; again after lock_engage. Safe from any thread.
bool input_locked();

// The interface showed the lock: input is ignored again while a PIN is set.
void lock_engage();

}  // namespace qh
