// attach and attachment: files of NAS notes, up and down.
#include "app/attachments.h"

#include <limits>
#include <memory>
#include <system_error>
#include <stdexcept>

#include "core/base64.h"
#include "platform/chosen_files.h"
#include "app/command_table.h"
#include "core/text.h"
#include "storage/cache.h"
#include "platform/files.h"
#include "storage/downloads.h"

namespace qh {

namespace {

constexpr const char* kNoteApi = "SYNO.NoteStation.Note";

bool is_base64_symbol(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::string json_text(const std::string& value) { return compact_json(Json(value)); }

// Upload address: the Note API's path from the table, entry.cgi when the table
// has none (every Note Station release serves it there), with _sid as the query.
std::string upload_address(const Connection& connection) {
    std::string path = "entry.cgi";
    const Json& table = connection.api_table;
    if (table.is_object()) {
        auto entry = table.find(kNoteApi);
        if (entry != table.end() && entry->is_object()) {
            auto given = entry->find("path");
            if (given != entry->end() && given->is_string()) path = given->get<std::string>();
        }
    }
    std::string address = connection.api_root + "/" + path;
    if (!connection.sid.empty()) address += "?" + form_urlencode({{"_sid", connection.sid}});
    return address;
}

HttpResponse send(const Connection& connection, HttpRequest request) {
    if (!connection.client)
        throw TransportError("error sending request for url (" + address_shown(request.url) + "): no connection");
    return http_send(*connection.client, std::move(request));
}

// The chosen files an upload took out by their handles. Unless the upload went
// through, they are handed back on the way out, so that the interface can
// repeat it (after signing in again, say) with the same handles.
struct TakenFiles {
    std::vector<std::pair<std::string, ChosenFile>> files;
    bool used = false;

    TakenFiles() = default;
    TakenFiles(const TakenFiles&) = delete;
    TakenFiles& operator=(const TakenFiles&) = delete;
    ~TakenFiles() {
        if (used) return;
        for (auto& [handle, file] : files) give_back_chosen_file(handle, std::move(file));
    }

    PartStream open(const std::string& handle) {
        std::optional<ChosenFile> file = take_chosen_file(handle);
        if (!file) throw CommandError(kChosenFileGone);
        const ChosenFile& kept = files.emplace_back(handle, std::move(*file)).second;
        return chosen_file_stream(kept.path, kept.name);
    }
};

Json run_attach(App& app, const Json& args) {
    std::optional<Connection> connection = current_connection(app.session);
    if (!connection) throw CommandError("Not signed in");

    TakenFiles taken;
    HttpRequest request;
    request.post = true;
    request.multipart = true;
    request.form = upload_form(text_arg(args, "objectId"), text_arg(args, "ver"), text_or_null_arg(args, "token"),
                               args.at("files"), [&taken](const std::string& handle) { return taken.open(handle); });
    request.url = upload_address(*connection);
    request.headers = dsm_headers(*connection);
    request.timeout = kUploadTimeout;

    std::string address = address_shown(request.url);
    HttpResponse response = send(*connection, std::move(request));
    Json result = upload_result(judge_envelope(parse_reply_json(response.body, address)));
    taken.used = true;
    return result;
}

// The whole of a chosen file as Base64, for the demo, whose notes live in the
// page; the handle is used up once it was read.
Json run_chosen_file_data(App&, const Json& args) {
    std::string bytes;
    use_chosen_file(text_arg(args, "handle"), [&](const PartStream& stream) {
        bytes.assign(static_cast<std::size_t>(stream.size), '\0');
        for (std::size_t at = 0; at < bytes.size();) at += stream.read(at, bytes.data() + at, bytes.size() - at);
    });
    return base64_encode(bytes);
}

Json run_attachment(App& app, const Json& args) {
    std::optional<Connection> connection = current_connection(app.session);
    if (!connection) throw CommandError("Not signed in");

    const std::string& object_id = text_arg(args, "objectId");
    const std::string& file_id = text_arg(args, "fileId");
    const bool save = flag_arg(args, "save");
    const bool thumb = flag_arg(args, "thumb");
    const std::optional<std::string> token = text_or_null_arg(args, "token");
    // Previews of encrypted notes stay off the disk, and are never taken from it.
    const bool cached_preview = thumb && !save && !token;
    const std::string cache_name = preview_cache_name(object_id, file_id, thumb);

    if (cached_preview) {
        if (auto entry = cache_read_entry(connection->cache_dir, cache_name))
            if (auto url = data_url_from_cache_entry(*entry)) return *url;
    }

    // A saved file goes to the disk as it arrives, its size the NAS's to know; a
    // preview is held, and stops at the largest one shown.
    if (save)
        return save_file(*connection, object_id, file_id, token, text_arg(args, "name"), text_or_null_arg(args, "folder"))
            .string();
    DownloadedFile file;
    try {
        file = download_file(*connection, object_id, file_id, token, thumb, kMaxPreviewBytes);
    } catch (const ReplyTooLarge&) {
        throw CommandError(kNotPreviewable);
    }
    const std::string& type = file.content_type;

    if (!previewable(type, file.body.size())) throw CommandError(kNotPreviewable);
    if (cached_preview) {
        std::string entry;
        entry.reserve(type.size() + 1 + file.body.size());
        entry.append(type).push_back('\0');
        entry.append(file.body);
        try {
            cache_write_entry(connection->cache_dir, cache_name, entry);
        } catch (const std::exception&) {
            // The preview still shows; it is fetched again next time.
        }
    }
    return data_url(type, file.body);
}

}  // namespace

namespace {

// Sends Note download; the reply's body goes to `sink` when one is given.
// Answers the address shown in messages and the reply.
std::pair<std::string, HttpResponse> fetch_file(const Connection& connection, const std::string& object_id,
                                                const std::string& file_id, const std::optional<std::string>& token,
                                                bool thumb, std::size_t max_body,
                                                std::function<void(std::string_view)> sink = nullptr) {
    DsmCall call{kNoteApi, 3, "download", download_params(object_id, file_id, token, thumb), false};
    std::string address = api_address(connection, call.api);
    HttpRequest request;
    request.url = address + "?" + form_urlencode(dsm_parameter_list(call, connection.sid));
    request.headers = dsm_headers(connection);
    request.timeout = kDownloadTimeout;
    request.max_body = max_body;
    request.body_sink = std::move(sink);
    return {address, send(connection, std::move(request))};
}

// A reply typed as JSON or text may be Note Station's answer in place of the
// file: a refusal throws its error, a success "Unexpected reply while downloading".
void reject_envelope(std::string_view content_type, std::string_view body, const std::string& address) {
    if (!may_be_envelope(content_type)) return;
    std::optional<Json> reply;
    try {
        reply = parse_reply_json(body, address);
    } catch (const TransportError&) {
        // Not JSON after all: a file that happens to be typed as text.
    }
    if (reply && reply->is_object() && reply->contains("success")) {
        judge_envelope(*reply);
        throw CommandError("Unexpected reply while downloading");
    }
}

}  // namespace

DownloadedFile download_file(const Connection& connection, const std::string& object_id, const std::string& file_id,
                             const std::optional<std::string>& token, bool thumb, std::size_t max_body) {
    auto [address, response] = fetch_file(connection, object_id, file_id, token, thumb, max_body);
    DownloadedFile file{visible_content_type(response.content_type), std::move(response.body)};
    reject_envelope(file.content_type, file.body, address);
    return file;
}

std::filesystem::path save_file(const Connection& connection, const std::string& object_id, const std::string& file_id,
                                const std::optional<std::string>& token, std::string_view name,
                                const std::optional<std::string>& folder) {
    NewDownload out(name, folder);
    auto [address, response] =
        fetch_file(connection, object_id, file_id, token, false, std::numeric_limits<std::size_t>::max(),
                   [&out](std::string_view piece) { out.write(piece); });
    // Note Station's answers are short: a longer reply is the file, whatever its type.
    const std::string type = visible_content_type(response.content_type);
    if (may_be_envelope(type) && out.size() <= kMaxJsonReplyBytes) reject_envelope(type, out.written(), address);
    out.finish();
    return out.path();
}

Json upload_descriptor(const std::string& name, const std::optional<std::string>& ref) {
    // Object members are kept sorted by name: action, format, name, ref, rotate.
    Json descriptor = {{"action", "create"}, {"format", "raw"}, {"name", name}, {"rotate", true}};
    if (ref) descriptor["ref"] = *ref;
    return descriptor;
}

std::string base64_problem(std::string_view text) {
    std::size_t padding_at = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '=') {
            if (padding_at == text.size()) padding_at = i;
            continue;
        }
        if (!is_base64_symbol(c)) return "Invalid base64 symbol " + std::to_string(c) + ", offset " + std::to_string(i) + ".";
        if (padding_at != text.size())
            return "Invalid base64 padding, offset " + std::to_string(padding_at) + ".";
    }
    if (text.size() % 4 != 0) return "Invalid base64 length " + std::to_string(text.size()) + ".";
    if (text.size() - padding_at > 2) return "Invalid base64 padding, offset " + std::to_string(padding_at) + ".";
    if (!base64_decode(text)) return "Invalid base64 last symbol, offset " + std::to_string(padding_at - 1) + ".";
    return {};
}

