#include "app/context.h"

#include "base/product.h"

namespace brm::app {

using namespace base;  // the product constants

namespace {

// The page may load only its own files, inline styles and data-URL images, and
// may connect only to the program's own command channel (its origin).
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; connect-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; script-src 'self'";

shell::WindowAttributes main_window_attributes() {
  shell::WindowAttributes w;
  w.label = std::string(kMainWindowLabel);
  w.page = "index.html";
  w.title = std::string(kProductName);
  w.width = 1080;
  w.height = 720;
  w.min_width = 760;
  w.min_height = 560;
  w.visible = true;
  w.focused = true;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.decorations = true;
  w.shadow = true;
  w.fullscreen = w.maximized = w.transparent = w.always_on_top = false;
  w.skip_taskbar = false;
  w.center = false;
  return w;
}

}  // namespace

shell::Result<shell::Context> generate_context() {
  shell::Context context;
  context.info = {std::string(kProductName), std::string(kVersion), std::string(kAppIdentifier)};
  context.main_window = main_window_attributes();
  context.content_security_policy = std::string(kContentSecurityPolicy);
  context.assets = shell::embedded_assets();
  bool has_page = false;
  for (const auto& asset : context.assets) has_page = has_page || asset.path == "/index.html";
  if (!has_page) return std::unexpected("the embedded page has no index.html");
  return context;
}

}  // namespace brm::app
