// The desktop window on GTK 3 and WebKitGTK 4.1, built as a module of its own and loaded by
// load_window_host (host_load.cpp). Only the entry point below is exported.
//
// The page reaches the program through the script message handler "bridge", registered with
// a reply: the page posts a JSON text and its promise resolves with the answer's JSON text.
// Drops are taken by the window itself (text/uri-list only); the web view is no drop target,
// so a drop never makes it navigate. Every callback from the toolkit catches what the
// program's handlers throw.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/window/host.hpp"

namespace kv::platform {
namespace {

namespace wf = winframe;

// Exceptions must not unwind through the toolkit's C frames. What is thrown here is lost, so a
// caller that needs to know about failure sets a flag as its last step inside, as on_message does.
template <class F>
void guarded(F&& f) noexcept {
    try {
        f();
    } catch (...) {
    }
}

// Takes over the function that post put on the heap, and frees it even when the call throws.
// G_SOURCE_REMOVE makes it run once.
gboolean run_posted(gpointer data) {
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
    guarded([&] { (*fn)(); });
    return G_SOURCE_REMOVE;
}

// The default covers the bottom right corner and any value that is no edge, so begin_drag sorts
// out Move before calling this.
GdkWindowEdge edge_of(wf::Hit h) {
    switch (h) {
    case wf::Hit::Left: return GDK_WINDOW_EDGE_WEST;
    case wf::Hit::Right: return GDK_WINDOW_EDGE_EAST;
    case wf::Hit::Top: return GDK_WINDOW_EDGE_NORTH;
    case wf::Hit::TopLeft: return GDK_WINDOW_EDGE_NORTH_WEST;
    case wf::Hit::TopRight: return GDK_WINDOW_EDGE_NORTH_EAST;
    case wf::Hit::Bottom: return GDK_WINDOW_EDGE_SOUTH;
    case wf::Hit::BottomLeft: return GDK_WINDOW_EDGE_SOUTH_WEST;
    default: return GDK_WINDOW_EDGE_SOUTH_EAST;
    }
}

// "标签 (*.pdf;*.png)" into a filter.
GtkFileFilter* filter_of(const std::string& text) {
    GtkFileFilter* f = gtk_file_filter_new();
    // Searches from the end, so a label may hold brackets of its own: "A (b) (*.png)" yields the
    // patterns "*.png".
    auto open = text.rfind('(');
    auto close = text.rfind(')');
    std::string label = text, patterns;
    if (open != std::string::npos && close != std::string::npos && close > open) {
        patterns = text.substr(open + 1, close - open - 1);
        label = text;
    }
    gtk_file_filter_set_name(f, label.c_str());
    std::size_t at = 0;
    // The test is <= because a trailing semicolon leaves at equal to the size. For "*.pdf;" that
    // last round takes an empty piece, adds nothing and ends.
    while (at <= patterns.size()) {
        auto semi = patterns.find(';', at);
        std::string p = patterns.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
        while (!p.empty() && p.front() == ' ') p.erase(p.begin());
        while (!p.empty() && p.back() == ' ') p.pop_back();
        if (!p.empty()) {
            // Patterns match case-insensitively, as on the system the filters come from.
            std::string ci;
            // Each letter becomes a set of both cases: "*.pdf" turns into "*.[pP][dD][fF]".
            // Digits, dots and the star pass unchanged.
            for (char c : p) {
                if (std::isalpha(static_cast<unsigned char>(c))) {
                    ci += '[';
                    ci += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    ci += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                    ci += ']';
                } else {
                    ci += c;
                }
            }
            gtk_file_filter_add_pattern(f, ci.c_str());
        }
        if (semi == std::string::npos) break;
        at = semi + 1;
    }
    // A text without brackets, or with nothing between them, gives a filter that shows every file.
    if (patterns.empty()) gtk_file_filter_add_pattern(f, "*");
    return f;
}

// Blocks in a nested main loop until the user answers, so posted functions and page messages can
// still run meanwhile. Cancelling gives an empty list.
std::vector<std::string> run_chooser(GtkWindow* parent, GtkFileChooserAction action, const std::string& start,
                                     const std::vector<std::string>& filters, bool many) {
    GtkFileChooserNative* d = gtk_file_chooser_native_new(
        action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "选择文件夹" : "打开", parent, action, "确定", "取消");
    GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
    gtk_file_chooser_set_select_multiple(fc, many);
    // The chooser takes over each new filter's floating reference, so there is nothing to free
    // here.
    for (const auto& t : filters) gtk_file_chooser_add_filter(fc, filter_of(t));
    if (!start.empty()) gtk_file_chooser_set_current_folder(fc, start.c_str());
    std::vector<std::string> out;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(fc);
        for (GSList* l = names; l; l = l->next) {
            // Copied before the free: the list and each of its strings are separate allocations
            // that the caller owns.
            out.emplace_back(static_cast<char*>(l->data));
            g_free(l->data);
        }
        g_slist_free(names);
    }
    // A native chooser is a plain object, not a widget, so it is released by unref and not by
    // gtk_widget_destroy.
    g_object_unref(d);
    return out;
}

// Runs one window with its web view. run_script, set_title, present and destroy only queue work
// through post; the other methods touch GTK at once and belong on the thread that runs the main
// loop. win_, view_ and menu_ go null when the window is destroyed, so code that uses them later
// has to test them first.
class GtkHost : public WindowHost {
public:
    ~GtkHost() override = default;

