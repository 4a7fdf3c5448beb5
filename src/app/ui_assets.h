#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qh {

// One interface file as the build stored it: Brotli-compressed.
struct EmbeddedFile {
    const char* path;  // "/index.html"
    std::size_t size;  // size once decompressed
    std::size_t packed_size;
    const char* packed;
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

struct UiDocument {
    std::string content_type;
    std::string body;
};

// The interface document at `path` ("/index.html"), decompressed, or nothing
// for a path the build did not embed.
std::optional<UiDocument> find_ui_document(std::string_view path);

// Content type for a file name, by its extension.
std::string content_type_for(std::string_view path);

}  // namespace qh
