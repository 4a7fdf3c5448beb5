#pragma once
// The names of every entry this program keeps in the credential store.

namespace qh::keychain {

// Every entry the program writes.
inline constexpr const char* kService = "Quillhaven";
// Saved sign-ins of earlier versions: read by sign-in, never written or deleted.
inline constexpr const char* kLegacyService = "Ferndal";

// Account names under kService besides the account keys of saved sign-ins.
inline constexpr const char* kCacheKey = "cache-key";
inline constexpr const char* kAppLock = "app-lock";

}  // namespace qh::keychain
