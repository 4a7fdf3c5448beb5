#pragma once
// The operating system's credential store (the Secret Service on Linux):
// one text per (service, account name).

#include <optional>
#include <stdexcept>
#include <string>

namespace qh::platform {

enum class SecretFailure {
    Platform,   // "Platform secure storage failure: {system text}"
    NoAccess,   // "Couldn't access platform secure storage: {system text}"
    NotFound,   // "No matching entry found in secure storage"
    NotUtf8,    // "Data is not UTF-8 encoded"
    BadName,    // a name the store refuses, quoted in the text
    Ambiguous,  // several entries answer to one name, quoted in the text
};

// what() is the store's description, worded for the person.
struct SecretStoreError : std::runtime_error {
    SecretFailure failure;
    SecretStoreError(SecretFailure f, const std::string& text) : std::runtime_error(text), failure(f) {}
};

// The stored text; throws SecretStoreError (NotFound when there is no entry).
std::string secret_read(const std::string& service, const std::string& account);
// Creates or replaces the entry; throws SecretStoreError.
void secret_write(const std::string& service, const std::string& account, const std::string& text);
// Removes the entry (every copy, when several answer to the name); throws
// SecretStoreError (NotFound when there was none).
void secret_delete(const std::string& service, const std::string& account);

}  // namespace qh::platform
