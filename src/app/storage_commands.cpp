// Commands of protected storage: the encrypted offline cache and encrypted notes.
#include <filesystem>
#include <system_error>

#include "app/command_table.h"
#include "core/text.h"
#include "storage/body_search.h"
#include "storage/cache.h"
#include "storage/cache_paths.h"
#include "storage/encrypted_note.h"

namespace qh {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoAccount = "No account selected";

Json cache_get(App& app, const Json& args) {
    auto dir = current_selected_cache(app.session);
    if (!dir) return nullptr;
    auto bytes = cache_read_entry(*dir, text_arg(args, "name"));
    if (!bytes || !is_valid_utf8(*bytes)) return nullptr;
    return Json(std::move(*bytes));
}

Json cache_put(App& app, const Json& args) {
    auto dir = current_selected_cache(app.session);
    if (!dir) throw CommandError(kNoAccount);
    cache_write_entry(*dir, text_arg(args, "name"), text_arg(args, "text"));
    return nullptr;
}

Json cache_clear(App& app, const Json&) {
    auto dir = current_selected_cache(app.session);
    if (!dir) throw CommandError(kNoAccount);
    std::error_code ec;
    fs::remove_all(*dir, ec);  // a folder that is not there counts as removed
    if (ec) throw CommandError(ec.message());
    return nullptr;
}

// What the listing reports for the entries directly inside the folder; never an error.
Json cache_size(App& app, const Json&) {
    auto dir = current_selected_cache(app.session);
    if (!dir) return 0;
    std::uintmax_t total = 0;
    std::error_code ec;
    fs::directory_iterator it(*dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code size_ec;
        const std::uintmax_t size = it->file_size(size_ec);
        if (!size_ec) total += size;
    }
    return total;
}

// Renames one account's folder to another account's name; never merges or overwrites.
Json cache_move(App&, const Json& args) {
    const fs::path from = account_cache_dir(text_arg(args, "fromUrl"), text_arg(args, "fromUser"));
    const fs::path to = account_cache_dir(text_arg(args, "toUrl"), text_arg(args, "toUser"));
    if (from == to) return false;
    std::error_code ec;
    if (const auto source = fs::symlink_status(from, ec); ec || !fs::exists(source)) return false;
    if (fs::exists(fs::symlink_status(to, ec))) return false;
    // A rename never merges: a target made meanwhile with anything in it makes it fail.
    fs::rename(from, to, ec);
    if (ec) throw CommandError(ec.message());
    return true;
}

// The notes kept in the copy whose text holds every word; for searching without the NAS.
Json cache_search(App& app, const Json& args) {
    auto dir = current_selected_cache(app.session);
    if (!dir) return Json{{"matches", Json::array()}, {"searched", 0}};
    auto texts = [](const Json& list) {
        std::vector<std::string> out;
        for (const Json& item : list)
            if (item.is_string()) out.push_back(item.get<std::string>());
        return out;
    };
    const BodySearchResult found = search_cached_bodies(*dir, texts(args["ids"]), texts(args["words"]));
    return Json{{"matches", found.matches}, {"searched", found.searched}};
}

Json encrypt(App&, const Json& args) {
    return encrypt_note(text_arg(args, "html"), text_arg(args, "password"));
}

Json decrypt(App&, const Json& args) {
    return decrypt_note(text_arg(args, "content"), text_arg(args, "password"));
}

}  // namespace

void register_storage_commands(CommandTable& table) {
    add_command(table, {"cache_get", {{"name", ArgType::Text}}, Runs::AtOnce, cache_get});
    add_command(table, {"cache_put", {{"name", ArgType::Text}, {"text", ArgType::Text}}, Runs::AtOnce, cache_put});
    add_command(table, {"cache_clear", {}, Runs::AtOnce, cache_clear});
    add_command(table, {"cache_size", {}, Runs::AtOnce, cache_size});
    add_command(table,
                {"cache_move",
                 {{"fromUrl", ArgType::Text}, {"fromUser", ArgType::Text}, {"toUrl", ArgType::Text}, {"toUser", ArgType::Text}},
                 Runs::AtOnce,
                 cache_move});
    // No disk figures are offered; the interface then hides its disk bar.
    add_command(table, {"disk_space", {}, Runs::AtOnce, [](App&, const Json&) { return Json(nullptr); }});
    add_command(table, {"cache_search", {{"ids", ArgType::List}, {"words", ArgType::List}}, Runs::Task, cache_search});
    add_command(table, {"encrypt", {{"html", ArgType::Text}, {"password", ArgType::Text}}, Runs::AtOnce, encrypt});
    add_command(table, {"decrypt", {{"content", ArgType::Text}, {"password", ArgType::Text}}, Runs::AtOnce, decrypt});
}

}  // namespace qh
