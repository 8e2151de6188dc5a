/*
 * Exercises how a voice API key is saved, read and deleted across the places of a keychain: the
 * protected store, synchronised or local, and the login store. Most tests run VoiceSecretStore
 * against a keychain in memory that logs its calls and can answer with scripted failures, so they
 * can check both the stored items and the order of attempts. The last test repeats the round trip
 * against a real Secret Service daemon on a private bus, and skips itself when that cannot be
 * started. Tests share no keychain contents; the private bus does change the environment of the
 * whole process, and puts it back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <unistd.h>

#include "PinloomVoice/secrets/VoiceSecretStore.h"
#include "platform/keychain/SecretServiceKeychain.h"
#include "platform/tests/TestSupport.h"

using namespace pinloom;
using namespace pinloom::platform;

namespace {

// A keychain in memory with the matching rules of the real one (an open access group or an open
// synchronisation flag matches every item), and scripted failures per operation and place.
class FakeKeychain : public Keychain {
public:
    // Protection flag, access group and synchronisation flag together form an item's place. Two
    // items may differ in the synchronisation flag alone, which is how a stale second copy can
    // show up in a test.
    struct Item {
        bool dataProtection;
        std::optional<std::string> accessGroup;
        bool synchronizable;
        KeychainAccessibility accessibility;
        std::string secret;
    };
    std::vector<Item> items;
    // One line for each operation, in order, written before the script is asked, so refused
    // attempts are listed too.
    std::vector<std::string> calls;
    // A status to answer instead of doing the operation ("add", "copy", "remove"); nullopt to do it.
    std::function<std::optional<KeychainStatus>(const std::string&, const KeychainQuery&)> script;

    // Builds the text that tests compare with, such as "copy any dp" followed by the group, or
    // "add local login" when the query names no group. Changing the wording breaks the expected
    // lists in the tests below.
    static std::string describe(const std::string& op, const KeychainQuery& q) {
        const char* sync = q.synchronizable == KeychainSynchronizable::any   ? "any"
                           : q.synchronizable == KeychainSynchronizable::yes ? "sync"
                                                                             : "local";
        return op + " " + sync + (q.dataProtection ? " dp" : " login") + (q.accessGroup ? " " + *q.accessGroup : "");
    }

    KeychainStatus add(const KeychainQuery& q, KeychainAccessibility accessibility, std::string_view secret) override {
        calls.push_back(describe("add", q));
        if (auto forced = forcedStatus("add", q)) return *forced;
        // An item is either synchronised or not, so an add whose flag is open is stored as local.
        const bool sync = q.synchronizable == KeychainSynchronizable::yes;
        // Adding compares places exactly instead of using matches(): an open group equals only an
        // item without a group. An add to the same place overwrites the secret, while one that
        // differs in synchronisation creates another item.
        for (auto& item : items)
            if (item.dataProtection == q.dataProtection && item.accessGroup == q.accessGroup &&
                item.synchronizable == sync) {
                item.secret = secret;
                item.accessibility = accessibility;
                return kKeychainSuccess;
            }
        items.push_back({q.dataProtection, q.accessGroup, sync, accessibility, std::string(secret)});
        return kKeychainSuccess;
    }
    KeychainStatus copyMatching(const KeychainQuery& q, std::string& secret) override {
        calls.push_back(describe("copy", q));
        if (auto forced = forcedStatus("copy", q)) return *forced;
        // The first match in insertion order wins, and the caller's string stays unchanged when
        // nothing matches.
        for (auto& item : items)
            if (matches(item, q)) {
                secret = item.secret;
                return kKeychainSuccess;
            }
        return kKeychainItemNotFound;
    }
    KeychainStatus remove(const KeychainQuery& q) override {
        calls.push_back(describe("remove", q));
        if (auto forced = forcedStatus("remove", q)) return *forced;
        auto before = items.size();
        // Every match goes, so one removal with an open synchronisation flag clears the
        // synchronised and the local copy together.
        std::erase_if(items, [&](const Item& item) { return matches(item, q); });
        return items.size() < before ? kKeychainSuccess : kKeychainItemNotFound;
    }

private:
    static bool matches(const Item& item, const KeychainQuery& q) {
        if (item.dataProtection != q.dataProtection) return false;
        // An item without a group does not match a query that names one, because an empty optional
        // differs from any value.
        if (q.accessGroup && item.accessGroup != q.accessGroup) return false;
        if (q.synchronizable == KeychainSynchronizable::any) return true;
        // A local query against a local item compares false with false and matches; against a
        // synchronised item it compares true with false and does not.
        return item.synchronizable == (q.synchronizable == KeychainSynchronizable::yes);
    }
    std::optional<KeychainStatus> forcedStatus(const std::string& op, const KeychainQuery& q) {
        // An empty function tests as false, so setting the script to nullptr restores normal
        // behaviour.
        return script ? script(op, q) : std::nullopt;
    }
};

const std::string kGroup = "ZZ0TEAM0ID.mereloft.pinloom.share-inbox";
// The failure most scripts answer with. When saving or deleting, the store has to report it,
// unlike "item not found".
constexpr KeychainStatus kRefused = -25308;

struct Fixture {
    // Shared with the store, so a test can change the script and inspect the items between calls
    // to the store.
    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
    VoiceSecretStore store;
    explicit Fixture(std::optional<std::string> group = kGroup) {
        store.accessGroup = std::move(group);
        store.keychain = keychain;
    }
};

}  // namespace

TEST(VoiceSecretStore, accessGroupNeedsTheSharedEnding) {
    EXPECT_EQ(VoiceSecretStore::accessGroupFrom(kGroup), kGroup);
    EXPECT_EQ(VoiceSecretStore::accessGroupFrom("OTHER.mereloft.pinloom.share-inbox"),
              "OTHER.mereloft.pinloom.share-inbox");
    // The part before the first dot may vary, as the line above shows, but a group lacking the
    // last component is turned down.
    EXPECT_FALSE(VoiceSecretStore::accessGroupFrom("ZZ0TEAM0ID.mereloft.pinloom"));
    EXPECT_FALSE(VoiceSecretStore::accessGroupFrom(std::nullopt));

    // Without a group no query names one.
    Fixture f(std::nullopt);
    // Save, load and delete are all run, so that each kind of query reaches the log that is
    // checked below.
    f.store.saveAPIKey("key", true);
    f.store.loadAPIKey();
    f.store.deleteAPIKey();
    for (const auto& call : f.keychain->calls) EXPECT_EQ(call.find(kGroup), std::string::npos) << call;
}

TEST(VoiceSecretStore, savesTrimmedAndReadsBack) {
    Fixture f;
    EXPECT_FALSE(f.store.hasAPIKey());
    EXPECT_EQ(f.store.storedAPIKeyLength(), 0);
    f.store.saveAPIKey("  AIza-密钥-key\n", true);
    EXPECT_EQ(f.store.loadAPIKey(), "AIza-密钥-key");
    // The length counts characters, not bytes: 4 + 1 + 2 + 1 + 3 = 11, although the two Chinese
    // characters take three bytes each in UTF-8 and the string holds 15 bytes.
    EXPECT_EQ(f.store.storedAPIKeyLength(), 11);
    // Asserting the count first stops the test before items[0] would index an empty vector.
    ASSERT_EQ(f.keychain->items.size(), 1u);
    const auto& item = f.keychain->items[0];
    EXPECT_TRUE(item.synchronizable);
    EXPECT_TRUE(item.dataProtection);
    EXPECT_EQ(item.accessGroup, kGroup);
    EXPECT_EQ(item.accessibility, KeychainAccessibility::afterFirstUnlock);

    // A local save replaces the synchronised copy rather than adding a second one.
    f.store.saveAPIKey("second", false);
    // The keychain in memory keeps synchronised and local items apart, so a count of one proves
    // that the store removed the earlier copy itself.
    ASSERT_EQ(f.keychain->items.size(), 1u);
    EXPECT_FALSE(f.keychain->items[0].synchronizable);
    EXPECT_EQ(f.keychain->items[0].accessibility, KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    EXPECT_EQ(f.store.loadAPIKey(), "second");

    // Blank text removes the key and stores nothing.
    f.store.saveAPIKey(" \t\n", true);
    EXPECT_TRUE(f.keychain->items.empty());
    EXPECT_FALSE(f.store.loadAPIKey());
}

TEST(VoiceSecretStore, saveFallsBackPlaceByPlace) {
    struct Case {
        const char* name;
        bool synchronizable;
        // Entries use the format of describe() and must equal a whole call; a misspelt one would
        // simply refuse nothing.
        std::vector<std::string> refused;  // add attempts that fail
        std::vector<std::string> expectedAdds;
        bool stored;
        bool expectedDataProtection;
    };
    // The three places in the order the store tries them. The login attempt names no group and is
    // never synchronised, even if the caller asked for synchronisation. With the first two
    // refused, a synchronised save therefore logs sync, local, login and ends up with an item
    // outside the protected store.
    const std::string sync = "add sync dp " + kGroup, local = "add local dp " + kGroup, login = "add local login";
    const Case cases[] = {
        {"first attempt", true, {}, {sync}, true, true},
        {"synchronisation refused", true, {sync}, {sync, local}, true, true},
        {"protected store refused", true, {sync, local}, {sync, local, login}, true, false},
        {"local key, protected store refused", false, {local}, {local, login}, true, false},
        {"refused everywhere", true, {sync, local, login}, {sync, local, login}, false, false},
    };
    for (const auto& c : cases) {
        Fixture f;
        // Captures the case and the fixture by reference, which holds because the script is not
        // used beyond this round of the loop.
        f.keychain->script = [&](const std::string& op, const KeychainQuery& q) -> std::optional<KeychainStatus> {
            const auto call = FakeKeychain::describe(op, q);
            for (const auto& r : c.refused)
                if (r == call) return kRefused;
            return std::nullopt;
        };
        try {
            f.store.saveAPIKey("new-key", c.synchronizable);
            EXPECT_TRUE(c.stored) << c.name;
            ASSERT_EQ(f.keychain->items.size(), 1u) << c.name;
            EXPECT_EQ(f.keychain->items[0].dataProtection, c.expectedDataProtection) << c.name;
            // Reading back shows that the key is found wherever the fallback put it, not just in
            // the preferred place.
            EXPECT_EQ(f.store.loadAPIKey(), "new-key") << c.name;
        } catch (const VoiceSecretStoreError& e) {
            EXPECT_FALSE(c.stored) << c.name;
            EXPECT_EQ(e.status(), kRefused) << c.name;
            EXPECT_EQ(std::string(e.what()), "OSStatus error -25308");
        }
        // Saving may also log removals, so the adds are picked out before the order is compared.
        std::vector<std::string> adds;
        for (const auto& call : f.keychain->calls)
            if (call.starts_with("add")) adds.push_back(call);
        EXPECT_EQ(adds, c.expectedAdds) << c.name;
    }
}

TEST(VoiceSecretStore, oldKeyStaysUntilTheNewOneIsStored) {
    Fixture f;
    f.store.saveAPIKey("old-key", true);
    f.keychain->script = [](const std::string& op, const KeychainQuery&) -> std::optional<KeychainStatus> {
        // The explicit optional gives both branches a common type; a bare status and nullopt have
        // none.
        return op == "add" ? std::optional(kRefused) : std::nullopt;
    };
    // Only adds are refused here, while removals still work. A store that deleted before adding
    // would lose the old key at this point, and the next line would find nothing.
    EXPECT_THROW(f.store.saveAPIKey("new-key", true), VoiceSecretStoreError);
    EXPECT_EQ(f.store.loadAPIKey(), "old-key");

    // A key stored by the last fallback replaces the protected copy for good: no stale copy is found.
    f.keychain->script = [](const std::string& op, const KeychainQuery& q) -> std::optional<KeychainStatus> {
        // The condition covers the operation and the place together: adds to the protected store
        // fail, an add to the login store goes through.
        return op == "add" && q.dataProtection ? std::optional(kRefused) : std::nullopt;
    };
    f.store.saveAPIKey("login-key", true);
    EXPECT_EQ(f.store.loadAPIKey(), "login-key");
    // The protected copy has to be gone, since reads ask the protected store first and would keep
    // returning "old-key".
    ASSERT_EQ(f.keychain->items.size(), 1u);
    EXPECT_FALSE(f.keychain->items[0].dataProtection);
    EXPECT_FALSE(f.keychain->items[0].accessGroup);

    // The login copy is found by the second read and removed by the second deletion.
    f.keychain->script = nullptr;
    f.keychain->calls.clear();
    EXPECT_EQ(f.store.loadAPIKey(), "login-key");
    // Both reads leave the synchronisation flag open, so one query per store finds either kind of
    // copy.
    EXPECT_EQ(f.keychain->calls, (std::vector<std::string>{"copy any dp " + kGroup, "copy any login"}));
    f.store.deleteAPIKey();
    EXPECT_TRUE(f.keychain->items.empty());
}

TEST(VoiceSecretStore, deletionStatuses) {
    struct Case {
        const char* name;
        // Answers of the protected and the login store to a removal. An empty one lets the
        // keychain in memory do the work, which on its empty list yields "item not found".
        std::optional<KeychainStatus> first, second;
        // Status the store is expected to throw, empty for a quiet success. "Item not found" is
        // forgiven in both stores, a missing entitlement only in the protected one. So the second
        // row throws nothing, while the third, with the same two answers swapped, throws.
        std::optional<KeychainStatus> thrown;
    };
    const Case cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, std::nullopt},
        {"protected store not entitled", kKeychainMissingEntitlement, kKeychainItemNotFound, std::nullopt},
        {"login store not entitled", kKeychainItemNotFound, kKeychainMissingEntitlement, kKeychainMissingEntitlement},
        {"protected store fails", kRefused, kKeychainSuccess, kRefused},
        {"login store fails", kKeychainSuccess, -25291, -25291},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.keychain->script = [&](const std::string& op, const KeychainQuery& q) -> std::optional<KeychainStatus> {
            if (op != "remove") return std::nullopt;
            return q.dataProtection ? c.first : c.second;
        };
        std::optional<KeychainStatus> thrown;
        try {
            f.store.deleteAPIKey();
        } catch (const VoiceSecretStoreError& e) {
            thrown = e.status();
        }
        EXPECT_EQ(thrown, c.thrown) << c.name;
        // In the "protected store fails" row the error therefore surfaces only after the login
        // store was cleaned as well.
        EXPECT_EQ(f.keychain->calls.size(), 2u) << c.name;  // both deletions always run
    }

    // A failing deletion before a blank save leaves the stored key.
    Fixture f;
    f.store.saveAPIKey("kept", false);
    f.keychain->script = [](const std::string& op, const KeychainQuery&) -> std::optional<KeychainStatus> {
        return op == "remove" ? std::optional(kRefused) : std::nullopt;
    };
    // Blank text takes the deletion path, so a refused removal reaches the caller instead of
    // passing for a successful save.
    EXPECT_THROW(f.store.saveAPIKey("   ", false), VoiceSecretStoreError);
    f.keychain->script = nullptr;
    EXPECT_EQ(f.store.loadAPIKey(), "kept");
}

TEST(VoiceSecretStore, unreadableItemsReadAsNoKey) {
    struct Case {
        const char* name;
        std::string stored;
        std::optional<KeychainStatus> readStatus;
    };
    const Case cases[] = {
        {"blank", " \n ", std::nullopt},
        {"not UTF-8", std::string("\xff\xfe", 2), std::nullopt},
        {"keychain failure", "good", kRefused},
    };
    for (const auto& c : cases) {
        Fixture f;
        // Placed directly in the list, because saving blank text through the store would remove
        // the key instead of storing it.
        f.keychain->items.push_back(
            {true, kGroup, false, KeychainAccessibility::afterFirstUnlockThisDeviceOnly, c.stored});
        f.keychain->script = [&](const std::string& op, const KeychainQuery&) -> std::optional<KeychainStatus> {
            return op == "copy" ? c.readStatus : std::nullopt;
        };
        EXPECT_FALSE(f.store.loadAPIKey()) << c.name;
        EXPECT_EQ(f.store.storedAPIKeyLength(), 0) << c.name;
    }
}

namespace {

// A private session bus with a keyring daemon, in a temporary home: the real keyring of whoever
// runs the tests is never touched. The environment is restored afterwards.
class PrivateKeyring {
public:
    PrivateKeyring() {
        // Values are copied into strings because setenv may invalidate the pointers getenv
        // returned. A variable that is not set gets no entry, which tells the destructor to unset
        // it rather than leave it empty.
        for (const char* name : kVariables)
            if (const char* value = std::getenv(name)) saved_[name] = value;
        for (const char* folder : {"home", "data", "config", "cache", "runtime"}) {
            std::filesystem::create_directories(dir_.path / folder);
            // Access for the owner alone, as the XDG rules demand of a runtime directory.
            std::filesystem::permissions(dir_.path / folder, std::filesystem::perms::owner_all);
        }
        ::setenv("HOME", dir_.at("home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", dir_.at("data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", dir_.at("config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", dir_.at("cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", dir_.at("runtime").c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    ~PrivateKeyring() {
        // The keyring daemon is a client of the bus and ends first. Both are gone before the
        // environment is restored.
        keyring_.reset();
        bus_.reset();
        for (const char* name : kVariables) {
            auto it = saved_.find(name);
            if (it != saved_.end()) ::setenv(name, it->second.c_str(), 1);
            else ::unsetenv(name);
        }
    }

    // Empty on success, else why the keyring could not start.
    std::string start() {
        if (!std::filesystem::exists("/usr/bin/dbus-daemon") ||
            !std::filesystem::exists("/usr/bin/gnome-keyring-daemon"))
            return "dbus-daemon or gnome-keyring-daemon is not installed";
        // A bus without service activation: a call that comes before our daemon owns its name must fail
        // and be retried, not start a second, locked keyring daemon.
        const std::string config = dir_.at("bus.conf");
        // The temporary stream closes at the end of this statement, so the configuration is fully
        // on disk before the bus daemon reads it.
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:path="
                              << dir_.at("runtime") << "/bus</listen><auth>EXTERNAL</auth>"
                              << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                              << "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                              << "</busconfig>\n";
        // With --nofork the daemon stays the process started here, so ending this child ends the
        // bus.
        bus_ = std::make_unique<pinloom::testing::Child>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--print-address"},
            true);
        if (!bus_->started()) return "dbus-daemon did not start";
        // The bus reports its actual address on its output. It has to be exported before the
        // keyring daemon starts, since that daemon and the client in the test find the bus through
        // the variable.
        auto address = bus_->readLine(pinloom::testing::kPatience);
        if (!address || address->empty()) return "dbus-daemon printed no address";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
        // An unlock password on standard input creates an unlocked login keyring; the shell hands its
        // process over to the daemon, so ending the child ends the daemon.
        keyring_ = std::make_unique<pinloom::testing::Child>(
            std::vector<std::string>{"/bin/sh", "-c",
                                     "exec /usr/bin/gnome-keyring-daemon --foreground --unlock --components=secrets "
                                     "<<'END'\npinloom-test\nEND\n"});
        // Tells only that the process was launched; whether it already answers on the bus is left
        // to the caller to find out.
        if (!keyring_->started()) return "gnome-keyring-daemon did not start";
        return {};
    }

private:
    static constexpr const char* kVariables[] = {"HOME",           "XDG_DATA_HOME",   "XDG_CONFIG_HOME",
                                                 "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"};
    // Declared first and so destroyed last: the folders outlive the processes that use them.
    pinloom::testing::TempDir dir_;
    std::map<std::string, std::string> saved_;
    std::unique_ptr<pinloom::testing::Child> bus_;
    std::unique_ptr<pinloom::testing::Child> keyring_;
};

}  // namespace

TEST(VoiceSecretStoreKeyring, roundTripThroughTheSecretService) {
    // Declared before the store, so the store lets go of its keychain client before the bus is
    // shut down.
    PrivateKeyring keyring;
    if (auto problem = keyring.start(); !problem.empty()) GTEST_SKIP() << "no private keyring: " << problem;

    VoiceSecretStore store;
    store.service = "mereloft.pinloom.voice.gemini.test";
    store.keychain = std::make_shared<SecretServiceKeychain>(std::chrono::seconds(10));
    // The daemon claims its bus name shortly after it starts; a deletion answers once it is there.
    const auto deadline = std::chrono::steady_clock::now() + pinloom::testing::kPatience;
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        try {
            // Deleting a key that does not exist counts as success, which makes this a harmless
            // probe: an exception means the service is not answering properly yet.
            store.deleteAPIKey();
            ready = true;
        } catch (const VoiceSecretStoreError&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (!ready)
        GTEST_SKIP() << "the private keyring daemon did not answer within " << pinloom::testing::kPatience.count()
                     << " ms";

    EXPECT_FALSE(store.loadAPIKey());
    // Everything the store and the keyring client log goes to a file, which must not hold the key.
    const std::string logPath = std::string(std::getenv("HOME")) + "/stderr.log";
    // Keeps a second descriptor for the real standard error, to be put back when the test ends.
    // Both daemons were started earlier, so the redirection does not reach them.
    const int savedStderr = ::dup(2);
    const int logFile = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(logFile, 0);
    ::dup2(logFile, 2);
    ::close(logFile);
    // A destructor does the restoring, so it also happens when the test is left early.
    struct RestoreStderr {
        int fd;
        ~RestoreStderr() {
            ::dup2(fd, 2);
            ::close(fd);
        }
    } restore{savedStderr};
    store.saveAPIKey(" AIzaRoundTrip-钥匙 \n", true);
    EXPECT_EQ(store.loadAPIKey(), "AIzaRoundTrip-钥匙");
    // Again characters, not bytes: 13 letters, a hyphen and two Chinese characters make 16, where
    // UTF-8 needs 20 bytes.
    EXPECT_EQ(store.storedAPIKeyLength(), 16);
    // Changes from a synchronised to a local key, so the next read would reveal a leftover first
    // copy.
    store.saveAPIKey("AIzaReplaced", false);
    EXPECT_EQ(store.loadAPIKey(), "AIzaReplaced");
    store.deleteAPIKey();
    EXPECT_FALSE(store.loadAPIKey());
    store.deleteAPIKey();  // nothing left: still succeeds

    std::ifstream log(logPath);
    const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // Searches for the ASCII part of the key alone, so a log that escaped the Chinese characters
    // would still be caught.
    EXPECT_EQ(logged.find("AIzaRoundTrip"), std::string::npos);
    EXPECT_EQ(logged.find("AIzaReplaced"), std::string::npos);
}
