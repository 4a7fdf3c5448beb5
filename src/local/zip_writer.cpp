/*
 * Writes a folder tree as an uncompressed ZIP archive. collect walks the store, skipping names
 * that start with a dot, and the entries are sorted by their "/"-joined names. write_store_archive
 * then streams each file's local header and bytes through BufferedOutput while building the
 * central records in memory, and finally appends that central directory and the end record.
 * Offsets are tracked in 64 bits and checked against ZipLimits before they are narrowed into the
 * format's 32-bit fields. The header builders share put_common, so the fields the two headers have
 * in common are written the same way.
 */
#include "local/zip_writer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <zlib.h>

#include "core/command_error.h"
#include "local/read_file.h"
#include "platform/files.h"

namespace qh {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034B50;
constexpr std::uint32_t kCentralHeader = 0x02014B50;
constexpr std::uint32_t kEndRecord = 0x06054B50;
constexpr std::uint16_t kVersion = 20;
// General-purpose flag bit 11: tells readers the entry names are UTF-8.
constexpr std::uint16_t kUtf8Names = 0x0800;
// Method 0 stores bytes unchanged, which is why one size fills both the compressed and
// uncompressed fields.
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDosDate1980 = 0x0021;  // 1 January 1980, time 0

[[noreturn]] void fail(const std::error_code& ec) {
    throw CommandError("Could not write the backup: " + ec.message());
}

// ZIP fields are little-endian: the low byte comes first, so 0x0800 becomes 00 08.
void put16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

void put32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// The 26 bytes that local header and central record share, from "version needed" on.
void put_common(std::string& out, std::uint32_t crc, std::uint32_t size, std::uint16_t name_length, ZipStamp stamp) {
    put16(out, kVersion);
    put16(out, kUtf8Names);
    put16(out, kStored);
    put16(out, stamp.time);
    put16(out, stamp.date);
    put32(out, crc);
    put32(out, size);
    put32(out, size);
    put16(out, name_length);
    // Extra field length; no extra fields are written.
    put16(out, 0);
}

// Output through an 8 KiB buffer; writes larger than the buffer go straight to the file.
class BufferedOutput {
public:
    explicit BufferedOutput(platform::File file) : file_(std::move(file)) { buffer_.reserve(kCapacity); }

    void write(std::string_view bytes) {
        // Flushes first when the bytes would not fit in the room left, so output order is kept.
        // Example: with 8000 bytes buffered, a 300-byte write exceeds the 192 left, so the buffer
        // is flushed and then the 300 bytes are buffered.
        if (bytes.size() > kCapacity - buffer_.size()) flush();
        if (bytes.size() >= kCapacity)
            file_.write_all(bytes.data(), bytes.size());
        else
            buffer_.append(bytes);
    }
    void flush() {
        if (buffer_.empty()) return;
        file_.write_all(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    void close() {
        flush();
        file_.close();
    }

private:
    static constexpr std::size_t kCapacity = 8192;
    platform::File file_;
    std::string buffer_;
};

struct Entry {
    std::string name;  // "/"-joined path relative to the store
    fs::path path;
};

void collect(const fs::path& folder, const std::string& prefix, std::vector<Entry>& entries) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) fail(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // This also leaves out the store's ".list-index".
        if (name.empty() || name.front() == '.') continue;  // temporary files of atomic writes
        std::error_code type_ec;
        // symlink_status does not follow links, so a link to a folder is never descended into and
        // a loop of links cannot recurse forever.
        const bool is_folder = it->symlink_status(type_ec).type() == fs::file_type::directory;
        if (type_ec) fail(type_ec);
        if (is_folder)
            collect(it->path(), prefix + name + "/", entries);
        else
            entries.push_back({prefix + name, it->path()});
    }
    if (ec) fail(ec);
}

}  // namespace

std::string zip_local_header(std::string_view name, std::uint32_t crc, std::uint32_t size, ZipStamp stamp) {
    std::string out;
    // 30 = 4-byte signature + 26 common bytes, before the name.
    out.reserve(30 + name.size());
    put32(out, kLocalHeader);
    put_common(out, crc, size, static_cast<std::uint16_t>(name.size()), stamp);
    out += name;
    return out;
}

std::string zip_central_record(std::string_view name, std::uint32_t crc, std::uint32_t size, std::uint32_t offset,
                               ZipStamp stamp) {
    std::string out;
    // 46 = 4 signature + 2 version made by + 26 common + 2+2+2+4 for the fields below + 4 offset.
    out.reserve(46 + name.size());
    put32(out, kCentralHeader);
    // "Version made by" comes before the shared "version needed" field.
    put16(out, kVersion);
    put_common(out, crc, size, static_cast<std::uint16_t>(name.size()), stamp);
    put16(out, 0);  // comment length
    put16(out, 0);  // disk number
    put16(out, 0);  // internal attributes
    put32(out, 0);  // external attributes
    put32(out, offset);
    out += name;
    return out;
}

std::string zip_end_record(std::uint16_t entries, std::uint32_t central_size, std::uint32_t central_offset) {
    std::string end;
    put32(end, kEndRecord);
    // Disk numbers are zero: the archive is a single disk.
    put16(end, 0);
    put16(end, 0);
    put16(end, entries);
    put16(end, entries);
    put32(end, central_size);
    put32(end, central_offset);
    put16(end, 0);
    return end;
}

void write_store_archive(const fs::path& store, const fs::path& archive, const ZipLimits& limits) {
    std::vector<Entry> entries;
    collect(store, "", entries);
    // Sorting by name makes the entry order independent of the order the folder lists them in.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    // The count is known before anything is written; refusing now spares writing a doomed archive.
    if (entries.size() > limits.max_entries) throw CommandError(kBackupTooLarge);

    std::string central;
    std::uint64_t offset = 0;
    try {
        BufferedOutput out(platform::create_or_replace(archive));
        for (const Entry& entry : entries) {
            std::string bytes;
            try {
                bytes = read_whole_file(entry.path);
            } catch (const std::system_error& e) {
                fail(e.code());
            }
            // Offset is checked before this entry's header is written, so the offset recorded in
            // its central record fits in 32 bits.
            if (bytes.size() > limits.max_offset_or_size || offset > limits.max_offset_or_size)
                throw CommandError(kBackupTooLarge);
            const auto crc = static_cast<std::uint32_t>(
                crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
            const auto size = static_cast<std::uint32_t>(bytes.size());
            out.write(zip_local_header(entry.name, crc, size));
            out.write(bytes);
            central += zip_central_record(entry.name, crc, size, static_cast<std::uint32_t>(offset));

            // Advances past this entry's 30-byte header, its name and its bytes; after the last
            // entry this is where the central directory starts.
            offset += 30 + entry.name.size() + bytes.size();
        }
        // The central directory's offset goes into the 32-bit field of the end record, so it is
        // checked as well.
        if (offset > limits.max_offset_or_size) throw CommandError(kBackupTooLarge);

        const std::string end = zip_end_record(static_cast<std::uint16_t>(entries.size()),
                                               static_cast<std::uint32_t>(central.size()),
                                               static_cast<std::uint32_t>(offset));
        out.write(central);
        out.write(end);
        out.close();
    } catch (const std::system_error& e) {
        fail(e.code());
    }
}

}  // namespace qh
