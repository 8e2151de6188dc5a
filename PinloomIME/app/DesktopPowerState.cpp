/*
 * Keeps one atomic flag up to date from a background thread. The constructor starts State::run,
 * which reads the power saver setting once, then follows its change signal on a private GLib
 * context until the destructor queues a quit and joins. Readers touch only the flag, so they
 * neither block nor call GLib.
 */
#include "PinloomIME/app/DesktopPowerState.h"

#include "PinloomIME/app/GLibLoopQuit.h"

#include <gio/gio.h>

#include <atomic>
#include <thread>

namespace pinloom {

struct DesktopPowerState::State {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::atomic<bool> lowPower{false};
    std::thread thread;

    ~State() {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    static void changed(GObject* monitor, GParamSpec*, gpointer data) {
        static_cast<State*>(data)->lowPower =
            g_power_profile_monitor_get_power_saver_enabled(G_POWER_PROFILE_MONITOR(monitor));
    }

    void run() {
        // GDBus delivers signals on the context that is thread-default when they are subscribed
        // to, so this comes before the monitor is obtained.
        g_main_context_push_thread_default(context);
        // The monitor watches the daemon over the shared system bus connection, which by default
        // ends the process when the bus goes away; a restarted bus must not take the input method down.
        if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr)) {
            g_dbus_connection_set_exit_on_close(bus, FALSE);
            g_object_unref(bus);
        }
        GPowerProfileMonitor* monitor = g_power_profile_monitor_dup_default();
        gulong handler = 0;
        if (monitor) {
            handler = g_signal_connect(monitor, "notify::power-saver-enabled", G_CALLBACK(&State::changed), this);
            // Read after connecting, so a change between the two is not missed.
            lowPower = g_power_profile_monitor_get_power_saver_enabled(monitor);
        }
        // Runs without a monitor too; the flag then stays false until the quit arrives.
        g_main_loop_run(loop);
        if (monitor) {
            g_signal_handler_disconnect(monitor, handler);
            g_object_unref(monitor);
        }
        while (g_main_context_iteration(context, FALSE)) {}
        g_main_context_pop_thread_default(context);
    }
};

DesktopPowerState::DesktopPowerState() : state_(std::make_shared<State>()) {
    state_->thread = std::thread([state = state_.get()] { state->run(); });
}

DesktopPowerState::~DesktopPowerState() {
    // The join must finish before state_ goes, since the thread holds only a raw pointer to it.
    quitLoopOnItsContext(state_->loop, state_->context);
    if (state_->thread.joinable()) state_->thread.join();
}

bool DesktopPowerState::isLowPowerModeEnabled() const { return state_->lowPower; }

}  // namespace pinloom
