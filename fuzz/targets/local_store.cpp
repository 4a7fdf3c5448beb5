// The "This device" store as local_load reads it: the input up to its first NUL
// is meta.json, the rest one note file.
#include <filesystem>
#include <stdexcept>

#include "fuzz_input.h"
#include "local/store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fs = std::filesystem;
    auto [meta, note] = qh::fuzz::split(qh::fuzz::bytes(data, size));
    const fs::path store = qh::fuzz::scratch_folder() / "store";
    std::error_code ec;
    fs::remove_all(store, ec);
    fs::create_directories(store / "notes");
    qh::fuzz::write_file(store / "meta.json", meta);
    qh::fuzz::write_file(store / "notes" / "n1.json", note);
    try {
        nlohmann::json loaded = qh::load_store(store);
        if (!loaded.is_object() || !loaded["notes"].is_array() || !loaded["broken"].is_array())
            qh::fuzz::fail("the store's answer lost its shape");
        if (loaded["notes"].size() + loaded["broken"].size() != 1) qh::fuzz::fail("the note file was lost");
        loaded.dump();  // goes back to the interface as text
    } catch (const std::runtime_error&) {
    }
    return 0;
}
