#include "app/main_window.h"

#include "base/product.h"

namespace brm::app {

using namespace base;  // the product constants

void on_main_window_event(shell::App&, shell::Window& window, shell::WindowEvent& event) {
  if (window.label() != kMainWindowLabel) return;
  if (event.kind() != shell::WindowEventKind::CloseRequested) return;
  event.prevent_close();
  // The program lives on in the tray; a failed hide leaves the window open.
  (void)window.hide();
}

}  // namespace brm::app
