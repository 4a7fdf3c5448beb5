// The credential store over libsecret: each entry is one Secret Service item
// with the attributes service and account, labelled "{service}: {account}" so a
// person can recognise it in a keychain app, created in the default collection.
//
// Every call answers within a few seconds, whatever the bus or the daemon does:
// - a missing session bus is answered at once (GIO would otherwise try to
//   autolaunch one);
// - nothing ever asks for a prompt: a locked keyring is reported, not unlocked;
// - the work runs on a thread of its own, and the caller stops waiting after the
//   time limit. Not every D-Bus step can be cancelled (GIO's greeting of a new bus
//   is not), so a call stuck there is abandoned rather than waited for, and later
//   calls fail at once until it has come back and for a few seconds after;
// - the session bus may close without ending the program.

#include "platform/secret_store.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include <gio/gio.h>
#include <libsecret/secret.h>

#include "core/text.h"

namespace qh::platform {

namespace {

constexpr auto kTimeLimit = std::chrono::seconds(5);
// After a call ran out of time, calls fail at once for this long rather than each
// waiting out the limit again (a sign-in reads up to three entries in a row).
constexpr auto kQuietAfterTimeout = std::chrono::seconds(10);
constexpr const char* kTimeLimitText = "the Secret Service did not answer within 5 seconds";
// Windows' credential target names stop at this length; the Secret Service has no
// limit of its own, but an absurd name only makes absurd D-Bus messages.
constexpr std::size_t kLongestName = 32767;

// Items are found by service and account alone, whatever schema name another
// tool (secret-tool, an older build) stored with them.
const SecretSchema kSchema = {
    "net.corvale.quillhaven.Entry",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

SecretStoreError no_access(const std::string& why) {
    return SecretStoreError(SecretFailure::NoAccess, "Couldn't access platform secure storage: " + why);
}

SecretStoreError platform_failure(const std::string& why) {
    return SecretStoreError(SecretFailure::Platform, "Platform secure storage failure: " + why);
}

SecretStoreError not_found() {
    return SecretStoreError(SecretFailure::NotFound, "No matching entry found in secure storage");
}

std::string entry_name(const std::string& service, const std::string& account) {
    return service + ": " + account;
}

// ---- Running one operation at a time, within the time limit -----------------

// Never destroyed: an abandoned worker may still use it while the program exits.
struct Worker {
    std::mutex mutex;
    std::condition_variable idle;
    bool busy = false;       // an operation is running
    bool abandoned = false;  // ... and its caller gave up waiting for it
    std::chrono::steady_clock::time_point quiet_until{};
};

Worker& worker() {
    static Worker* one = new Worker();
    return *one;
}

// Runs step(cancellable) on a thread of its own and answers its result or throws
// its exception, or a "did not answer" failure once the time limit has passed.
// One operation at a time: libsecret keeps shared state between calls.
template <class Step>
auto run_bounded(Step step) -> std::invoke_result_t<Step, GCancellable*> {
    using Result = std::invoke_result_t<Step, GCancellable*>;
    using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;
    const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;

    Worker& w = worker();
    {
        std::unique_lock lock(w.mutex);
        if (w.abandoned || std::chrono::steady_clock::now() < w.quiet_until) throw no_access(kTimeLimitText);
        if (!w.idle.wait_until(lock, deadline, [&] { return !w.busy || w.abandoned; }) || w.abandoned)
            throw no_access(kTimeLimitText);
        w.busy = true;
    }

    struct Shared {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::optional<Stored> result;
        std::exception_ptr error;
        GCancellable* cancellable = g_cancellable_new();
        ~Shared() { g_object_unref(cancellable); }
    };
    auto shared = std::make_shared<Shared>();

    std::thread([shared, step = std::move(step)]() mutable {
        std::optional<Stored> result;
        std::exception_ptr error;
        try {
            if constexpr (std::is_void_v<Result>) {
                step(shared->cancellable);
                result = true;
            } else {
                result = step(shared->cancellable);
            }
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(shared->mutex);
            shared->result = std::move(result);
            shared->error = error;
            shared->done = true;
        }
        shared->finished.notify_all();
        Worker& w = worker();
        {
            std::lock_guard lock(w.mutex);
            w.busy = false;
            w.abandoned = false;
        }
        w.idle.notify_all();
    }).detach();

    std::unique_lock lock(shared->mutex);
    if (!shared->finished.wait_until(lock, deadline, [&] { return shared->done; })) {
        g_cancellable_cancel(shared->cancellable);
        {
            std::lock_guard worker_lock(w.mutex);
            if (w.busy) w.abandoned = true;
            w.quiet_until = std::chrono::steady_clock::now() + kQuietAfterTimeout;
        }
        w.idle.notify_all();
        throw no_access(kTimeLimitText);
    }
    if (shared->error) std::rethrow_exception(shared->error);
    if constexpr (!std::is_void_v<Result>) return std::move(*shared->result);
}

// ---- Failures ------------------------------------------------------------------

// The error's own text, without GDBus's "GDBus.Error:org.…: " prefix.
std::string error_text(GError* error) {
    if (!error) return "unknown error";
    g_dbus_error_strip_remote_error(error);
    return error->message && *error->message ? error->message : "unknown error";
}

// Sorts a failure into "could not reach the store" and "the store failed".
SecretStoreError classify(GError* error) {
    bool unreachable = false;
    bool missing = false;
    if (error) {
        if (error->domain == G_IO_ERROR) {
            unreachable = true;  // the connection itself: refused, closed, cancelled, timed out
        } else if (error->domain == G_DBUS_ERROR) {
            switch (error->code) {
                case G_DBUS_ERROR_SERVICE_UNKNOWN:
                case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
                case G_DBUS_ERROR_NO_REPLY:
                case G_DBUS_ERROR_IO_ERROR:
                case G_DBUS_ERROR_BAD_ADDRESS:
                case G_DBUS_ERROR_NO_SERVER:
                case G_DBUS_ERROR_TIMEOUT:
                case G_DBUS_ERROR_TIMED_OUT:
                case G_DBUS_ERROR_NO_NETWORK:
                case G_DBUS_ERROR_DISCONNECTED:
                case G_DBUS_ERROR_AUTH_FAILED:
                case G_DBUS_ERROR_ACCESS_DENIED:
                case G_DBUS_ERROR_LIMITS_EXCEEDED:
                case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
                case G_DBUS_ERROR_SPAWN_FORK_FAILED:
                case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
                case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
                case G_DBUS_ERROR_SPAWN_FAILED:
                case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
                case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
                case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
                case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
                case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
                case G_DBUS_ERROR_SPAWN_FILE_INVALID:
                case G_DBUS_ERROR_SPAWN_NO_MEMORY: unreachable = true; break;
                default: break;
            }
        } else if (error->domain == SECRET_ERROR) {
            unreachable = error->code == SECRET_ERROR_IS_LOCKED;
            missing = error->code == SECRET_ERROR_NO_SUCH_OBJECT;
        }
    }
    std::string text = error_text(error);
    g_clear_error(&error);
    if (missing) return not_found();
    return unreachable ? no_access(text) : platform_failure(text);
}

// A failure the service reported. It may come from libsecret's shared service
// object having gone stale (a restarted daemon has a new bus name and forgets its
// sessions), so the operation is tried once more with a fresh one.
struct ServiceFailure : SecretStoreError {
    using SecretStoreError::SecretStoreError;
};

[[noreturn]] void fail(GError* error, GCancellable* cancellable) {
    SecretStoreError failure = classify(error);
    if (failure.failure == SecretFailure::NotFound || g_cancellable_is_cancelled(cancellable)) throw failure;
    secret_service_disconnect();
    throw ServiceFailure(failure.failure, failure.what());
}

template <class Step>
auto with_one_retry(Step step) {
    try {
        return step();
    } catch (const ServiceFailure&) {
        return step();
    }
}

void check_name(const char* which, const std::string& name) {
    auto refuse = [&](const std::string& why) {
        return SecretStoreError(SecretFailure::BadName,
                                "The " + std::string(which) + " name \"" + name + "\" " + why);
    };
    if (name.size() > kLongestName)
        throw refuse("is longer than secure storage allows (" + std::to_string(kLongestName) + " bytes)");
    // D-Bus carries only valid UTF-8 without NUL characters.
    if (!g_utf8_validate_len(name.data(), name.size(), nullptr))
        throw refuse("cannot be stored in secure storage: it is not UTF-8 text without NUL characters");
}

// True when GIO can find a session bus without autolaunching one.
bool session_bus_known() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

// ---- One operation on the Secret Service ---------------------------------------

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Ref = std::unique_ptr<T, Unref>;

struct ItemList {
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
    std::size_t size() const { return g_list_length(items); }
};

struct Attributes {
    GHashTable* table;
    Attributes(const std::string& service, const std::string& account)
        : table(secret_attributes_build(&kSchema, "service", service.c_str(), "account", account.c_str(), nullptr)) {}
    ~Attributes() { g_hash_table_unref(table); }
};

// The service connection one operation works through, and the entry's name.
class Operation {
public:
    Operation(const std::string& service, const std::string& account, GCancellable* cancellable)
        : service_name_(service), account_name_(account), cancellable_(cancellable) {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable_, &error);
        if (!bus) fail(error, cancellable_);
        // GIO ends the process when its shared session bus closes; a lost keyring
        // must only fail this call.
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_object_unref(bus);
        // libsecret's shared service object and its open session, kept between calls.
        service_.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable_, &error));
        if (!service_) fail(error, cancellable_);
    }

