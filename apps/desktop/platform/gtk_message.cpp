// A message or a question the program shows before (or instead of) its
// windows: a GTK message dialog on the display, run until the user closes it.

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "platform.hpp"
#include "test_hooks.hpp"

namespace corvalent::platform {

namespace {

// Puts up a modal GTK dialog and blocks until it is answered. Both entry points bring GTK up
// first, fill a Shown on their own stack, then build the dialog and run it. The map signal reads
// that Shown through a bare pointer, so it must outlive the widget: run_dialog destroys the dialog
// before the entry point returns.
struct Shown {
  const startup::TestHooks& test;
  std::string title;
  std::string text;
};

// Tests find the dialog's text in their log once it is on the display.
void record_shown(GtkWidget*, gpointer data) {
  const auto* shown = static_cast<const Shown*>(data);
  test_hooks::record_dialog(shown->test, shown->title, shown->text);
}

GtkWidget* message_dialog(GtkMessageType type, GtkButtonsType buttons, const std::string& title,
                          const std::string& text, Shown* shown) {
  // Passed through "%s", a title such as "50% done" is shown as it stands, not read as a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, buttons, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // Connected before the dialog runs, since gtk_dialog_run is what shows and maps it.
  g_signal_connect(dialog, "map", G_CALLBACK(record_shown), shown);
  return dialog;
}

gint run_dialog(GtkWidget* dialog) {
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  // gtk_dialog_run leaves the dialog alive. Draining the events afterwards lets it leave the
  // screen even if no main loop follows.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return response;
}

}  // namespace

std::optional<bool> ask(int* argc, char*** argv, const startup::TestHooks& test,
                        const std::string& title, const std::string& text,
                        const std::string& accept, const std::string& decline) {
  // No value means no display could be opened, which differs from false, a declined question.
  if (!gtk_init_check(argc, argv)) return std::nullopt;
  Shown shown{test, title, text};
  GtkWidget* dialog = message_dialog(GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, title, text, &shown);
  gtk_dialog_add_button(GTK_DIALOG(dialog), decline.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), accept.c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // Escape or the window's close button gives GTK_RESPONSE_DELETE_EVENT, so both count as
  // declining.
  return run_dialog(dialog) == GTK_RESPONSE_ACCEPT;
}

bool show_error(int* argc, char*** argv, const startup::TestHooks& test, const std::string& title,
                const std::string& text) {
  if (!gtk_init_check(argc, argv)) return false;
  Shown shown{test, title, text};
  run_dialog(message_dialog(GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, title, text, &shown));
  return true;
}

}  // namespace corvalent::platform
