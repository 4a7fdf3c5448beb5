#pragma once
// The app lock PIN: the credential-store entry ("Quillhaven", "app-lock") holds it
// exactly as typed, and the lock is on exactly while that entry exists.

#include <optional>
#include <string>

namespace qh {

struct Session;

// True unless the store says there is no PIN: an unreadable store keeps the lock on.
bool lock_enabled();

// True only when a PIN is stored and equals `pin` byte for byte.
bool lock_check(const std::string& pin);

// Sets, changes or (with no `pin`) removes the PIN. Throws std::runtime_error with
// the sentence for the person.
void lock_set(const std::optional<std::string>& current, const std::optional<std::string>& pin);

// A PIN of 4 to 12 ASCII digits.
bool is_valid_pin(const std::string& pin);

// The forgotten-PIN reset: drops the NAS session, forgets every listed account's
// saved sign-in, deletes accounts.json and the offline copies, then the PIN.
// Keeps the "This device" notes, the cache key and older "Ferndal" entries.
// Stops at the first step that fails, with its text.
void lock_reset(Session& session);

}  // namespace qh