std::string upload_file_name(std::string_view name) {
    // The name travels twice, in the part's header and in its descriptor, and the NAS
    // matches the two. A quote, a backslash or a control character reads differently
    // from one multipart parser to the next (or ends the header), so they become "_"
    // in both places and every parser reads the same name.
    std::string out(name);
    for (char& c : out) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\' || byte < 0x20 || byte == 0x7F) c = '_';
    }
    return out;
}

std::vector<FormPart> upload_form(const std::string& object_id, const std::string& ver,
                                  const std::optional<std::string>& token, const Json& files,
                                  const OpenChosen& open_chosen) {
    std::vector<FormPart> parts{
        {"api", kNoteApi, std::nullopt},
        {"version", "3", std::nullopt},
        {"method", "set", std::nullopt},
        {"object_id", json_text(object_id), std::nullopt},
        {"ver", json_text(ver), std::nullopt},
        {"check_conflict", "true", std::nullopt},
        {"commit_msg", R"({"device":"desktop"})", std::nullopt},
    };
    if (token) parts.push_back({"token", json_text(*token), std::nullopt});

    Json descriptors = Json::array();
    std::size_t index = 0;
    // Both sides of the choice are references: a temporary on one side would
    // make the whole list, files and all, a copy.
    static const Json kNoFiles = Json::array();
    for (const Json& file : files.is_array() ? files : kNoFiles) {
        auto member = [&](const char* key) -> const Json* {
            if (!file.is_object()) return nullptr;
            auto it = file.find(key);
            return it != file.end() && it->is_string() ? &*it : nullptr;
        };
        const Json* name = member("name");
        const Json* data = member("data");
        const Json* handle = member("handle");
        const Json* ref = member("ref");
        FormPart part{"file" + std::to_string(index++), {}, std::nullopt, std::nullopt};
        if (data) {
            const std::string& text = data->get_ref<const std::string&>();
            std::optional<std::string> bytes = base64_decode(text);
            if (!bytes) throw std::runtime_error(base64_problem(text));
            part.value = std::move(*bytes);
        } else if (handle) {
            if (!open_chosen) throw CommandError(kChosenFileGone);
            part.stream = open_chosen(handle->get_ref<const std::string&>());
        } else {
            throw std::runtime_error("Missing file data");
        }

        std::string file_name = name ? upload_file_name(name->get_ref<const std::string&>()) : "file";
        descriptors.push_back(upload_descriptor(file_name, ref ? std::optional(ref->get<std::string>()) : std::nullopt));
        part.file_name = std::move(file_name);
        parts.push_back(std::move(part));
    }
    parts.push_back({"attachment", compact_json(descriptors), std::nullopt});
    return parts;
}

