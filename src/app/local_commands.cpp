// Commands of the "This device" store and its export.
#include "core/base64.h"
#include "app/command_table.h"
#include "local/export.h"
#include "local/store.h"
#include "app/attachments.h"
#include "storage/downloads.h"

namespace qh {

// Every command registered here runs as Runs::Task, and each one asks store_dir() for the store
// folder again on every call instead of keeping it.
void register_local_commands(CommandTable& table) {
    // Takes no arguments and answers with whatever load_store returns for the store folder,
    // unchanged.
    add_command(table, {"local_load", {}, Runs::Task, [](App&, const Json&) { return load_store(store_dir()); }});

    // The store as local_load gives it, each note without its text, as JSON text
    // (the interface parses it: handed over as text it is not parsed and written
    // again here). local_note reads one note whole.
    add_command(table, {"local_list", {}, Runs::Task, [](App&, const Json&) { return Json(list_store_text(store_dir())); }});

    // The id goes to read_note unchecked, and the answer is exactly what read_note returns.
    add_command(table, {"local_note", {{"id", ArgType::Text}}, Runs::Task,
                        [](App&, const Json& args) { return read_note(store_dir(), text_arg(args, "id")); }});

    // The note's JSON arrives as text and is handed to put_note as text, not parsed here; the
    // answer is null once put_note returns, and anything it throws leaves the lambda uncaught.
    add_command(table, {"local_put_note",
                        {{"id", ArgType::Text}, {"json", ArgType::Text}},
                        Runs::Task, [](App&, const Json& args) {
                            put_note(store_dir(), text_arg(args, "id"), text_arg(args, "json"));
                            return Json(nullptr);
                        }});

    // Like local_put_note, the metadata stays text on its way to put_meta.
    add_command(table, {"local_put_meta", {{"json", ArgType::Text}}, Runs::Task, [](App&, const Json& args) {
                            put_meta(store_dir(), text_arg(args, "json"));
                            return Json(nullptr);
                        }});

    // The answer is null; whatever delete_note does with an unknown id is its own affair.
    add_command(table, {"local_delete_note", {{"id", ArgType::Text}}, Runs::Task, [](App&, const Json& args) {
                            delete_note(store_dir(), text_arg(args, "id"));
                            return Json(nullptr);
                        }});

    // The bytes come as Base64 `data`, or as the `handle` of a file the person
    // chose in the window, copied from the disk a piece at a time; then the
    // answer is the size copied.
    add_command(table, {"local_file_put",
                        {{"noteId", ArgType::Text},
                         {"fileId", ArgType::Text},
                         {"data", ArgType::TextOrNull},
                         {"handle", ArgType::TextOrNull}},
                        Runs::Task, [](App&, const Json& args) {
                            const std::string& note_id = text_arg(args, "noteId");
                            const std::string& file_id = text_arg(args, "fileId");
                            // A handle wins over data: when both are given, data is never looked
                            // at.
                            if (auto handle = text_or_null_arg(args, "handle")) {
                                // size is set only after put_file_from returns inside the
                                // callback, so if use_chosen_file never calls it the answer stays
                                // 0.
                                std::uint64_t size = 0;
                                use_chosen_file(*handle, [&](const PartStream& stream) {
                                    put_file_from(store_dir(), note_id, file_id, stream.size, stream.read);
                                    size = stream.size;
                                });
                                // Only the handle path answers with a byte count; the Base64 path
                                // below answers null.
                                return Json(size);
                            }
                            auto data = text_or_null_arg(args, "data");
                            // With neither a handle nor data the command fails here, before
                            // anything is written.
                            if (!data) throw CommandError("Missing file data");
                            auto bytes = base64_decode(*data);
                            // An empty optional from base64_decode means the text was not valid
                            // Base64; the command fails and put_file is never reached.
                            if (!bytes) throw CommandError("The file data is not valid base64.");
                            put_file(store_dir(), note_id, file_id, *bytes);
                            return Json(nullptr);
                        }});

    add_command(table, {"local_file_get",
                        {{"noteId", ArgType::Text},
                         {"fileId", ArgType::Text},
                         {"name", ArgType::Text},
                         {"save", ArgType::Flag},
                         {"folder", ArgType::TextOrNull}},
                        Runs::Task, [](App&, const Json& args) {
                            // The whole attachment is read into memory before either kind of
                            // answer is made.
                            const std::string bytes =
                                get_file(store_dir(), text_arg(args, "noteId"), text_arg(args, "fileId"));
                            const std::string& name = text_arg(args, "name");
                            // With save set, the answer is the path of the saved copy as text, and
                            // a null folder goes to save_to_downloads as an empty optional;
                            // otherwise the answer is image_data_address of the name and bytes.
                            if (flag_arg(args, "save"))
                                return Json(save_to_downloads(name, bytes, text_or_null_arg(args, "folder")).string());
                            return Json(image_data_address(name, bytes));
                        }});

    add_command(table, {"local_file_delete",
                        {{"noteId", ArgType::Text}, {"fileId", ArgType::Text}},
                        Runs::Task, [](App&, const Json& args) {
                            delete_file(store_dir(), text_arg(args, "noteId"), text_arg(args, "fileId"));
                            return Json(nullptr);
                        }});

    // The answer is the path export_local returns, as text.
    add_command(table, {"local_export", {{"label", ArgType::Text}}, Runs::Task, [](App&, const Json& args) {
                            return Json(export_local(text_arg(args, "label")).string());
                        }});
}

}  // namespace qh
