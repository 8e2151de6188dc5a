// The update checker's wake source against a private message bus standing in for the system bus,
// with the test owning the login manager's name.
#include "PinloomIME/app/LoginSleepWatcher.h"
#include "platform/tests/TestSupport.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace pinloom {
namespace {

using namespace std::chrono_literals;

// Sets DBUS_SYSTEM_BUS_ADDRESS for its lifetime.
class SystemBusAddress {
public:
    explicit SystemBusAddress(const std::string& address) {
        // An unset variable gives a null pointer, which must not reach the string assignment, so
        // previous_ stays empty in that case.
        if (const char* value = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) previous_ = value;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    }
    ~SystemBusAddress() {
        if (previous_) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previous_->c_str(), 1);
        else ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

private:
    // Empty means the variable was not set, and the destructor then unsets it again. A variable
    // set to an empty string is held as an empty string and comes back as one.
    std::optional<std::string> previous_;
};

// Returns a reference the caller must unref, or null on failure, as no error is collected. The
// message bus flag makes GIO say hello to the daemon and get a unique name, without which the bus
// routes nothing for the connection.
GDBusConnection* connect(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(address.c_str(),
                                                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, nullptr);
}

// Broadcasts the signal, as the destination is null. A fresh variant from g_variant_new is
// floating and the emit call consumes it, so each call needs its own.
void emitPrepareForSleep(GDBusConnection* connection, GVariant* parameters) {
    g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                  "PrepareForSleep", parameters, nullptr);
    // Emitting only queues the message. The flush blocks until it is written out, so the waits in
    // the test start after the signal has left.
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
}

TEST(LoginSleepWatcher, onlyTheLoginManagersSignalReportsASleepOrAWake) {
    if (!std::filesystem::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
    testing::Child daemon({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address"}, true);
    ASSERT_TRUE(daemon.started());
    const auto address = daemon.readLine(testing::kPatience);
    ASSERT_TRUE(address && !address->empty()) << "the private bus did not start";
    // Must stand before the watcher is built, which looks for the system bus at this address.
    // Being declared after the daemon, it is destroyed first.
    const SystemBusAddress systemBus(*address);

    GDBusConnection* manager = connect(*address);
    // Never asks for the login manager's name, so its signal differs from a real wake only in the
    // sender.
    GDBusConnection* impostor = connect(*address);
    ASSERT_NE(manager, nullptr);
    ASSERT_NE(impostor, nullptr);
    // The call is synchronous, so the request for the name has been answered before the watcher
    // starts.
    GVariant* owned =
        g_dbus_connection_call_sync(manager, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 0u),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(owned, nullptr);
    g_variant_unref(owned);

    // Atomic because the counts change while this thread merely sleeps, so the callbacks run on
    // another one. They are declared outside the block to outlive the watcher and be read after
    // it.
    std::atomic<int> wakes{0};
    std::atomic<int> sleeps{0};
    {
        LoginSleepWatcher watcher([&] { ++wakes; }, [&] { ++sleeps; });
        const auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
        while (!watcher.isListening() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(watcher.isListening());
        std::this_thread::sleep_for(300ms);  // the bus installs the watcher's match rule

        emitPrepareForSleep(impostor, g_variant_new("(b)", FALSE));  // not the login manager
        emitPrepareForSleep(manager, g_variant_new("(b)", TRUE));  // going to sleep
        emitPrepareForSleep(manager, g_variant_new("(s)", "no"));  // not the signal's form
        // That nothing was reported can only be shown by waiting. One sleep and no wake means that
        // just the middle one of the three signals counted.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(wakes.load(), 0);
        EXPECT_EQ(sleeps.load(), 1);
        emitPrepareForSleep(manager, g_variant_new("(b)", FALSE));  // woke up
        const auto woke = std::chrono::steady_clock::now() + testing::kPatience;
        while (wakes == 0 && std::chrono::steady_clock::now() < woke) std::this_thread::sleep_for(10ms);
        // The loop ends at the first wake, and this extra wait would let a second report of the
        // same signal show up.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(wakes.load(), 1);
    }
    // Gone with the watcher: nothing more is reported.
    emitPrepareForSleep(manager, g_variant_new("(b)", FALSE));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(wakes.load(), 1);
    g_object_unref(impostor);
    g_object_unref(manager);
}

}  // namespace
}  // namespace pinloom
