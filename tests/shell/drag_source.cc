// A small window of the test's own whose label, dragged with the primary button, carries the
// files and folders named on its command line, as a file manager's drag does.
//   usage: lirn_test_drag_source <absolute path>...
#include <gtk/gtk.h>

namespace {

struct Paths {
  int count;
  char** paths;
};

GdkContentProvider* prepare(GtkDragSource*, double, double, gpointer data) {
  auto* p = static_cast<Paths*>(data);
  GSList* files = nullptr;
  for (int i = p->count - 1; i >= 0; --i) files = g_slist_prepend(files, g_file_new_for_path(p->paths[i]));
  GdkFileList* list = gdk_file_list_new_from_list(files);
  g_slist_free_full(files, g_object_unref);
  GValue value = G_VALUE_INIT;
  g_value_init(&value, GDK_TYPE_FILE_LIST);
  g_value_take_boxed(&value, list);
  GdkContentProvider* provider = gdk_content_provider_new_for_value(&value);
  g_value_unset(&value);
  return provider;
}

void activate(GtkApplication* app, gpointer data) {
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "lirn drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 120);
  GtkWidget* label = gtk_label_new("drag me");
  GtkDragSource* source = gtk_drag_source_new();
  gtk_drag_source_set_actions(source, GDK_ACTION_COPY);
  g_signal_connect(source, "prepare", G_CALLBACK(prepare), data);
  gtk_widget_add_controller(label, GTK_EVENT_CONTROLLER(source));
  gtk_window_set_child(GTK_WINDOW(window), label);
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
  Paths paths{argc - 1, argv + 1};
  GtkApplication* app = gtk_application_new("dev.lirn.test.dragsource", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), &paths);
  int status = g_application_run(G_APPLICATION(app), 1, argv);
  g_object_unref(app);
  return status;
}
