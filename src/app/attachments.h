#pragma once
// Attachments of NAS notes: `attach` uploads files to a note in one multipart
// Note set; `attachment` downloads one file, as a photo preview (kept in the
// encrypted offline cache) or into Downloads.
//
// The pieces below are the parts of those two commands that need no network.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nas/dsm.h"
#include "nas/http_client.h"
#include "nas/session.h"

namespace qh {

// Time limits of the two transfers: large files on slow links.
inline constexpr std::chrono::seconds kUploadTimeout{900};
inline constexpr std::chrono::seconds kDownloadTimeout{300};

// Largest reply shown as a preview; anything bigger has to be saved.
inline constexpr std::size_t kMaxPreviewBytes = 40u * 1024 * 1024;

inline constexpr const char* kNotPreviewable = "Too large or not an image: use Save instead";

// One attachment as the NAS sent it: its content type (visible_content_type) and bytes.
struct DownloadedFile {
    std::string content_type;
    std::string body;
};

// Fetches one attachment of a note through `connection` (Note download, raw),
// reading at most `max_body` bytes of it. Throws the transport error
// (ReplyTooLarge past `max_body`), the NAS's refusal ("DSM error {code}"), or
// CommandError "Unexpected reply while downloading" for a success reply in place of a file.
DownloadedFile download_file(const Connection& connection, const std::string& object_id, const std::string& file_id,
                             const std::optional<std::string>& token, bool thumb, std::size_t max_body);

// Saves one attachment of a note into Downloads (or Downloads/{folder}) as it
// arrives, named after `name` as storage/downloads.h names files, and answers
// the new file's path. Throws as download_file does, or the Downloads saver's
// error text; nothing of the file is left behind when it fails.
std::filesystem::path save_file(const Connection& connection, const std::string& object_id, const std::string& file_id,
                                const std::optional<std::string>& token, std::string_view name,
                                const std::optional<std::string>& folder);

// The upload descriptor of one file: action, format, name, ref (only when
// given), rotate, in that key order.
nlohmann::json upload_descriptor(const std::string& name, const std::optional<std::string>& ref);

// A file's name as uploaded: quotes, backslashes and control characters become "_".
std::string upload_file_name(std::string_view name);

// Why `text` is not standard Base64, for the person; empty when it is.
std::string base64_problem(std::string_view text);

// Opens the file a handle of the picker or a drop stands for (see
// app/chosen_files.h), as the stream of its part; throws the text shown.
using OpenChosen = std::function<PartStream(const std::string& handle)>;

// The multipart parts of an upload, in the order the NAS reads them. `files`
// is the command's list: each file carries its bytes as `data` (Base64) or,
// without `data`, a `handle` that `open_chosen` turns into a stream from disk.
// Every file is decoded or opened here, so a bad one fails the whole upload
// (std::runtime_error "Missing file data", the decoder's text, or what
// `open_chosen` throws) before anything is sent.
std::vector<FormPart> upload_form(const std::string& object_id, const std::string& ver,
                                  const std::optional<std::string>& token, const nlohmann::json& files,
                                  const OpenChosen& open_chosen = nullptr);

// A chosen file as a part's stream, read from disk as the upload goes out.
// Throws CommandError "Could not read {name}: {reason}" when it cannot be opened.
PartStream chosen_file_stream(const std::filesystem::path& path, const std::string& name);

// Hands the chosen file under `handle` to `use` as a stream from the disk. The
// handle is used up when `use` returns, and kept for another try when it throws.
// Throws CommandError kChosenFileGone for an unknown or used handle.
void use_chosen_file(const std::string& handle, const std::function<void(const PartStream&)>& use);

// The note record an upload answers with: element 0 of `data` when that is a
// list, or of `data.data` when the NAS wrapped the list in an object.
// Throws std::runtime_error for any other shape.
nlohmann::json upload_result(const nlohmann::json& data);

// Note download parameters after api/version/method, as JSON texts.
Params download_params(const std::string& object_id, const std::string& file_id,
                       const std::optional<std::string>& token, bool thumb);

// "att:{objectId}:{fileId}:thumb" (":full" for a full-size file).
std::string preview_cache_name(const std::string& object_id, const std::string& file_id, bool thumb);

// A cache entry (content type, a zero byte, the bytes) as a data address;
// nothing when the entry has no zero byte.
std::optional<std::string> data_url_from_cache_entry(std::string_view entry);

std::string data_url(std::string_view content_type, std::string_view bytes);

// The reply's content type as used here: empty when the header held anything
// but visible ASCII text.
std::string visible_content_type(std::string_view header);

// Whether a reply of this type may be a Note Station envelope instead of a file.
bool may_be_envelope(std::string_view content_type);

// Whether a reply of this type and size can be shown as a preview.
bool previewable(std::string_view content_type, std::size_t size);

}  // namespace qh
