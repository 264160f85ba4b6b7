// Test helper: a small GTK window at (0, 0) that can be dragged from.
//   drag_source uris URI...   offers the URIs (escaped) as text/uri-list
//   drag_source text TEXT     offers plain text only
#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace {
std::vector<std::string> g_items;
bool g_uris = true;

void on_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    if (g_uris) {
        std::vector<gchar*> v;
        for (auto& s : g_items) v.push_back(s.data());
        v.push_back(nullptr);
        gtk_selection_data_set_uris(data, v.data());
    } else {
        gtk_selection_data_set_text(data, g_items.empty() ? "" : g_items[0].c_str(), -1);
    }
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || !gtk_init_check(&argc, &argv)) return 2;
    g_uris = std::string(argv[1]) == "uris";
    for (int i = 2; i < argc; ++i) {
        // URIs travel escaped: "file:///图纸/传动轴.pdf" goes as "file:///%E5%9B%BE…".
        gchar* esc = g_uris ? g_uri_escape_string(argv[i], "!$&'()*+,;=:@/%~?#", FALSE) : g_strdup(argv[i]);
        g_items.emplace_back(esc);
        g_free(esc);
    }
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w), "drag-source");
    gtk_window_set_decorated(GTK_WINDOW(w), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(w), 200, 200);
    gtk_window_move(GTK_WINDOW(w), 0, 0);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("拖我"));
    gtk_container_add(GTK_CONTAINER(w), box);
    GtkTargetEntry uri{const_cast<char*>("text/uri-list"), 0, 0};
    GtkTargetEntry text{const_cast<char*>("text/plain;charset=utf-8"), 0, 1};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, g_uris ? &uri : &text, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), nullptr);
    g_signal_connect(w, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(w);
    gtk_main();
    return 0;
}
