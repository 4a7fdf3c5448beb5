// accounts.json as stored, loaded, and written back: what loads must save and
// load again as the same value.
#include <cstdlib>
#include <stdexcept>

#include "fuzz_input.h"
#include "secrets/accounts.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("XDG_DATA_HOME", qh::fuzz::scratch_folder().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qh::fuzz::write_file(qh::accounts_path(), qh::fuzz::bytes(data, size));
    nlohmann::json loaded = qh::accounts_load();
    qh::account_names(loaded);
    try {
        qh::accounts_save(loaded);
    } catch (const std::runtime_error&) {
        qh::fuzz::fail("a loaded account list could not be saved");
    }
    if (qh::accounts_load() != loaded) qh::fuzz::fail("a saved account list loaded differently");
    return 0;
}
