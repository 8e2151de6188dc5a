/*
 * Presents a platform main loop to GLib as one event source. GLib asks prepare and check whether
 * work is due, sleeps no longer than the next deadline, then has dispatch run the work. A wake
 * sets a flag in the source and interrupts the sleep, so new work does not wait out an old
 * timeout.
 */
#include "PinloomIME/ibus/GLibLoopDriver.h"

#include <glib.h>

#include <atomic>
#include <cmath>
#include <limits>

namespace pinloom::ibus {

struct GLibLoopDriver::Source {
    GSource base;
    platform::MainLoop* loop;
    std::function<void()>* onQuit;
    std::atomic<bool> woken;
};

namespace {

using Source = GLibLoopDriver::Source;

gboolean prepare(GSource* base, gint* timeout) {
    auto* source = reinterpret_cast<Source*>(base);
    if (source->woken.load()) {
        *timeout = 0;
        return TRUE;
    }
    const auto next = source->loop->secondsUntilDue();
    if (!next) {
        *timeout = -1;
        return FALSE;
    }
    if (*next <= 0) {
        *timeout = 0;
        return TRUE;
    }
    // Rounded up: 0.0004 s becomes 1 ms, where 0 would make GLib spin until the deadline.
    const double ms = std::ceil(*next * 1000);
    *timeout = ms > std::numeric_limits<gint>::max() ? std::numeric_limits<gint>::max() : static_cast<gint>(ms);
    return FALSE;
}

gboolean check(GSource* base) {
    auto* source = reinterpret_cast<Source*>(base);
    if (source->woken.load()) return TRUE;
    const auto next = source->loop->secondsUntilDue();
    return next && *next <= 0;
}

gboolean dispatch(GSource* base, GSourceFunc, gpointer) {
    auto* source = reinterpret_cast<Source*>(base);
    // Cleared before the work runs, so a wake raised during it survives and brings another pass.
    source->woken = false;
    source->loop->dispatchDue();
    if (source->loop->takeQuitRequest() && *source->onQuit) (*source->onQuit)();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs kFuncs = {prepare, check, dispatch, nullptr, nullptr, nullptr};

}  // namespace

GLibLoopDriver::GLibLoopDriver(platform::MainLoop& loop, std::function<void()> onQuit)
    : loop_(loop), onQuit_(std::move(onQuit)) {
    source_ = reinterpret_cast<Source*>(g_source_new(&kFuncs, sizeof(Source)));
    source_->loop = &loop;
    source_->onQuit = &onQuit_;
    // Starts true, so work queued before the driver existed gets a first pass.
    new (&source_->woken) std::atomic<bool>(true);
    g_source_attach(&source_->base, nullptr);
    Source* source = source_;
    loop_.setWakeHandler([source] {
        source->woken = true;
        g_main_context_wakeup(nullptr);
    });
}

GLibLoopDriver::~GLibLoopDriver() {
    // The handler captures the raw source, so it goes before the source does.
    loop_.setWakeHandler({});
    g_source_destroy(&source_->base);
    g_source_unref(&source_->base);
}

}  // namespace pinloom::ibus
