/*
 * Checks the tray helpers. build_tray_menu must return six items, with a separator at index 4 and
 * labels chosen by language code. Codes that are not matched fall back to English. tray_action
 * maps only exact ids, and only a double click opens the window. tray_spec needs an icon.
 * relabel_tray and show_window are driven through fakes that record each call and can be told to
 * fail.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tray/tray_menu.h"

namespace brm::tray {
namespace {

// One language code paired with its five expected non-separator labels, in menu order.
struct Row {
  const char* code;
  std::vector<std::string> labels;  // open, pause, reconnect, settings, exit
};

TEST(TrayMenu, LabelsPerLanguage) {
  const std::vector<std::string> english{"Open Brindlemarch", "Pause or resume sharing", "Reconnect", "Settings",
                                         "Exit Brindlemarch"};
  // "", "de", "DE-de" and "automatic" all expect English. So a bare language, a differently cased
  // tag or a keyword must not pick a translation.
  const Row rows[] = {
      {"en-US", english},
      {"", english},
      {"de", english},
      {"DE-de", english},
      {"automatic", english},
      {"zh-CN", {"打开 Brindlemarch", "暂停或恢复共享", "重新连接", "设置", "退出 Brindlemarch"}},
      {"zh-TW", {"開啟 Brindlemarch", "暫停或恢復共享", "重新連線", "設定", "結束 Brindlemarch"}},
      {"ja-JP", {"Brindlemarch を開く", "共有を一時停止／再開", "再接続", "設定", "Brindlemarch を終了"}},
      {"ko-KR", {"Brindlemarch 열기", "공유 일시 중지/다시 시작", "다시 연결", "설정", "Brindlemarch 종료"}},
      {"es-ES",
       {"Abrir Brindlemarch", "Pausar o reanudar", "Volver a conectar", "Configuración", "Salir de Brindlemarch"}},
      {"fr-FR",
       {"Ouvrir Brindlemarch", "Suspendre ou reprendre", "Reconnecter", "Paramètres", "Quitter Brindlemarch"}},
      {"de-DE",
       {"Brindlemarch öffnen", "Freigabe pausieren/fortsetzen", "Neu verbinden", "Einstellungen",
        "Brindlemarch beenden"}},
      {"pt-BR", {"Abrir Brindlemarch", "Pausar ou retomar", "Reconectar", "Configurações", "Sair do Brindlemarch"}},
      {"ru-RU",
       {"Открыть Brindlemarch", "Приостановить/возобновить", "Подключить снова", "Настройки",
        "Выйти из Brindlemarch"}},
      {"ar", {"فتح Brindlemarch", "إيقاف المشاركة أو استئنافها", "إعادة الاتصال", "الإعدادات", "الخروج من Brindlemarch"}},
      {"hi-IN",
       {"Brindlemarch खोलें", "साझाकरण रोकें या चालू करें", "फिर कनेक्ट करें", "सेटिंग्स", "Brindlemarch से बाहर निकलें"}},
  };
  for (const auto& row : rows) {
    const auto menu = build_tray_menu(row.code);
    // Six items means five labels plus one separator. The separator is dropped so `labels` lines
    // up with `row.labels`.
    ASSERT_EQ(menu.size(), 6u);
    std::vector<std::string> labels;
    for (const auto& item : menu)
      if (!item.separator) labels.push_back(item.text);
    EXPECT_EQ(labels, row.labels) << row.code;
  }
}

TEST(TrayMenu, OrderAndIds) {
  const auto menu = build_tray_menu("fr-FR");
  // The empty id marks the separator slot at index 4, which keeps "exit" apart from the other four
  // entries.
  const std::vector<std::string> ids{"open", "pause", "reconnect", "settings", "", "exit"};
  ASSERT_EQ(menu.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(menu[i].id, ids[i]) << i;
    EXPECT_EQ(menu[i].separator, ids[i].empty()) << i;
  }
  // The separator also carries no text, so it shows nothing in any language.
  EXPECT_TRUE(menu[4].text.empty());
}

TEST(TrayMenu, ActionsByExactId) {
  EXPECT_EQ(tray_action("open"), TrayAction::Open);
  EXPECT_EQ(tray_action("pause"), TrayAction::Pause);
  EXPECT_EQ(tray_action("reconnect"), TrayAction::Reconnect);
  EXPECT_EQ(tray_action("settings"), TrayAction::Settings);
  EXPECT_EQ(tray_action("exit"), TrayAction::Exit);
  // Case, trailing whitespace and synonyms are all rejected, so the match is on the exact id.
  for (auto id : {"", "Open", "quit", "exit "}) EXPECT_EQ(tray_action(id), std::nullopt) << id;
}

TEST(TrayIcon, OnlyADoubleClickOpensTheWindow) {
  using shell::MouseButton;
  using shell::TrayIconEventKind;
  // A double click opens the window whichever button is used.
  EXPECT_TRUE(opens_main_window({TrayIconEventKind::DoubleClick, MouseButton::Left}));
  EXPECT_TRUE(opens_main_window({TrayIconEventKind::DoubleClick, MouseButton::Right}));
  // Every other kind of event is rejected, even with the left button.
  for (auto kind : {TrayIconEventKind::Click, TrayIconEventKind::Enter, TrayIconEventKind::Move,
                    TrayIconEventKind::Leave})
    EXPECT_FALSE(opens_main_window({kind, MouseButton::Left}));
}

TEST(TrayIcon, SpecNeedsTheProgramIcon) {
  EXPECT_EQ(tray_spec("en-US", std::nullopt).error(), "missing Brindlemarch tray icon");
  // The icon's resource id, 7 here, must pass through to the spec, and the menu must be built in
  // the requested language.
  auto spec = tray_spec("ja-JP", shell::Icon{7});
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->id, "main");
  EXPECT_EQ(spec->icon.resource_id, 7);
  EXPECT_EQ(spec->tooltip, "Brindlemarch");
  EXPECT_FALSE(spec->menu_on_left_click);
  EXPECT_EQ(spec->menu.front().text, "Brindlemarch を開く");
}

// Keeps each menu it accepts. When `refuse` is set, set_menu fails without keeping the menu.
class FakeTray : public shell::TrayIcon {
 public:
  const std::string& id() const override { return id_; }
  shell::Result<> set_menu(shell::Menu menu) override {
    if (refuse) return std::unexpected(std::string("menu refused"));
    menus.push_back(std::move(menu));
    return {};
  }
  bool refuse = false;
  std::vector<shell::Menu> menus;

 private:
  std::string id_ = "main";
};

TEST(TrayRelabel, ReplacesTheMenuOrReportsTheShellError) {
  // With no tray there is nothing to relabel, and that counts as success.
  EXPECT_TRUE(relabel_tray(nullptr, "de-DE"));
  FakeTray tray;
  ASSERT_TRUE(relabel_tray(&tray, "de-DE"));
  ASSERT_EQ(tray.menus.size(), 1u);
  // The last item is the exit entry, here in German.
  EXPECT_EQ(tray.menus[0].back().text, "Brindlemarch beenden");
  tray.refuse = true;
  // The shell's error text must come back from relabel_tray unchanged.
  EXPECT_EQ(relabel_tray(&tray, "en-US").error(), "menu refused");
}

// Logs show, hide, focus and close before checking `refuse`, so failed calls still appear in
// `calls`.
class FakeWindow : public shell::Window {
 public:
  const std::string& label() const override { return label_; }
  shell::Result<void*> native_handle() override { return nullptr; }
  shell::Result<> set_ignore_cursor(bool) override { return {}; }
  shell::Result<> show() override { return record("show"); }
  shell::Result<> hide() override { return record("hide"); }
  shell::Result<> set_focus() override { return record("focus"); }
  shell::Result<> close() override { return record("close"); }
  bool refuse = false;
  std::vector<std::string> calls;

 private:
  shell::Result<> record(const char* call) {
    calls.push_back(call);
    if (refuse) return std::unexpected(std::string("refused"));
    return {};
  }
  std::string label_ = "main";
};

TEST(TrayWindow, ShowThenFocusEvenWhenShowFails) {
  // A null window must be accepted without any call being made.
  show_window(nullptr);
  FakeWindow window;
  show_window(&window);
  EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "focus"}));
  window.refuse = true;
  window.calls.clear();
  // Both calls are still made when each one fails, so a failed show does not stop the focus.
  show_window(&window);
  EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "focus"}));
}

}  // namespace
}  // namespace brm::tray