    GCancellable* cancellable() const { return cancellable_; }
    SecretService* service() const { return service_.get(); }
    std::string name() const { return entry_name(service_name_, account_name_); }

    // Every item that answers to the name, locked or not, without their secrets.
    void find(ItemList& found) const {
        Attributes attributes(service_name_, account_name_);
        GError* error = nullptr;
        found.items = secret_service_search_sync(service(), &kSchema, attributes.table, SECRET_SEARCH_ALL,
                                                 cancellable_, &error);
        if (error) fail(error, cancellable_);
    }

    SecretStoreError ambiguous(std::size_t count) const {
        return SecretStoreError(SecretFailure::Ambiguous, std::to_string(count) +
                                                              " entries in secure storage are named \"" + name() +
                                                              "\"; remove the extra ones in your keychain app");
    }

    SecretStoreError locked() const { return no_access("the keyring holding \"" + name() + "\" is locked"); }

private:
    std::string service_name_;
    std::string account_name_;
    GCancellable* cancellable_;
    Ref<SecretService> service_;
};

std::string read_once(const std::string& service, const std::string& account, GCancellable* cancellable) {
    Operation op(service, account, cancellable);
    ItemList found;
    op.find(found);
    if (found.size() == 0) throw not_found();
    if (found.size() > 1) throw op.ambiguous(found.size());
    auto* item = static_cast<SecretItem*>(found.items->data);
    if (secret_item_get_locked(item)) throw op.locked();
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(item, cancellable, &error)) fail(error, cancellable);
    SecretValue* value = secret_item_get_secret(item);
    if (!value) throw platform_failure("the entry \"" + op.name() + "\" came back without its secret");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string text(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);
    if (!is_valid_utf8(text)) throw SecretStoreError(SecretFailure::NotUtf8, "Data is not UTF-8 encoded");
    return text;
}

