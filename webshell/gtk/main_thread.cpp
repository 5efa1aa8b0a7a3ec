#include "webshell/gtk/main_thread.h"

#include <glib.h>

#include "webshell/gtk/backend_state.h"

namespace webshell::gtk {

bool on_main_thread(const Runtime& runtime) {
  const BackendState* state = find_backend_state(runtime);
  return state != nullptr && state->main_thread == std::this_thread::get_id();
}

bool post(Runtime& runtime, std::function<void()> task) {
  BackendState* state = find_backend_state(runtime);
  if (state == nullptr) return false;
  std::lock_guard lock(state->post_mutex);
  if (state->closed) return false;
  auto* heap = new std::function<void()>(std::move(task));
  // An idle source on the default context (never g_main_context_invoke, which would run the
  // task on the calling thread while no one owns the context).
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return true;
}

}  // namespace webshell::gtk
