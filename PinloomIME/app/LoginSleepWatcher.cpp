/*
 * Waits on a background thread for the login manager's sleep signal and passes it to two
 * callbacks. The constructor stores the callbacks before it starts the thread; run then connects,
 * subscribes and loops. The destructor must interrupt it in either phase: the cancellable ends a
 * blocking connect, the queued quit ends the loop. Joining comes last, so no callback runs after
 * destruction, and the watcher must not be destroyed from within one.
 */
#include "PinloomIME/app/LoginSleepWatcher.h"

#include "PinloomIME/app/GLibLoopQuit.h"
#include "platform/Log.h"

#include <gio/gio.h>

#include <atomic>
#include <thread>

namespace pinloom {

struct LoginSleepWatcher::State {
    std::function<void()> onWake;
    std::function<void()> onSleep;
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GCancellable* cancellable = g_cancellable_new();
    std::atomic<bool> stopping{false};
    std::atomic<bool> listening{false};
    std::thread thread;

    ~State() {
        g_object_unref(cancellable);
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    static void signalled(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
        // Anyone on the bus can only reach us through the login manager's name; the value is checked all the same.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
        // PrepareForSleep carries true before the machine sleeps and false after it resumes.
        gboolean goingToSleep = TRUE;
        g_variant_get(parameters, "(b)", &goingToSleep);
        auto* state = static_cast<State*>(data);
        if (!goingToSleep) state->onWake();
        else if (state->onSleep) state->onSleep();
    }

    void run() {
        // The subscription delivers on the context that is thread-default when it is made, so this
        // precedes it.
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, cancellable, &error);
        GDBusConnection* bus = nullptr;
        if (address) {
            // A private connection: the shared one would end the process when the bus goes away.
            bus = g_dbus_connection_new_for_address_sync(
                address,
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, cancellable, &error);
            g_free(address);
        }
        if (!bus) {
            // A connect cancelled by the destructor also fails, which is no reason to log.
            if (!stopping)
                platform::Logger("updates").info(std::string("no system bus for wake notices: ") +
                                                 (error ? error->message : "unknown error"));
            if (error) g_error_free(error);
            g_main_context_pop_thread_default(context);
            return;
        }
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        const guint subscription = g_dbus_connection_signal_subscribe(
            bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
            "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &State::signalled, this, nullptr);
        listening = true;
        // A stop seen here skips the loop; one that comes just after the check still ends it,
        // because the quit waits as a source on the context.
        if (!stopping) g_main_loop_run(loop);
        listening = false;
        g_dbus_connection_signal_unsubscribe(bus, subscription);
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        // Callbacks already queued on the context are dropped with it.
        while (g_main_context_iteration(context, FALSE)) {}
        g_main_context_pop_thread_default(context);
    }
};

LoginSleepWatcher::LoginSleepWatcher(std::function<void()> onWake, std::function<void()> onSleep)
    : state_(std::make_shared<State>()) {
    state_->onWake = std::move(onWake);
    state_->onSleep = std::move(onSleep);
    state_->thread = std::thread([state = state_.get()] { state->run(); });
}

LoginSleepWatcher::~LoginSleepWatcher() {
    // Set before the cancel, so that run, on its way out of a cancelled connect, already sees it.
    state_->stopping = true;
    g_cancellable_cancel(state_->cancellable);
    quitLoopOnItsContext(state_->loop, state_->context);
    // run uses State through a raw pointer, so the thread must end before state_ is released.
    if (state_->thread.joinable()) state_->thread.join();
}

bool LoginSleepWatcher::isListening() const { return state_->listening; }

}  // namespace pinloom