    // Must come before run. Every signal below carries this object as its data, so the host has to
    // outlive the window.
    void create(const WindowSpec& spec, WindowEvents events) override {
        // Stored first, so that a callback fired during the set-up already finds its handlers.
        ev_ = std::move(events);
        win_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_title(win_, spec.title.c_str());
        gtk_window_set_decorated(win_, FALSE);
        gtk_window_set_default_size(win_, spec.width, spec.height);
        // Gives restored_size an answer before the first configure-event arrives.
        normal_ = {spec.width, spec.height};
        GdkGeometry g{};
        g.min_width = spec.min_width;
        g.min_height = spec.min_height;
        gtk_window_set_geometry_hints(win_, nullptr, &g, GDK_HINT_MIN_SIZE);
        gtk_window_set_position(win_, GTK_WIN_POS_CENTER);

        GdkRGBA bg{};
        gdk_rgba_parse(&bg, spec.background.c_str());
        GtkCssProvider* css = gtk_css_provider_new();
        std::string rule = "window { background-color: " + spec.background + "; }";
        gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
        // Attached to this window's own style context and not to the screen, so the dialogs keep
        // their theme. The context holds its own reference, hence the unref.
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(win_)), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);

        std::string data = spec.data_dir.string(), cache = (spec.data_dir / "cache").string();
        WebKitWebsiteDataManager* dm = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(dm);
        g_object_unref(dm);
        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        // Connected before the name is registered, so no message can arrive without a receiver.
        // The part after "::" must equal the registered name.
        g_signal_connect(ucm, "script-message-with-reply-received::bridge", G_CALLBACK(on_message), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bridge", nullptr);
        view_ = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
        // The view keeps its own references to the context and the content manager; these drop the
        // ones from creation.
        g_object_unref(ctx);
        g_object_unref(ucm);
        webkit_web_view_set_background_color(view_, &bg);
        WebKitSettings* st = webkit_web_view_get_settings(view_);
        webkit_settings_set_enable_developer_extras(st, spec.debug);
        // The page itself comes from a file URI; this keeps its scripts from reading other files
        // through such URIs.
        webkit_settings_set_allow_file_access_from_file_urls(st, FALSE);
        debug_ = spec.debug;
        g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
        g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
        // These three only watch: they return FALSE, so the page still receives the events. What
        // they record feeds begin_drag and when_dragged.
        g_signal_connect(view_, "button-press-event", G_CALLBACK(on_press), this);
        g_signal_connect(view_, "button-release-event", G_CALLBACK(on_release), this);
        g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_motion), this);
        gtk_container_add(GTK_CONTAINER(win_), GTK_WIDGET(view_));

        // Drops go to the window, never to the web view.
        gtk_drag_dest_unset(GTK_WIDGET(view_));
        // Repeated after the view is realized, to clear a drop target set up by then.
        g_signal_connect_after(view_, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) { gtk_drag_dest_unset(w); }),
                               nullptr);
        GtkTargetEntry uri{const_cast<char*>("text/uri-list"), 0, 0};
        gtk_drag_dest_set(GTK_WIDGET(win_), GTK_DEST_DEFAULT_ALL, &uri, 1, GDK_ACTION_COPY);
        g_signal_connect(win_, "drag-data-received", G_CALLBACK(on_drop), this);

        g_signal_connect(win_, "window-state-event", G_CALLBACK(on_state), this);
        g_signal_connect(win_, "configure-event", G_CALLBACK(on_configure), this);
        g_signal_connect(win_, "delete-event", G_CALLBACK(on_delete), this);
        g_signal_connect(win_, "destroy", G_CALLBACK(on_destroy), this);

        // A path that is not absolute yields null, and then nothing is loaded.
        gchar* uri_text = g_filename_to_uri(spec.page.c_str(), nullptr, nullptr);
        if (uri_text) {
            webkit_web_view_load_uri(view_, uri_text);
            g_free(uri_text);
        }
    }

    // Returns once on_destroy has stopped the main loop.
    void run() override {
        gtk_widget_show_all(GTK_WIDGET(win_));
        if (win_) gtk_main();
    }

    // May be called from any thread, since adding an idle source is thread-safe. Functions run on
    // the main loop's thread in the order posted, and what is posted before run waits for the loop
    // to start.
    void post(std::function<void()> fn) override {
        g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), nullptr);
    }
    void run_script(const std::string& script) override {
        // The script is captured by value because the caller's string may be gone by then. view_
        // is tested when the function runs, as the window can close while it waits in the queue.
        post([this, script] {
            if (view_)
                webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr);
        });
    }
    void set_title(const std::string& title) override {
        post([this, title] {
            if (win_) gtk_window_set_title(win_, title.c_str());
        });
    }
    void present() override {
        post([this] {
            if (!win_) return;
            // Brings a minimised window back before raising it.
            if (state() == WindowState::Minimized) gtk_window_deiconify(win_);
            gtk_window_present(win_);
        });
    }
    void destroy() override {
        post([this] {
            if (win_) gtk_widget_destroy(GTK_WIDGET(win_));
        });
    }

    // Minimised is tested first, so a window that is both minimised and maximised reports
    // Minimized. Before the window is realized there is no state to read, and the answer is
    // Normal.
    WindowState state() override {
        if (!win_) return WindowState::Normal;
        GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(win_));
        GdkWindowState s = w ? gdk_window_get_state(w) : GdkWindowState(0);
        if (s & GDK_WINDOW_STATE_ICONIFIED) return WindowState::Minimized;
        if (s & GDK_WINDOW_STATE_MAXIMIZED) return WindowState::Maximized;
        return WindowState::Normal;
    }
    wf::Rect frame() override {
        int x = 0, y = 0, w = 0, h = 0;
        if (win_) {
            gtk_window_get_position(win_, &x, &y);
            gtk_window_get_size(win_, &w, &h);
        }
        return {x, y, w, h};
    }
    wf::Size restored_size() override { return normal_; }
    wf::Rect work_area() override { return monitor_rect(true); }
    wf::Rect monitor() override { return monitor_rect(false); }
    // In root coordinates, the same as the recorded press position, so the two can be compared.
    // Empty when the display has no seat or pointer.
    std::optional<wf::Point> pointer() override {
        GdkDisplay* d = gdk_display_get_default();
        GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
        GdkDevice* dev = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!dev) return std::nullopt;
        int x = 0, y = 0;
        gdk_device_get_position(dev, nullptr, &x, &y);
        return wf::Point{x, y};
    }
    void minimize() override {
        if (win_) gtk_window_iconify(win_);
    }
    void maximize() override {
        if (win_) gtk_window_maximize(win_);
    }
    void unmaximize() override {
        if (win_) gtk_window_unmaximize(win_);
    }
    void move(wf::Point to) override {
        if (win_) gtk_window_move(win_, to.x, to.y);
    }
    void set_bounds(wf::Rect r) override {
        if (!win_) return;
        gtk_window_resize(win_, r.width, r.height);
        gtk_window_move(win_, r.x, r.y);
    }
    void begin_drag(wf::Hit hit) override {
        if (!win_) return;
        // A resize starts from where the pointer is now, and from the press if that cannot be
        // read.
        auto p = pointer().value_or(wf::Point{press_x_, press_y_});
        // With no press recorded, the drag is started as if by button 1 at the current time.
        int button = press_button_ ? press_button_ : 1;
        guint32 t = press_time_ ? press_time_ : GDK_CURRENT_TIME;
        // A move is anchored at the press, so the window keeps up with the whole drag.
        if (hit == wf::Hit::Move) gtk_window_begin_move_drag(win_, button, press_x_, press_y_, t);
        else gtk_window_begin_resize_drag(win_, edge_of(hit), button, p.x, p.y, t);
    }
    // Arms a drag for the press in progress, replacing one that waits. The request may arrive
    // after the button is up again; it is then dropped, so the window does not stick to a free
    // pointer.
    void when_dragged(std::function<void()> start) override {
        drag_start_ = nullptr;
        if (!pressed_) return;
        drag_start_ = std::move(start);
        if (auto p = pointer()) start_drag_past(p->x, p->y);  // dragged before the call came
    }
    void begin_keyboard_drag(bool resize) override {
        if (!win_) return;
        auto p = pointer().value_or(wf::Point{0, 0});
        // Button 0 marks a drag without a mouse button, which the window manager steers by
        // keyboard.
        if (resize) gtk_window_begin_resize_drag(win_, GDK_WINDOW_EDGE_SOUTH_EAST, 0, p.x, p.y, GDK_CURRENT_TIME);
        else gtk_window_begin_move_drag(win_, 0, p.x, p.y, GDK_CURRENT_TIME);
    }
    void popup_menu(std::vector<MenuItem> items, wf::Point at) override {
        if (!win_) return;
        // The old menu goes before its items are replaced: its entries hold only indexes, which
        // would otherwise pick from the new list.
        if (menu_) gtk_widget_destroy(menu_);
        menu_items_ = std::move(items);
        menu_ = gtk_menu_new();
        for (std::size_t i = 0; i < menu_items_.size(); ++i) {
            GtkWidget* it = gtk_menu_item_new_with_label(menu_items_[i].label.c_str());
            gtk_widget_set_sensitive(it, menu_items_[i].enabled);
            // Index 0 is stored as a null pointer, and on_menu_item reads it back as 0, so the
            // first entry needs no special case.
            g_object_set_data(G_OBJECT(it), "kv-index", GSIZE_TO_POINTER(i));
            g_signal_connect(it, "activate", G_CALLBACK(on_menu_item), this);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_), it);
        }
        gtk_menu_attach_to_widget(GTK_MENU(menu_), GTK_WIDGET(win_), nullptr);
        gtk_widget_show_all(menu_);
        wf::Rect f = frame();
        // The point comes in root coordinates and the rectangle is relative to the window: (530,
        // 340) with the frame at (500, 300) gives (30, 40).
        GdkRectangle r{at.x - f.x, at.y - f.y, 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(menu_), gtk_widget_get_window(GTK_WIDGET(win_)), &r, GDK_GRAVITY_NORTH_WEST,
                               GDK_GRAVITY_NORTH_WEST, nullptr);
    }

    std::vector<std::string> open_file(const std::string& start, const std::vector<std::string>& filters,
                                       bool many) override {
        return run_chooser(win_, GTK_FILE_CHOOSER_ACTION_OPEN, start, filters, many);
    }
    std::vector<std::string> choose_folder(const std::string& start) override {
        return run_chooser(win_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, start, {}, false);
    }
    void message_box(const std::string& text, BoxIcon icon) override {
        // Any icon other than Warning is shown as an error.
        GtkMessageType type = icon == BoxIcon::Warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_ERROR;
        // Passed through "%s" so that a percent sign in the text is not read as a format. Without
        // a parent, the box also works when there is no window.
        GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", text.c_str());
        // Our own button text: the toolkit's would follow the system's language.
        gtk_dialog_add_button(GTK_DIALOG(d), "确定", GTK_RESPONSE_OK);
        gtk_window_set_title(GTK_WINDOW(d), "Velqor");
        gtk_dialog_run(GTK_DIALOG(d));
        // The events left by this are handled at once below, so the box disappears even if the
        // caller runs no main loop afterwards.
        gtk_widget_destroy(d);
        while (gtk_events_pending()) gtk_main_iteration();
    }

