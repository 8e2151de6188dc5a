// Low Power Mode on the desktop against a private message bus standing in for the system bus, with
// the test playing the power profiles daemon.
#include "PinloomIME/app/DesktopPowerState.h"
#include "PinloomIME/app/GLibLoopQuit.h"
#include "platform/tests/TestSupport.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace pinloom {
namespace {

using namespace std::chrono_literals;

// Registration takes the first interface of this node, so the power profiles interface has to stay
// first if others are added.
constexpr const char* kIntrospection = R"(<node>
  <interface name="net.hadess.PowerProfiles">
    <property name="ActiveProfile" type="s" access="readwrite"/>
  </interface>
</node>)";

// The daemon's one property, served from a GLib context on a thread of its own.
class FakePowerProfiles {
public:
    // Returns once the thread has tried to connect, register and take the name, or after
    // kPatience. It does not report failure itself, so a test checks owned() before going on.
    FakePowerProfiles(const std::string& address, std::string profile) : profile_(std::move(profile)) {
        thread_ = std::thread([this, address] { run(address); });
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, testing::kPatience, [&] { return started_; });
    }
    ~FakePowerProfiles() {
        // The loop must end and the thread be joined before the two unrefs, because run() uses
        // both the loop and the context until its last line.
        quitLoopOnItsContext(loop_, context_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    // Written by the thread before it sets started_ under the mutex, so a constructor that saw
    // started_ also sees the final value here.
    bool owned() const { return owned_; }

    // Called from the test's thread and needs a connection, so only after owned() was true. The
    // value is stored before the signal goes out, so a client that reads the property in answer to
    // the signal gets the new profile.
    void setProfile(const std::string& profile) {
        {
            // The lock ends with this block. getProperty takes the same mutex on the loop's thread
            // and should not wait for the bus traffic below.
            std::lock_guard guard(mutex_);
            profile_ = profile;
        }
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&changed, "{sv}", "ActiveProfile", g_variant_new_string(profile.c_str()));
        g_dbus_connection_emit_signal(
            connection_, nullptr, "/net/hadess/PowerProfiles", "org.freedesktop.DBus.Properties", "PropertiesChanged",
            g_variant_new("(sa{sv}as)", "net.hadess.PowerProfiles", &changed, nullptr), nullptr);
        // Pushes the signal out to the bus before returning, so the test's waiting time is not
        // spent on a message still queued here.
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

private:
    static GVariant* getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GError**, gpointer data) {
        auto* self = static_cast<FakePowerProfiles*>(data);
        std::lock_guard guard(self->mutex_);
        if (std::string_view(name) != "ActiveProfile") return nullptr;
        return g_variant_new_string(self->profile_.c_str());
    }

    void run(const std::string& address) {
        // GDBus delivers calls for an object to the context that was the thread's default when it
        // was registered. Without this push, property reads would go to the global default
        // context, which nothing here runs.
        g_main_context_push_thread_default(context_);
        connection_ =
            g_dbus_connection_new_for_address_sync(address.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable{nullptr, &FakePowerProfiles::getProperty, nullptr, {}};
        guint object = 0;
        if (connection_) {
            // The object is registered before the name is requested, so a client that sees the
            // name appear can read ActiveProfile at once.
            object = g_dbus_connection_register_object(connection_, "/net/hadess/PowerProfiles", node->interfaces[0],
                                                       &vtable, this, nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "net.hadess.PowerProfiles", 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                5000, nullptr, nullptr);
            owned_ = reply != nullptr;
            if (reply) g_variant_unref(reply);
        }
        {
            std::lock_guard guard(mutex_);
            // Set even when the connection failed, so the constructor need not sit out its whole
            // wait to learn that.
            started_ = true;
        }
        ready_.notify_all();
        if (connection_) g_main_loop_run(loop_);
        if (connection_) {
            g_dbus_connection_unregister_object(connection_, object);
            // Closing the connection makes the bus drop the name. The end of the test relies on
            // this to make the daemon disappear.
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(context_);
    }

    GMainContext* context_ = g_main_context_new();
    GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
    GDBusConnection* connection_ = nullptr;
    std::mutex mutex_;
    std::condition_variable ready_;
    bool started_ = false;
    bool owned_ = false;
    std::string profile_;
    std::thread thread_;
};

// Polls every 10 ms and returns as soon as the value matches. A value that already matched would
// prove nothing, so the test asks for the opposite each time: true, false, true, then false.
bool becomes(const DesktopPowerState& power, bool wanted) {
    const auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
    while (power.isLowPowerModeEnabled() != wanted && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    return power.isLowPowerModeEnabled() == wanted;
}

TEST(DesktopPowerState, lowPowerFollowsThePowerSaverProfileAndIsOffWithoutTheDaemon) {
    if (!std::filesystem::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
    testing::Child daemon({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address"}, true);
    ASSERT_TRUE(daemon.started());
    const auto address = daemon.readLine(testing::kPatience);
    ASSERT_TRUE(address && !address->empty()) << "the private bus did not start";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address->c_str(), 1);

    // Built after the environment variable points at the private bus, so the system bus it looks
    // up is that one.
    DesktopPowerState power;
    // False is also what it would say before hearing anything, so the pause gives a wrong answer
    // time to show.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(power.isLowPowerModeEnabled()) << "no daemon: not low power";
    {
        // Starts in power-saver without emitting a signal, so the first change to true has to come
        // from reading the property when the name appears.
        FakePowerProfiles profiles(*address, "power-saver");
        ASSERT_TRUE(profiles.owned());
        EXPECT_TRUE(becomes(power, true)) << "the daemon appeared in the power saver profile";
        profiles.setProfile("balanced");
        EXPECT_TRUE(becomes(power, false));
        profiles.setProfile("power-saver");
        EXPECT_TRUE(becomes(power, true));
    }
    // The last profile was power-saver and no signal followed it, so false can only come from the
    // name vanishing.
    EXPECT_TRUE(becomes(power, false)) << "the daemon went away";
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace pinloom
