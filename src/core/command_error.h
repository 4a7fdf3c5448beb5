#pragma once
// The error a command answers with, and the JSON type commands speak: both
// reach below the command table, into the stores and readers the commands use.

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace qh {

using Json = nlohmann::json;

// A command throws this to answer with a sentence for the person.
struct CommandError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace qh