void write_once(const std::string& service, const std::string& account, const std::string& text,
                GCancellable* cancellable) {
    Operation op(service, account, cancellable);
    ItemList found;
    op.find(found);
    if (found.size() > 1) throw op.ambiguous(found.size());

    struct Value {
        SecretValue* value;
        ~Value() { secret_value_unref(value); }
    } value{secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain")};
    GError* error = nullptr;

    // An existing entry is replaced where it is, whichever keyring holds it.
    if (found.size() == 1) {
        auto* item = static_cast<SecretItem*>(found.items->data);
        if (secret_item_get_locked(item)) throw op.locked();
        if (!secret_item_set_secret_sync(item, value.value, cancellable, &error)) fail(error, cancellable);
        return;
    }

    Ref<SecretCollection> collection(secret_collection_for_alias_sync(
        op.service(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &error));
    if (error) fail(error, cancellable);
    if (!collection) throw no_access("there is no default keyring");
    if (secret_collection_get_locked(collection.get())) throw no_access("the default keyring is locked");

    Attributes attributes(service, account);
    const std::string label = entry_name(service, account);
    Ref<SecretItem> item(secret_item_create_sync(collection.get(), &kSchema, attributes.table, label.c_str(),
                                                 value.value, SECRET_ITEM_CREATE_REPLACE, cancellable, &error));
    if (!item) fail(error, cancellable);
}

void delete_once(const std::string& service, const std::string& account, GCancellable* cancellable) {
    Operation op(service, account, cancellable);
    ItemList found;
    op.find(found);
    if (found.size() == 0) throw not_found();
    // Every copy goes: whoever deletes an entry means it to be gone.
    for (GList* node = found.items; node; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        if (secret_item_get_locked(item)) throw op.locked();
        GError* error = nullptr;
        if (!secret_item_delete_sync(item, cancellable, &error)) {
            try {
                fail(error, cancellable);
            } catch (const SecretStoreError& e) {
                if (e.failure != SecretFailure::NotFound) throw;  // already gone counts as deleted
            }
        }
    }
}

// Checks that need no bus, then the operation with its retry, within the time limit.
template <class Step>
auto perform(const std::string& service, const std::string& account, Step step) {
    check_name("service", service);
    check_name("account", account);
    if (!session_bus_known()) throw no_access("no D-Bus session bus is running");
    return run_bounded([step = std::move(step)](GCancellable* cancellable) {
        return with_one_retry([&] { return step(cancellable); });
    });
}

}  // namespace

std::string secret_read(const std::string& service, const std::string& account) {
    return perform(service, account,
                   [service, account](GCancellable* cancellable) { return read_once(service, account, cancellable); });
}

void secret_write(const std::string& service, const std::string& account, const std::string& text) {
    perform(service, account, [service, account, text](GCancellable* cancellable) {
        write_once(service, account, text, cancellable);
    });
}

void secret_delete(const std::string& service, const std::string& account) {
    perform(service, account,
            [service, account](GCancellable* cancellable) { delete_once(service, account, cancellable); });
}

}  // namespace qh::platform
