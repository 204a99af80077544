/*
 * Turns GTK file drags over a window into "drag-drop" events on the shared event hub, addressed to
 * the window's label. One DropState is shared by the five signal closures. It records whether the
 * page has been sent "enter" and whether the dragged paths are still loading. This way the page
 * hears enter before any over, and hears leave only after an enter.
 */
#include "shell/drop_target.hpp"

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/callback.hpp"
#include "shell/events.hpp"
#include "shell/gobject_ptr.hpp"

namespace lirn_lib::shell {
namespace {

using Json = nlohmann::json;

// Outlives attach_drop_target: each closure holds a shared pointer to it, released when that
// closure's connection is destroyed.
struct DropState {
  std::string label;
  bool entered = false;  // "enter" was sent for this drag
  bool waiting = false;  // the pointer came in; its paths are still loading
  double x = 0, y = 0;
};

// A missing value, or one that holds no file list, gives an empty array.
Json paths_of(const GValue* value) {
  Json out = Json::array();
  if (!value || !G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) return out;
  auto* list = static_cast<GdkFileList*>(g_value_get_boxed(value));
  GSList* files = list ? gdk_file_list_get_files(list) : nullptr;
  for (GSList* l = files; l; l = l->next) {
    // Only files of this machine have a path; the page can do nothing with the others.
    if (GFreePtr<char> path{g_file_get_path(G_FILE(l->data))}) out.push_back(path.get());
  }
  // Frees only the list cells; the GFile objects stay with the file list.
  g_slist_free(files);
  return out;
}

Json position(double x, double y) { return {{"x", x}, {"y", y}}; }

void send(const DropState& s, Json payload) { event_hub().emit(kDragDrop, s.label, payload); }

void send_enter(DropState& s, GtkDropTarget* target) {
  s.entered = true;
  s.waiting = false;
  send(s, {{"type", "enter"},
           {"paths", paths_of(gtk_drop_target_get_value(target))},
           {"position", position(s.x, s.y)}});
}

}  // namespace

void attach_drop_target(GtkWidget* widget, const std::string& window_label) {
  GtkDropTarget* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
  // Preloading fetches the dragged value during the drag, so "enter" can carry the paths before
  // any drop.
  gtk_drop_target_set_preload(target, TRUE);
  // In the capture phase this controller on the parent handles the drag before the web view inside
  // it does.
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(target), GTK_PHASE_CAPTURE);
  auto state = std::make_shared<DropState>();
  state->label = window_label;

  connect_signal<GdkDragAction(GtkDropTarget*, double, double)>(
      target, "enter", [state](GtkDropTarget* t, double x, double y) {
        state->entered = false;
        state->x = x;
        state->y = y;
        // If the value has not arrived yet, the enter is postponed until notify::value reports it.
        if (gtk_drop_target_get_value(t))
          send_enter(*state, t);
        else
          state->waiting = true;
        return GDK_ACTION_COPY;
      });
  connect_signal<void(GObject*, GParamSpec*)>(target, "notify::value",
                                              [state](GObject* t, GParamSpec*) {
                                                auto* dt = GTK_DROP_TARGET(t);
                                                // Only a postponed enter is sent. A value change
                                                // after enter, or after leave has cleared waiting,
                                                // sends nothing.
                                                if (state->waiting && gtk_drop_target_get_value(dt))
                                                  send_enter(*state, dt);
                                              });
  connect_signal<GdkDragAction(GtkDropTarget*, double, double)>(
      target, "motion", [state](GtkDropTarget*, double x, double y) {
        // The position is recorded even before enter is sent, so a postponed enter carries the
        // latest one.
        state->x = x;
        state->y = y;
        if (state->entered) send(*state, {{"type", "over"}, {"position", position(x, y)}});
        return GDK_ACTION_COPY;
      });
  connect_signal<void(GtkDropTarget*)>(target, "leave", [state](GtkDropTarget*) {
    // GTK also leaves right before a drop; the drop itself ends the drag for the page then.
    bool was_entered = state->entered;
    state->entered = false;
    state->waiting = false;
    if (was_entered) send(*state, {{"type", "leave"}});
  });
  connect_signal<gboolean(GtkDropTarget*, const GValue*, double, double)>(
      target, "drop", [state](GtkDropTarget*, const GValue* value, double x, double y) {
        state->entered = false;
        state->waiting = false;
        send(*state, {{"type", "drop"}, {"paths", paths_of(value)}, {"position", position(x, y)}});
        // TRUE accepts the drop. The page gets "drop" without a prior "leave", since leave cleared
        // entered.
        return TRUE;
      });
  gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(target));
}

}  // namespace lirn_lib::shell
