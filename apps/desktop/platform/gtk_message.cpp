// A message the program shows before (or instead of) its windows: a GTK
// message dialog on the display, run until the user closes it.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform.hpp"

namespace corvalent::platform {

namespace {

struct Shown {
  std::string title;
  std::string text;
};

// Tests find the dialog's text here once it is on the display
// (CORVALENT_TEST_DIALOG_LOG names the file).
void record_shown(GtkWidget*, gpointer data) {
  const char* log = std::getenv("CORVALENT_TEST_DIALOG_LOG");
  if (log == nullptr || *log == '\0') return;
  const auto* shown = static_cast<const Shown*>(data);
  if (std::FILE* f = std::fopen(log, "a")) {
    std::fprintf(f, "%s\n%s\n", shown->title.c_str(), shown->text.c_str());
    std::fclose(f);
  }
}

}  // namespace

bool show_error(int* argc, char*** argv, const std::string& title, const std::string& text) {
  if (!gtk_init_check(argc, argv)) return false;
  Shown shown{title, text};
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  g_signal_connect(dialog, "map", G_CALLBACK(record_shown), &shown);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return true;
}

}  // namespace corvalent::platform
