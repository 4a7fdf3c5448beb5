// Drives the "This device" store for timing from bench/run-local.sh:
//   local_bench load STORE          local_load as the command answers it (read, parse, answer text)
//   local_bench export STORE OUT    the exporter: archive, pages and attachment copies into OUT
// Prints a short summary so the work cannot be skipped.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "local/export.h"
#include "local/store.h"

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::strcmp(argv[1], "load") == 0) {
            const nlohmann::json loaded = qh::load_store(argv[2]);
            const std::string answer = loaded.dump();
            std::printf("%zu notes, %zu bytes of answer\n", loaded["notes"].size(), answer.size());
            return 0;
        }
        if (argc == 4 && std::strcmp(argv[1], "export") == 0) {
            std::printf("%zu notes exported\n", qh::export_store(argv[2], argv[3]));
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: local_bench load STORE | local_bench export STORE OUT\n");
    return 2;
}
