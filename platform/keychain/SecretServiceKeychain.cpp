/*
 * Stores, looks up and removes secrets through libsecret's blocking calls. Each operation turns
 * its query into a table of string attributes, starts a watcher thread that cancels the call at
 * the time limit, and maps the outcome to a keychain status. The table and the limit are locals of
 * the operation, so they outlive the call and concurrent operations share only the schema, the
 * logger and the fixed timeout. An error reported by libsecret, cancellation included, becomes
 * kKeychainNotAvailable, while an answer without a match becomes kKeychainItemNotFound.
 */
#include "platform/keychain/SecretServiceKeychain.h"

#include "platform/Log.h"

#include <condition_variable>
#include <libsecret/secret.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pinloom::platform {

namespace {

const Logger& logger() {
    static const Logger log("keychain");
    return log;
}

// libsecret matches on the schema's name as well as on the attributes, so changing the name would
// hide items stored before. The attribute list ends at the entry with the null name.
const SecretSchema* schema() {
    static const SecretSchema s = {"mereloft.pinloom.GenericPassword",
                                   SECRET_SCHEMA_NONE,
                                   {
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"store", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"synchronizable", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"accessGroup", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// The attributes of a query; those it leaves open (any synchronisation, any group) are left out,
// which the Secret Service reads as "whatever the item has".
class Attributes {
public:
    // The table has no destroy functions: it borrows its keys, which are literals, and its values,
    // which `values_` owns. With `any`, a lookup leaves "synchronizable" out, but storing writes
    // "false", so a stored item has a definite value that later yes or no queries can match.
    Attributes(const KeychainQuery& query, bool forStoring) : table_(g_hash_table_new(g_str_hash, g_str_equal)) {
        put("service", query.service);
        put("account", query.account);
        put("store", query.dataProtection ? "dataProtection" : "login");
        if (query.synchronizable == KeychainSynchronizable::yes) put("synchronizable", "true");
        else if (query.synchronizable == KeychainSynchronizable::no || forStoring) put("synchronizable", "false");
        if (query.accessGroup) put("accessGroup", *query.accessGroup);
    }
    ~Attributes() { g_hash_table_unref(table_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* table() const { return table_; }

private:
    void put(const char* key, std::string value) {
        // Each string has its own allocation because the table keeps a pointer to its characters.
        // In a plain vector of strings, growth would move short strings, whose characters lie
        // inside the object, and leave earlier pointers dangling.
        values_.push_back(std::make_unique<std::string>(std::move(value)));
        g_hash_table_insert(table_, const_cast<char*>(key), values_.back()->data());
    }
    GHashTable* table_;
    std::vector<std::unique_ptr<std::string>> values_;
};

// Cancels the call it guards when the call takes longer than the limit: the Secret Service may be
// stuck behind an unlock prompt nobody answers.
class TimeLimit {
public:
    // The thread starts in the body, when the members it uses are already constructed.
    explicit TimeLimit(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
        watcher_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            // The predicate covers a call that finished before the wait began as well as spurious
            // wake-ups; cancelling happens only if the limit passes with `finished_` still false.
            if (!done_.wait_for(lock, limit, [this] { return finished_; })) g_cancellable_cancel(cancellable_);
        });
    }
    ~TimeLimit() {
        {
            // The flag is set under the mutex so that the watcher can't miss it between its test
            // and its sleep. Joining before the unref keeps the watcher from cancelling a released
            // object.
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        watcher_.join();
        g_object_unref(cancellable_);
    }
    TimeLimit(const TimeLimit&) = delete;
    TimeLimit& operator=(const TimeLimit&) = delete;
    GCancellable* cancellable() const { return cancellable_; }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread watcher_;
};

// Takes over `error` and frees it; null is allowed and logged as "no answer".
KeychainStatus failure(const char* operation, GError* error) {
    logger().warning(std::string("Secret Service ") + operation +
                     " failed: " + (error && error->message ? error->message : "no answer"));
    if (error) g_error_free(error);
    return kKeychainNotAvailable;
}

}  // namespace

SecretServiceKeychain::SecretServiceKeychain(std::chrono::milliseconds timeout) : timeout_(timeout) {}

KeychainStatus SecretServiceKeychain::add(const KeychainQuery& query, KeychainAccessibility, std::string_view secret) {
    Attributes attributes(query, true);
    // A string_view need not end in NUL, which the C call requires, hence the copy.
    const std::string text(secret);
    const std::string label = query.service + " (" + query.account + ")";
    TimeLimit limit(timeout_);
    GError* error = nullptr;
    if (!secret_password_storev_sync(schema(), attributes.table(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                     text.c_str(), limit.cancellable(), &error))
        return failure("store", error);
    return kKeychainSuccess;
}

KeychainStatus SecretServiceKeychain::copyMatching(const KeychainQuery& query, std::string& secret) {
    Attributes attributes(query, false);
    TimeLimit limit(timeout_);
    GError* error = nullptr;
    gchar* found = secret_password_lookupv_sync(schema(), attributes.table(), limit.cancellable(), &error);
    // Null comes back both for an error and for no match, so the error is tested first. `secret`
    // is left untouched in both cases.
    if (error) return failure("lookup", error);
    if (!found) return kKeychainItemNotFound;
    secret.assign(found);
    secret_password_free(found);  // wipes the copy libsecret made
    return kKeychainSuccess;
}

KeychainStatus SecretServiceKeychain::remove(const KeychainQuery& query) {
    Attributes attributes(query, false);
    TimeLimit limit(timeout_);
    GError* error = nullptr;
    const gboolean removed = secret_password_clearv_sync(schema(), attributes.table(), limit.cancellable(), &error);
    if (error) return failure("removal", error);
    // False without an error means that nothing matched.
    return removed ? kKeychainSuccess : kKeychainItemNotFound;
}

}  // namespace pinloom::platform
