/*
 * Serves the interface files built into the program: a lookup by exact path finds the stored
 * entry, Brotli-decompresses it into a buffer of its recorded size, and pairs the result with a
 * content type chosen from the path's extension.
 */
#include "app/ui_assets.h"

#include <brotli/decode.h>

namespace qh {

std::string content_type_for(std::string_view path) {
    struct Type {
        std::string_view extension;
        const char* type;
    };
    static constexpr Type kTypes[] = {
        {".html", "text/html; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"}, {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
    };
    // Matches by suffix, and the first table entry that fits wins; a path with no listed extension
    // is sent as plain bytes.
    for (const Type& t : kTypes)
        if (path.size() >= t.extension.size() && path.substr(path.size() - t.extension.size()) == t.extension)
            return t.type;
    return "application/octet-stream";
}

std::optional<UiDocument> find_ui_document(std::string_view path) {
    for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) {
        const EmbeddedFile& file = kEmbeddedFiles[i];
        if (path != file.path) continue;
        std::string body(file.size, '\0');
        std::size_t size = body.size();
        // A decode failure, or a decompressed length other than the recorded size, gives nothing
        // rather than a partial document.
        if (BrotliDecoderDecompress(file.packed_size, reinterpret_cast<const std::uint8_t*>(file.packed), &size,
                                    reinterpret_cast<std::uint8_t*>(body.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
            size != file.size)
            return std::nullopt;
        return UiDocument{content_type_for(path), std::move(body)};
    }
    return std::nullopt;
}

}  // namespace qh
