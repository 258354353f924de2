/*
 * Holds the tray menu's labels for each language code, together with the plain decisions the tray
 * handlers make. tray_labels looks up a row by exact code and falls back to English.
 * build_tray_menu lays the labels out under fixed item ids, and tray_action maps the same id
 * strings back to actions, so the two tables must keep identical ids. tray_spec and relabel_tray
 * put that menu into a new tray or an existing one.
 */
#include "tray/tray_menu.h"

#include <array>
#include <utility>

namespace brm::tray {
namespace {

constexpr TrayLabels english{"Open Brindlemarch", "Pause or resume sharing", "Reconnect", "Settings", "Exit Brindlemarch"};

// Codes are compared exactly, so callers must pass a resolved code: "fr-CA" or "zh-cn" has no row
// and gets the English labels.
constexpr std::array<std::pair<std::string_view, TrayLabels>, 11> translated{{
    {"zh-CN", {"打开 Brindlemarch", "暂停或恢复共享", "重新连接", "设置", "退出 Brindlemarch"}},
    {"zh-TW", {"開啟 Brindlemarch", "暫停或恢復共享", "重新連線", "設定", "結束 Brindlemarch"}},
    {"ja-JP", {"Brindlemarch を開く", "共有を一時停止／再開", "再接続", "設定", "Brindlemarch を終了"}},
    {"ko-KR", {"Brindlemarch 열기", "공유 일시 중지/다시 시작", "다시 연결", "설정", "Brindlemarch 종료"}},
    {"es-ES", {"Abrir Brindlemarch", "Pausar o reanudar", "Volver a conectar", "Configuración", "Salir de Brindlemarch"}},
    {"fr-FR", {"Ouvrir Brindlemarch", "Suspendre ou reprendre", "Reconnecter", "Paramètres", "Quitter Brindlemarch"}},
    {"de-DE", {"Brindlemarch öffnen", "Freigabe pausieren/fortsetzen", "Neu verbinden", "Einstellungen", "Brindlemarch beenden"}},
    {"pt-BR", {"Abrir Brindlemarch", "Pausar ou retomar", "Reconectar", "Configurações", "Sair do Brindlemarch"}},
    {"ru-RU", {"Открыть Brindlemarch", "Приостановить/возобновить", "Подключить снова", "Настройки", "Выйти из Brindlemarch"}},
    {"ar", {"فتح Brindlemarch", "إيقاف المشاركة أو استئنافها", "إعادة الاتصال", "الإعدادات", "الخروج من Brindlemarch"}},
    {"hi-IN", {"Brindlemarch खोलें", "साझाकरण रोकें या चालू करें", "फिर कनेक्ट करें", "सेटिंग्स", "Brindlemarch से बाहर निकलें"}},
}};

}  // namespace

const TrayLabels& tray_labels(std::string_view language_code) {
  for (const auto& [code, labels] : translated)
    if (code == language_code) return labels;
  return english;
}

// The five ids written here must match the actions table in tray_action, or a click on that item
// does nothing.
shell::Menu build_tray_menu(std::string_view language_code) {
  const auto& labels = tray_labels(language_code);
  return {
      shell::MenuItem::item("open", std::string(labels.open)),
      shell::MenuItem::item("pause", std::string(labels.pause)),
      shell::MenuItem::item("reconnect", std::string(labels.reconnect)),
      shell::MenuItem::item("settings", std::string(labels.settings)),
      shell::MenuItem::divider(),
      shell::MenuItem::item("exit", std::string(labels.exit)),
  };
}

std::optional<TrayAction> tray_action(std::string_view item_id) {
  // A linear search over five pairs; an id that is not listed, including an empty one, yields
  // nullopt.
  static constexpr std::array<std::pair<std::string_view, TrayAction>, 5> actions{{
      {"open", TrayAction::Open},
      {"pause", TrayAction::Pause},
      {"reconnect", TrayAction::Reconnect},
      {"settings", TrayAction::Settings},
      {"exit", TrayAction::Exit},
  }};
  for (const auto& [id, action] : actions)
    if (id == item_id) return action;
  return std::nullopt;
}

bool opens_main_window(const shell::TrayIconEvent& event) {
  return event.kind == shell::TrayIconEventKind::DoubleClick;
}

shell::Result<shell::TraySpec> tray_spec(std::string_view language_code, std::optional<shell::Icon> icon) {
  // Without an icon no spec is built, and create_tray passes this error on to the setup hook.
  if (!icon) return std::unexpected(std::string("missing Brindlemarch tray icon"));
  shell::TraySpec spec;
  spec.id = tray_id;
  spec.icon = *icon;
  spec.tooltip = tray_tooltip;
  spec.menu_on_left_click = false;
  spec.menu = build_tray_menu(language_code);
  return spec;
}

shell::Result<> relabel_tray(shell::TrayIcon* tray, std::string_view language_code) {
  // A missing tray counts as success, so changing the language before the tray exists is not an
  // error.
  if (!tray) return {};
  return tray->set_menu(build_tray_menu(language_code));
}

// Both requests are made even when show fails, because their results are discarded.
void show_window(shell::Window* window) {
  if (!window) return;
  (void)window->show();
  (void)window->set_focus();
}

}  // namespace brm::tray