PartStream chosen_file_stream(const std::filesystem::path& path, const std::string& name) {
    // Kept by the reader, which outlives the record the name came from.
    auto failed = [name](const std::string& reason) { return "Could not read " + name + ": " + reason; };
    std::shared_ptr<platform::File> file;
    std::uint64_t size = 0;
    try {
        file = std::make_shared<platform::File>(platform::open_for_reading(path));
        size = platform::size_of(*file);
    } catch (const std::system_error& e) {
        throw CommandError(failed(e.code().message()));
    }
    return PartStream{size, [file, failed](std::uint64_t offset, char* into, std::size_t count) -> std::size_t {
        std::size_t got = 0;
        try {
            got = platform::read_at(*file, into, count, offset);
        } catch (const std::system_error& e) {
            throw std::runtime_error(failed(e.code().message()));
        }
        if (got == 0 && count > 0) throw std::runtime_error(failed("the file became shorter while it was being sent"));
        return got;
    }};
}

void use_chosen_file(const std::string& handle, const std::function<void(const PartStream&)>& use) {
    TakenFiles taken;
    use(taken.open(handle));
    taken.used = true;
}

Json upload_result(const Json& data) {
    const Json* list = &data;
    if (data.is_object()) {
        auto inner = data.find("data");
        if (inner != data.end()) list = &*inner;
    }
    if (list->is_array() && !list->empty()) return list->front();
    throw std::runtime_error("Unexpected reply to the upload");
}

