/*
 * Attaches a one-shot idle source to the loop's context, so the quit is called by the thread that
 * iterates that context.
 */
#include "PinloomIME/app/GLibLoopQuit.h"

namespace pinloom {

void quitLoopOnItsContext(GMainLoop* loop, GMainContext* context) {
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop, nullptr);
    g_source_attach(quit, context);
    g_source_unref(quit);
}

}  // namespace pinloom