private:
    // Uses the monitor the window is on, else the primary one, else the first. Without a display
    // or monitor the rectangle is all zeros.
    wf::Rect monitor_rect(bool work) {
        GdkDisplay* d = gdk_display_get_default();
        if (!d) return {};
        GdkWindow* w = win_ ? gtk_widget_get_window(GTK_WIDGET(win_)) : nullptr;
        GdkMonitor* m = w ? gdk_display_get_monitor_at_window(d, w) : gdk_display_get_primary_monitor(d);
        if (!m) m = gdk_display_get_monitor(d, 0);
        if (!m) return {};
        GdkRectangle r{};
        // The work area leaves out panels and docks; the geometry is the whole monitor.
        if (work) gdk_monitor_get_workarea(m, &r);
        else gdk_monitor_get_geometry(m, &r);
        return {r.x, r.y, r.width, r.height};
    }

    // Hands the page's text to the call handler with an answer function that can be kept and
    // called later, from another thread too. The page's promise stays open until that function has
    // been called.
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self) {
        auto* h = static_cast<GtkHost*>(self);
        char* text = jsc_value_to_string(value);
        std::string msg = text ? text : "";
        g_free(text);
        // TRUE below announces a later reply, so the reply and its script context are held here
        // and released together in the posted answer.
        webkit_script_message_reply_ref(reply);
        JSCContext* ctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
        // Shared by all copies of answer: the first call wins, and later ones neither reply twice
        // nor release the references twice.
        auto once = std::make_shared<std::once_flag>();
        auto answer = [h, reply, ctx, once](const std::string& json) {
            std::call_once(*once, [&] {
                // Script values are created on the main loop's thread, whichever thread the answer
                // comes from.
                h->post([reply, ctx, json] {
                    JSCValue* v = jsc_value_new_string(ctx, json.c_str());
                    webkit_script_message_reply_return_value(reply, v);
                    g_object_unref(v);
                    webkit_script_message_reply_unref(reply);
                    g_object_unref(ctx);
                });
            });
        };
        bool taken = false;
        guarded([&] {
            if (h->ev_.call) {
                // taken is set after the call, so a handler that throws leaves it false. If it had
                // already answered, the error reply below is discarded by the once flag.
                h->ev_.call(msg, answer);
                taken = true;
            }
        });
        if (!taken) answer("{\"ok\": false, \"error\": \"程序出错\"}");
        return TRUE;
    }
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer self) {
        // TRUE suppresses the web view's menu; in debug mode it stays available.
        return static_cast<GtkHost*>(self)->debug_ ? FALSE : TRUE;
    }
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent e, gpointer self) {
        auto* h = static_cast<GtkHost*>(self);
        // Fires for each finished load, so the handler can run again after a reload.
        if (e == WEBKIT_LOAD_FINISHED && h->ev_.loaded) guarded([&] { h->ev_.loaded(); });
    }
    static gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer self) {
        auto* h = static_cast<GtkHost*>(self);
        h->press_button_ = static_cast<int>(e->button);
        h->press_x_ = static_cast<int>(e->x_root);
        h->press_y_ = static_cast<int>(e->y_root);
        h->press_time_ = e->time;
        // A double click also sends an event of another type after its ordinary presses; only an
        // ordinary press arms a drag, and it discards one left waiting.
        if (e->type == GDK_BUTTON_PRESS) {
            h->pressed_ = true;
            h->drag_start_ = nullptr;
        }
        return FALSE;
    }
    static gboolean on_release(GtkWidget*, GdkEventButton* e, gpointer self) {
        auto* h = static_cast<GtkHost*>(self);
        // Releasing a different button does not end the press being followed.
        if (static_cast<int>(e->button) == h->press_button_) {
            h->pressed_ = false;
            h->drag_start_ = nullptr;
        }
        return FALSE;
    }
    static gboolean on_motion(GtkWidget*, GdkEventMotion* e, gpointer self) {
        auto* h = static_cast<GtkHost*>(self);
        if (h->drag_start_) h->start_drag_past(static_cast<int>(e->x_root), static_cast<int>(e->y_root));
        return FALSE;
    }
    // Runs the waiting drag when the pointer at (x, y) is past the threshold from the press.
    void start_drag_past(int x, int y) {
        if (!drag_start_ || !view_ || !gtk_drag_check_threshold(GTK_WIDGET(view_), press_x_, press_y_, x, y)) return;
        // Taken out before it runs, so a motion event arriving meanwhile cannot start it twice.
        // The explicit null is needed because a moved-from function has no guaranteed state.
        auto start = std::move(drag_start_);
        drag_start_ = nullptr;
        guarded([&] { start(); });
    }
    static void on_drop(GtkWidget*, GdkDragContext* dc, gint, gint, GtkSelectionData* data, guint, guint time,
                        gpointer self) {
        auto* h = static_cast<GtkHost*>(self);
        std::vector<std::string> paths;
        gchar** uris = gtk_selection_data_get_uris(data);
        // uris is null when the data holds no URI list; the handler then gets an empty list.
        for (gchar** u = uris; u && *u; ++u) {
            gchar* p = g_str_has_prefix(*u, "file:") ? g_filename_from_uri(*u, nullptr, nullptr) : nullptr;
            if (!p && g_str_has_prefix(*u, "file://")) {
                // Some sources send the path's characters unescaped.
                gchar* esc = g_uri_escape_string(*u, "!$&'()*+,;=:@/%~", FALSE);
                p = g_filename_from_uri(esc, nullptr, nullptr);
                g_free(esc);
            }
            // An entry that is no local file becomes an empty string, so the list keeps one
            // element per URI and the handler must expect empty ones.
            paths.emplace_back(p ? p : "");
            g_free(p);
        }
        g_strfreev(uris);
        gtk_drag_finish(dc, TRUE, FALSE, time);
        if (h->ev_.dropped) guarded([&] { h->ev_.dropped(paths); });
    }
    static gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer self) {
        auto* h = static_cast<GtkHost*>(self);
        // State events also come for focus and other changes; only a change of the maximised bit
        // is reported.
        if ((e->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) && h->ev_.maximized) {
            bool on = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
            guarded([&] { h->ev_.maximized(on); });
        }
        return FALSE;
    }
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer self) {
        auto* h = static_cast<GtkHost*>(self);
        GdkWindow* w = h->win_ ? gtk_widget_get_window(GTK_WIDGET(h->win_)) : nullptr;
        GdkWindowState s = w ? gdk_window_get_state(w) : GdkWindowState(0);
        // Sizes seen while maximised, full screen or minimised are ignored: a 1200 by 800 window
        // that is then maximised still has 1200 by 800 as its restored size.
        if (!(s & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED)))
            h->normal_ = {e->width, e->height};
        return FALSE;
    }
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
        auto* h = static_cast<GtkHost*>(self);
        // Without a handler, FALSE lets GTK destroy the window. With one, TRUE keeps it open, even
        // if the handler throws, until destroy is called.
        if (!h->ev_.close_requested) return FALSE;
        guarded([&] { h->ev_.close_requested(); });
        return TRUE;
    }
    // Clears the pointers before ending the loop, so functions still queued find null and do
    // nothing.
    static void on_destroy(GtkWidget*, gpointer self) {
        auto* h = static_cast<GtkHost*>(self);
        h->win_ = nullptr;
        h->view_ = nullptr;
        h->menu_ = nullptr;
        gtk_main_quit();
    }
    static void on_menu_item(GtkMenuItem* it, gpointer self) {
        auto* h = static_cast<GtkHost*>(self);
        std::size_t i = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(it), "kv-index"));
        if (i < h->menu_items_.size() && h->menu_items_[i].chosen) {
            // Copied and posted, so the action runs after the menu's own signal has finished and
            // survives a popup_menu call that replaces the items.
            auto fn = h->menu_items_[i].chosen;
            h->post([fn] { fn(); });
        }
    }

    WindowEvents ev_;
    GtkWindow* win_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* menu_ = nullptr;
    std::vector<MenuItem> menu_items_;
    // Last size in the normal state, kept by on_configure.
    wf::Size normal_;
    bool debug_ = false;
    // The latest press, in root coordinates; begin_drag hands it to the window manager, and
    // start_drag_past measures distance from it.
    int press_button_ = 0, press_x_ = 0, press_y_ = 0;
    guint32 press_time_ = 0;
    bool pressed_ = false;                 // the last press's button is still down
    std::function<void()> drag_start_;     // runs when that press becomes a drag
};

}  // namespace
}  // namespace kv::platform

// problem: 0 fine, 1 engine too old, 2 no display.
extern "C" __attribute__((visibility("default"))) kv::platform::WindowHost* kv_window_gtk_open(int* problem,
                                                                                               char* detail,
                                                                                               int detail_size) {
    // Read before GTK is initialised, so detail names the engine for either refusal. detail may be
    // null, but problem is written on every path and must not be.
    unsigned major = webkit_get_major_version(), minor = webkit_get_minor_version();
    if (detail && detail_size > 0)
        std::snprintf(detail, static_cast<std::size_t>(detail_size), "WebKitGTK %u.%u.%u", major, minor,
                      webkit_get_micro_version());
    // Compares major first, then minor: 2.38 is refused and 2.40 accepted. The script messages
    // with reply used in create exist from 2.40 on.
    if (major < 2 || (major == 2 && minor < 40)) {
        *problem = 1;
        return nullptr;
    }
    // Unlike gtk_init, this returns false without a display and does not end the process.
    if (!gtk_init_check(nullptr, nullptr)) {
        *problem = 2;
        return nullptr;
    }
    *problem = 0;
    // The caller owns the host, whose window does not exist until create is called.
    return new kv::platform::GtkHost();
}