Params download_params(const std::string& object_id, const std::string& file_id,
                       const std::optional<std::string>& token, bool thumb) {
    Params params{{"object_id", json_text(object_id)}, {"file_id", json_text(file_id)}, {"format", "\"raw\""}};
    if (token) params.emplace_back("token", json_text(*token));
    if (thumb) params.emplace_back("thumb", "true");
    return params;
}

std::string preview_cache_name(const std::string& object_id, const std::string& file_id, bool thumb) {
    return "att:" + object_id + ":" + file_id + (thumb ? ":thumb" : ":full");
}

std::string data_url(std::string_view content_type, std::string_view bytes) {
    std::string url = "data:";
    url.append(content_type).append(";base64,").append(base64_encode(bytes));
    return url;
}

std::optional<std::string> data_url_from_cache_entry(std::string_view entry) {
    std::size_t zero = entry.find('\0');
    if (zero == std::string_view::npos) return std::nullopt;
    return data_url(entry.substr(0, zero), entry.substr(zero + 1));
}

std::string visible_content_type(std::string_view header) {
    for (unsigned char c : header)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return {};
    return std::string(header);
}

bool may_be_envelope(std::string_view content_type) {
    return starts_with_ascii_lower(content_type, "application/json") || starts_with_ascii_lower(content_type, "text/");
}

bool previewable(std::string_view content_type, std::size_t size) {
    return content_type.size() >= 6 && content_type.starts_with("image/") && size <= kMaxPreviewBytes;
}

void register_attachment_commands(CommandTable& table) {
    add_command(table, {"attach",
                        {{"objectId", ArgType::Text},
                         {"ver", ArgType::Text},
                         {"token", ArgType::TextOrNull},
                         {"files", ArgType::List}},
                        Runs::Task,
                        run_attach});
    add_command(table, {"chosen_file_data", {{"handle", ArgType::Text}}, Runs::Task, run_chosen_file_data});
    add_command(table, {"attachment",
                        {{"objectId", ArgType::Text},
                         {"fileId", ArgType::Text},
                         {"name", ArgType::Text},
                         {"save", ArgType::Flag},
                         {"token", ArgType::TextOrNull},
                         {"thumb", ArgType::Flag},
                         {"folder", ArgType::TextOrNull}},
                        Runs::Task,
                        run_attachment});
}

}  // namespace qh
