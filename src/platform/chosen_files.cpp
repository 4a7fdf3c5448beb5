/*
 * Holds chosen files in one process-wide queue, oldest first, under one mutex. A handle from
 * offer_chosen_file leaves the queue while its file is taken, and comes back as the newest entry
 * when the file is given back.
 */
#include "platform/chosen_files.h"

#include <deque>
#include <mutex>
#include <utility>

#include "core/text.h"
#include "platform/random.h"

namespace qh {

namespace {

struct Kept {
    std::mutex lock;
    std::deque<std::pair<std::string, ChosenFile>> files;  // oldest first
};

Kept& kept() {
    static Kept k;
    return k;
}

void keep(std::string handle, ChosenFile file) {
    Kept& k = kept();
    std::lock_guard hold(k.lock);
    // At 256 files, one more drops the front entry, so the count stays 256 and the oldest handle
    // is no longer found.
    if (k.files.size() >= kMaxChosenFiles) k.files.pop_front();
    k.files.emplace_back(std::move(handle), std::move(file));
}

}  // namespace

std::string offer_chosen_file(ChosenFile file) {
    std::string handle = to_hex(platform::random_bytes(16));
    keep(handle, std::move(file));
    return handle;
}

nlohmann::json chosen_file_json(const std::string& handle, const ChosenFile& file) {
    return {{"handle", handle}, {"name", file.name}, {"size", file.size}, {"type", file.type}};
}

std::optional<ChosenFile> take_chosen_file(const std::string& handle) {
    Kept& k = kept();
    std::lock_guard hold(k.lock);
    // A linear search; erasing the entry makes the handle unknown to everyone else until the file
    // is given back.
    for (auto it = k.files.begin(); it != k.files.end(); ++it) {
        if (it->first != handle) continue;
        ChosenFile file = std::move(it->second);
        k.files.erase(it);
        return file;
    }
    return std::nullopt;
}

void give_back_chosen_file(const std::string& handle, ChosenFile file) { keep(handle, std::move(file)); }

void forget_chosen_files() {
    Kept& k = kept();
    std::lock_guard hold(k.lock);
    k.files.clear();
}

}  // namespace qh
