// Brindlemarch's page: the workspace and settings views, drawn from the
// program's replies over the loopback command channel, in 12 languages.

const PRODUCT = "Brindlemarch";
const VERSION_MARK = "BRINDLEMARCH · 1.0.7";
const WEBSITE = "https://zephyrgrain.com/brindlemarch";
const POLL_MS = 1500;
const EVENTS_RETRY_MS = 2000;
// A dropped event stream is reopened at once; when the program no longer
// answers it this many times, this far apart, it has ended.
const GONE_CHECKS = 3;
const GONE_CHECK_MS = 400;
// The tab keeps its key in its window name, so a reload of this tab finds it.
const TAB_KEY_PREFIX = "brindlemarch-token:";

// The language list, in the order the settings list shows it; each language
// under its own name.
export const LANGUAGES = [
  ["en-US", "English"],
  ["zh-CN", "简体中文"],
  ["zh-TW", "繁體中文"],
  ["ja-JP", "日本語"],
  ["ko-KR", "한국어"],
  ["es-ES", "Español"],
  ["fr-FR", "Français"],
  ["de-DE", "Deutsch"],
  ["pt-BR", "Português (Brasil)"],
  ["ru-RU", "Русский"],
  ["ar", "العربية"],
  ["hi-IN", "हिन्दी"],
];
const CODES = LANGUAGES.map(([code]) => code);
const RIGHT_TO_LEFT = new Set(["ar"]);

const TEXTS = {
  "en-US": {
    tagline: "See where work flows.",
    overview: "Workspace",
    nearby: "Nearby PCs",
    noPcs: "No nearby PCs",
    noPcsHelp: "Open Brindlemarch on a second Windows PC on the same local network.",
    settings: "Settings",
    language: "Language",
    automatic: "Automatic (Windows)",
    languageHelp: "Automatic follows your Windows display language. Unsupported languages use English.",
    save: "Save language",
    saved: "Language saved on this PC.",
    saveFailed: "Couldn't save the language. Try again.",
    website: "Visit Zephyrgrain",
    notReady: "Input sharing is not active yet",
    notReadyHelp: "This is the first development build. Mouse, keyboard, and clipboard control are not connected yet.",
    thisPc: "This PC",
    workspace: "Your desk across two PCs",
    left: "Left",
    right: "Right",
    above: "Above",
    below: "Below",
    keyboardMouse: "Keyboard and mouse",
    clipboard: "Text clipboard",
    connection: "Connection",
    disconnected: "Not connected",
    comingNext: "Coming in the next build",
    connect: "Connect",
    compareCode: "Compare this code on both PCs",
    compareHelp: "Only allow the connection if all six digits match on both screens.",
    allow: "Codes match — allow",
    deny: "Deny",
    connected: "Connected",
    trusted: "Trusted PC",
    forget: "Forget PC",
    forgetConfirm: "Forget this PC? It will need a new pairing code to connect again.",
    discoveryError: "Nearby PC discovery is unavailable. Check your network connection.",
    noAnswer: "The other PC did not answer. Check its connection and try again.",
    identityChanged: "The other PC’s identity changed. The connection was refused.",
    trustSaveFailed: "Couldn’t save this trusted PC. The connection was closed.",
    networkStartFailed: "Couldn’t start local networking. Restart Brindlemarch.",
    actionFailed: "That action didn’t finish. Try again.",
    starting: "Starting local connection…",
    pause: "Pause connections",
    resume: "Resume connections",
    pausedHelp: "Connections are paused on this PC. Your keyboard and mouse stay here.",
    waitingForPeer: "Waiting for the other PC to approve…",
    enableInput: "Enable mouse and keyboard",
    disableInput: "Stop mouse and keyboard",
    inputHelp: "Enable this on both PCs. Move through the selected screen edge to switch. Press Ctrl+Alt+Shift+Esc to return here immediately.",
    enableClipboard: "Sync text clipboard",
    disableClipboard: "Stop clipboard sync",
    clipboardHelp: "Only plain text, up to 256 KB, is sent to the approved PC over the local encrypted connection.",
    crossingResponse: "Crossing response",
    instant: "Instant",
    balanced: "Balanced",
    deliberate: "Deliberate",
    crossingHelp: "Instant crosses as soon as you push through the edge. Slower choices help prevent accidental crossings.",
    edgeFlash: "Flash at the screen edge",
    edgeFlashHelp: "A brief highlight appears on both PCs when control moves across. It also works while this window is closed to the tray.",
    crossingSaved: "Crossing settings saved on this PC.",
    crossingSaveFailed: "Couldn't save crossing settings. Try again.",
    effectStyle: "Crossing effect",
    effectGlow: "Soft glow",
    effectBurst: "Burst",
    effectJelly: "Jelly",
    effectWave: "Gravity wave",
    effectHelp: "Choose the edge animation. It appears only when control moves between PCs.",
    previewEffect: "Preview on this PC",
    fileTransferFailed: "File copy didn't finish. Copy again; you may need to remove partly pasted files from the destination.",
    enableFileClipboard: "Sync text, files, and folders",
    fileClipboardHelp: "Share text (up to 256 KB), files, and folders with the approved PC. Windows Explorer handles file paste and its progress window. Keep both PCs connected until copying finishes.",
    sharingSettings: "Remember sharing choices",
    sharingRememberHelp: "Keyboard/mouse and text, file, and folder sharing automatically resume with your last switch settings when this app starts. Turning a switch off is remembered too. Pause and tray Exit do not erase your choices. First-time setup keeps sharing off until you enable it.",
    resetSharing: "Reset sharing switches",
    resetSharingConfirm: "Turn off keyboard/mouse and text, file, and folder sharing, and keep them off next time? Pairing, language, screen position, and effects will stay unchanged.",
    sharingReset: "Sharing is off now and will stay off next time.",
    sharingSaveFailed: "Couldn't apply or remember the sharing setting. Check the switches and try again.",
    sharingRestoreFailed: "Some saved sharing settings couldn't start. Check the switches and enable them again.",
    ended: "Brindlemarch has ended",
    endedHelp: "Start Brindlemarch again to use this page. You can close this window.",
  },
  "zh-CN": {
    tagline: "让工作流向一目了然。",
    overview: "工作区",
    nearby: "附近的电脑",
    noPcs: "附近没有电脑",
    noPcsHelp: "请在同一局域网中的另一台 Windows 电脑上打开 Brindlemarch。",
    settings: "设置",
    language: "语言",
    automatic: "自动（Windows）",
    languageHelp: "“自动”会跟随 Windows 显示语言。不受支持的语言将使用英语。",
    save: "保存语言",
    saved: "已在这台电脑上保存语言。",
    saveFailed: "无法保存语言，请重试。",
    website: "访问 Zephyrgrain",
    notReady: "输入共享尚未启用",
    notReadyHelp: "这是第一个开发版本。鼠标、键盘和剪贴板控制尚未接通。",
    thisPc: "这台电脑",
    workspace: "两台电脑，一张桌面",
    left: "左侧",
    right: "右侧",
    above: "上方",
    below: "下方",
    keyboardMouse: "键盘和鼠标",
    clipboard: "文本剪贴板",
    connection: "连接",
    disconnected: "未连接",
    comingNext: "将在下个版本中推出",
    connect: "连接",
    compareCode: "请在两台电脑上核对此代码",
    compareHelp: "仅当两个屏幕上的六位数字完全一致时，才允许连接。",
    allow: "配对码一致，允许",
    deny: "拒绝",
    connected: "已连接",
    trusted: "受信任的电脑",
    forget: "忘记此电脑",
    forgetConfirm: "要忘记这台电脑吗？之后需要新的配对码才能再次连接。",
    discoveryError: "无法发现附近的电脑。请检查网络连接。",
    noAnswer: "另一台电脑没有响应。请检查它的连接，然后重试。",
    identityChanged: "另一台电脑的身份已更改，连接已被拒绝。",
    trustSaveFailed: "无法保存这台受信任的电脑，连接已关闭。",
    networkStartFailed: "无法启动本地网络。请重新启动 Brindlemarch。",
    actionFailed: "该操作未完成，请重试。",
    starting: "正在启动本地连接…",
    pause: "暂停连接",
    resume: "恢复连接",
    pausedHelp: "这台电脑上的连接已暂停。键盘和鼠标会留在这台电脑上。",
    waitingForPeer: "正在等待另一台电脑批准…",
    enableInput: "启用鼠标和键盘",
    disableInput: "停止鼠标和键盘",
    inputHelp: "请在两台电脑上都启用此项。将鼠标移过所选的屏幕边缘即可切换。按 Ctrl+Alt+Shift+Esc 可立即回到这台电脑。",
    enableClipboard: "同步文本剪贴板",
    disableClipboard: "停止剪贴板同步",
    clipboardHelp: "仅发送纯文本（最多 256 KB），通过本地加密连接发送到已批准的电脑。",
    crossingResponse: "跨屏响应",
    instant: "即时",
    balanced: "均衡",
    deliberate: "稳妥",
    crossingHelp: "选择“即时”时，只要推过屏幕边缘就会立即跨屏。较慢的选项有助于避免意外跨屏。",
    edgeFlash: "在屏幕边缘闪烁提示",
    edgeFlashHelp: "控制权切换时，两台电脑上都会短暂显示高亮。即使此窗口已关闭到托盘，也同样有效。",
    crossingSaved: "已在这台电脑上保存跨屏设置。",
    crossingSaveFailed: "无法保存跨屏设置，请重试。",
    effectStyle: "跨屏效果",
    effectGlow: "柔和光晕",
    effectBurst: "迸发",
    effectJelly: "果冻",
    effectWave: "引力波",
    effectHelp: "选择边缘动画。它只在控制权于两台电脑之间切换时出现。",
    previewEffect: "在这台电脑上预览",
    fileTransferFailed: "文件复制未完成。请重新复制；你可能需要从目标位置删除已部分粘贴的文件。",
    enableFileClipboard: "同步文本、文件和文件夹",
    fileClipboardHelp: "与已批准的电脑共享文本（最多 256 KB）、文件和文件夹。文件粘贴及其进度窗口由 Windows 资源管理器处理。复制完成前，请保持两台电脑的连接。",
    sharingSettings: "记住共享选择",
    sharingRememberHelp: "本应用启动时，键盘/鼠标共享以及文本、文件和文件夹共享会按你上次的开关设置自动恢复。关闭开关也会被记住。暂停和托盘中的“退出”不会清除你的选择。首次设置时，共享会保持关闭，直到你将其启用。",
    resetSharing: "重置共享开关",
    resetSharingConfirm: "要关闭键盘/鼠标共享以及文本、文件和文件夹共享，并在下次启动时保持关闭吗？配对、语言、屏幕位置和效果将保持不变。",
    sharingReset: "共享现已关闭，下次启动时也会保持关闭。",
    sharingSaveFailed: "无法应用或记住共享设置。请检查开关，然后重试。",
    sharingRestoreFailed: "部分已保存的共享设置未能启动。请检查开关并重新启用。",
    ended: "Brindlemarch 已结束",
    endedHelp: "请重新启动 Brindlemarch 以使用此页面。你可以关闭此窗口。",
  },
  "zh-TW": {
    tagline: "讓工作流向一目了然。",
    overview: "工作區",
    nearby: "附近的電腦",
    noPcs: "附近沒有電腦",
    noPcsHelp: "請在同一區域網路中的另一台 Windows 電腦上開啟 Brindlemarch。",
    settings: "設定",
    language: "語言",
    automatic: "自動（Windows）",
    languageHelp: "「自動」會依照 Windows 顯示語言。不支援的語言會使用英文。",
    save: "儲存語言",
    saved: "已在這台電腦上儲存語言。",
    saveFailed: "無法儲存語言，請再試一次。",
    website: "造訪 Zephyrgrain",
    notReady: "輸入共用尚未啟用",
    notReadyHelp: "這是第一個開發版本。滑鼠、鍵盤和剪貼簿控制尚未連接。",
    thisPc: "這台電腦",
    workspace: "兩台電腦，一張桌面",
    left: "左側",
    right: "右側",
    above: "上方",
    below: "下方",
    keyboardMouse: "鍵盤和滑鼠",
    clipboard: "文字剪貼簿",
    connection: "連線",
    disconnected: "未連線",
    comingNext: "將於下一個版本推出",
    connect: "連線",
    compareCode: "請在兩台電腦上核對此代碼",
    compareHelp: "只有在兩個螢幕上的六位數字全部相符時，才允許連線。",
    allow: "配對碼相同，允許",
    deny: "拒絕",
    connected: "已連線",
    trusted: "信任的電腦",
    forget: "忘記此電腦",
    forgetConfirm: "要忘記這台電腦嗎？之後需要新的配對碼才能再次連線。",
    discoveryError: "無法探索附近的電腦。請檢查網路連線。",
    noAnswer: "另一台電腦沒有回應。請檢查它的連線，然後再試一次。",
    identityChanged: "另一台電腦的身分已變更，連線已遭拒絕。",
    trustSaveFailed: "無法儲存這台信任的電腦，連線已關閉。",
    networkStartFailed: "無法啟動區域網路功能。請重新啟動 Brindlemarch。",
    actionFailed: "該動作未完成，請再試一次。",
    starting: "正在啟動區域連線…",
    pause: "暫停連線",
    resume: "繼續連線",
    pausedHelp: "這台電腦上的連線已暫停。你的鍵盤和滑鼠會留在這裡。",
    waitingForPeer: "正在等待另一台電腦核准…",
    enableInput: "啟用滑鼠和鍵盤",
    disableInput: "停止滑鼠和鍵盤",
    inputHelp: "請在兩台電腦上都啟用此功能。將游標移過所選的螢幕邊緣即可切換。按 Ctrl+Alt+Shift+Esc 可立即回到這台電腦。",
    enableClipboard: "同步文字剪貼簿",
    disableClipboard: "停止剪貼簿同步",
    clipboardHelp: "只會透過本機加密連線，將純文字（最多 256 KB）傳送到已核准的電腦。",
    crossingResponse: "跨螢幕反應",
    instant: "即時",
    balanced: "平衡",
    deliberate: "謹慎",
    crossingHelp: "選擇「即時」時，只要推過螢幕邊緣就會立即跨越。較慢的選項有助於避免意外跨越。",
    edgeFlash: "在螢幕邊緣閃爍",
    edgeFlashHelp: "控制權移動時，兩台電腦上都會短暫出現醒目提示。即使此視窗已關閉至系統匣，仍會正常運作。",
    crossingSaved: "已在這台電腦上儲存跨螢幕設定。",
    crossingSaveFailed: "無法儲存跨螢幕設定，請再試一次。",
    effectStyle: "跨螢幕效果",
    effectGlow: "柔和光暈",
    effectBurst: "迸發",
    effectJelly: "果凍",
    effectWave: "重力波",
    effectHelp: "選擇邊緣動畫。只有在控制權於電腦之間移動時才會出現。",
    previewEffect: "在這台電腦上預覽",
    fileTransferFailed: "檔案複製未完成。請再複製一次；你可能需要從目的地移除已部分貼上的檔案。",
    enableFileClipboard: "同步文字、檔案和資料夾",
    fileClipboardHelp: "與已核准的電腦共用文字（最多 256 KB）、檔案和資料夾。檔案貼上及其進度視窗由 Windows 檔案總管處理。請讓兩台電腦保持連線，直到複製完成。",
    sharingSettings: "記住共用選擇",
    sharingRememberHelp: "此應用程式啟動時，鍵盤/滑鼠共用以及文字、檔案和資料夾共用會依你上次的開關設定自動恢復。關閉開關也會被記住。暫停和系統匣中的「結束」不會清除你的選擇。首次設定時，共用會保持關閉，直到你將其啟用。",
    resetSharing: "重設共用開關",
    resetSharingConfirm: "要關閉鍵盤/滑鼠共用以及文字、檔案和資料夾共用，並在下次啟動時保持關閉嗎？配對、語言、螢幕位置和效果將維持不變。",
    sharingReset: "共用現已關閉，下次啟動時也會保持關閉。",
    sharingSaveFailed: "無法套用或記住共用設定。請檢查開關，然後再試一次。",
    sharingRestoreFailed: "部分已儲存的共用設定無法啟動。請檢查開關並重新啟用。",
    ended: "Brindlemarch 已結束",
    endedHelp: "請重新啟動 Brindlemarch 以使用此頁面。你可以關閉此視窗。",
  },
  "ja-JP": {
    tagline: "仕事の流れを、ひと目で。",
    overview: "ワークスペース",
    nearby: "近くの PC",
    noPcs: "近くに PC がありません",
    noPcsHelp: "同じローカル ネットワーク上にある 2 台目の Windows PC で Brindlemarch を開いてください。",
    settings: "設定",
    language: "言語",
    automatic: "自動 (Windows)",
    languageHelp: "「自動」では Windows の表示言語に従います。サポートされていない言語の場合は英語で表示されます。",
    save: "言語を保存",
    saved: "この PC に言語を保存しました。",
    saveFailed: "言語を保存できませんでした。もう一度お試しください。",
    website: "Zephyrgrain を開く",
    notReady: "入力の共有はまだ有効になっていません",
    notReadyHelp: "これは最初の開発ビルドです。マウス、キーボード、クリップボードの操作はまだ接続されていません。",
    thisPc: "この PC",
    workspace: "2 台の PC をひとつのデスクに",
    left: "左",
    right: "右",
    above: "上",
    below: "下",
    keyboardMouse: "キーボードとマウス",
    clipboard: "テキスト クリップボード",
    connection: "接続",
    disconnected: "未接続",
    comingNext: "次のビルドで対応予定",
    connect: "接続",
    compareCode: "両方の PC でこのコードを確認してください",
    compareHelp: "両方の画面で 6 桁の数字がすべて一致する場合にのみ、接続を許可してください。",
    allow: "コードが一致 — 許可",
    deny: "拒否",
    connected: "接続済み",
    trusted: "信頼済みの PC",
    forget: "PC を削除",
    forgetConfirm: "この PC を削除しますか？もう一度接続するには、新しいペアリング コードが必要になります。",
    discoveryError: "近くの PC を検出できません。ネットワーク接続を確認してください。",
    noAnswer: "相手の PC から応答がありません。相手の接続を確認して、もう一度お試しください。",
    identityChanged: "相手の PC の ID が変わりました。接続は拒否されました。",
    trustSaveFailed: "この信頼済み PC を保存できませんでした。接続は閉じられました。",
    networkStartFailed: "ローカル ネットワークを開始できませんでした。Brindlemarch を再起動してください。",
    actionFailed: "操作を完了できませんでした。もう一度お試しください。",
    starting: "ローカル接続を開始しています…",
    pause: "接続を一時停止",
    resume: "接続を再開",
    pausedHelp: "この PC の接続は一時停止中です。キーボードとマウスはこの PC で使われます。",
    waitingForPeer: "相手の PC の承認を待っています…",
    enableInput: "マウスとキーボードを有効にする",
    disableInput: "マウスとキーボードを停止",
    inputHelp: "両方の PC で有効にしてください。選択した画面の端を越えると切り替わります。Ctrl+Alt+Shift+Esc を押すと、すぐにこの PC に戻ります。",
    enableClipboard: "テキスト クリップボードを同期",
    disableClipboard: "クリップボードの同期を停止",
    clipboardHelp: "プレーン テキスト (最大 256 KB) のみが、ローカルの暗号化された接続で承認済みの PC に送信されます。",
    crossingResponse: "画面移動の反応",
    instant: "即時",
    balanced: "標準",
    deliberate: "慎重",
    crossingHelp: "「即時」では、画面の端を押し越えた瞬間に移動します。反応を遅くすると、意図しない移動を防げます。",
    edgeFlash: "画面の端を光らせる",
    edgeFlashHelp: "操作が移るとき、両方の PC に短いハイライトが表示されます。このウィンドウをトレイに閉じているときも機能します。",
    crossingSaved: "画面移動の設定をこの PC に保存しました。",
    crossingSaveFailed: "画面移動の設定を保存できませんでした。もう一度お試しください。",
    effectStyle: "画面移動のエフェクト",
    effectGlow: "やわらかな光",
    effectBurst: "バースト",
    effectJelly: "ゼリー",
    effectWave: "重力波",
    effectHelp: "画面の端のアニメーションを選びます。操作が PC 間で移るときにだけ表示されます。",
    previewEffect: "この PC でプレビュー",
    fileTransferFailed: "ファイルのコピーが完了しませんでした。もう一度コピーしてください。貼り付け先から、途中まで貼り付けられたファイルを削除する必要がある場合があります。",
    enableFileClipboard: "テキスト、ファイル、フォルダーを同期",
    fileClipboardHelp: "承認済みの PC とテキスト (最大 256 KB)、ファイル、フォルダーを共有します。ファイルの貼り付けと進行状況ウィンドウは Windows エクスプローラーが処理します。コピーが終わるまで、両方の PC を接続したままにしてください。",
    sharingSettings: "共有の選択を記憶",
    sharingRememberHelp: "キーボード/マウスの共有と、テキスト、ファイル、フォルダーの共有は、このアプリの起動時に前回のスイッチ設定で自動的に再開されます。スイッチをオフにしたことも記憶されます。一時停止やトレイの [終了] では選択内容は消去されません。初回セットアップでは、有効にするまで共有はオフのままです。",
    resetSharing: "共有スイッチをリセット",
    resetSharingConfirm: "キーボード/マウスの共有と、テキスト、ファイル、フォルダーの共有をオフにし、次回もオフのままにしますか？ペアリング、言語、画面の位置、エフェクトは変更されません。",
    sharingReset: "共有はオフになりました。次回もオフのままです。",
    sharingSaveFailed: "共有設定を適用または記憶できませんでした。スイッチを確認して、もう一度お試しください。",
    sharingRestoreFailed: "保存された共有設定の一部を開始できませんでした。スイッチを確認して、もう一度有効にしてください。",
    ended: "Brindlemarch は終了しました",
    endedHelp: "このページを使うには、Brindlemarch をもう一度起動してください。このウィンドウは閉じてかまいません。",
  },
  "ko-KR": {
    tagline: "작업의 흐름을 한눈에.",
    overview: "작업 공간",
    nearby: "주변 PC",
    noPcs: "주변에 PC가 없습니다",
    noPcsHelp: "같은 로컬 네트워크에 있는 두 번째 Windows PC에서 Brindlemarch를 여세요.",
    settings: "설정",
    language: "언어",
    automatic: "자동(Windows)",
    languageHelp: "자동을 선택하면 Windows 표시 언어를 따릅니다. 지원되지 않는 언어는 영어로 표시됩니다.",
    save: "언어 저장",
    saved: "이 PC에 언어를 저장했습니다.",
    saveFailed: "언어를 저장하지 못했습니다. 다시 시도하세요.",
    website: "Zephyrgrain 방문",
    notReady: "입력 공유가 아직 활성화되지 않았습니다",
    notReadyHelp: "첫 번째 개발 빌드입니다. 마우스, 키보드, 클립보드 제어는 아직 연결되지 않았습니다.",
    thisPc: "이 PC",
    workspace: "두 PC를 하나의 책상처럼",
    left: "왼쪽",
    right: "오른쪽",
    above: "위쪽",
    below: "아래쪽",
    keyboardMouse: "키보드 및 마우스",
    clipboard: "텍스트 클립보드",
    connection: "연결",
    disconnected: "연결되지 않음",
    comingNext: "다음 빌드에서 제공 예정",
    connect: "연결",
    compareCode: "두 PC에서 이 코드를 비교하세요",
    compareHelp: "두 화면의 여섯 자리 숫자가 모두 일치할 때만 연결을 허용하세요.",
    allow: "코드 일치 — 허용",
    deny: "거부",
    connected: "연결됨",
    trusted: "신뢰하는 PC",
    forget: "PC 삭제",
    forgetConfirm: "이 PC를 삭제할까요? 다시 연결하려면 새 페어링 코드가 필요합니다.",
    discoveryError: "주변 PC를 검색할 수 없습니다. 네트워크 연결을 확인하세요.",
    noAnswer: "상대 PC가 응답하지 않았습니다. 해당 PC의 연결을 확인하고 다시 시도하세요.",
    identityChanged: "상대 PC의 ID가 변경되었습니다. 연결이 거부되었습니다.",
    trustSaveFailed: "이 신뢰하는 PC를 저장하지 못했습니다. 연결이 종료되었습니다.",
    networkStartFailed: "로컬 네트워크를 시작하지 못했습니다. Brindlemarch를 다시 시작하세요.",
    actionFailed: "작업을 완료하지 못했습니다. 다시 시도하세요.",
    starting: "로컬 연결을 시작하는 중…",
    pause: "연결 일시 중지",
    resume: "연결 다시 시작",
    pausedHelp: "이 PC의 연결이 일시 중지되었습니다. 키보드와 마우스는 이 PC에 그대로 남습니다.",
    waitingForPeer: "상대 PC의 승인을 기다리는 중…",
    enableInput: "마우스 및 키보드 사용",
    disableInput: "마우스 및 키보드 중지",
    inputHelp: "두 PC 모두에서 이 기능을 켜세요. 선택한 화면 가장자리를 지나가면 전환됩니다. Ctrl+Alt+Shift+Esc를 누르면 즉시 이 PC로 돌아옵니다.",
    enableClipboard: "텍스트 클립보드 동기화",
    disableClipboard: "클립보드 동기화 중지",
    clipboardHelp: "일반 텍스트만 최대 256KB까지 로컬 암호화 연결을 통해 승인된 PC로 전송됩니다.",
    crossingResponse: "화면 전환 반응",
    instant: "즉시",
    balanced: "균형",
    deliberate: "신중",
    crossingHelp: "즉시를 선택하면 가장자리를 밀고 지나가는 순간 전환됩니다. 더 느린 옵션을 선택하면 실수로 전환되는 것을 막을 수 있습니다.",
    edgeFlash: "화면 가장자리에서 깜박임",
    edgeFlashHelp: "제어가 다른 PC로 넘어갈 때 두 PC 모두에 잠깐 강조 표시가 나타납니다. 이 창을 트레이로 닫은 상태에서도 작동합니다.",
    crossingSaved: "이 PC에 화면 전환 설정을 저장했습니다.",
    crossingSaveFailed: "화면 전환 설정을 저장하지 못했습니다. 다시 시도하세요.",
    effectStyle: "화면 전환 효과",
    effectGlow: "은은한 빛",
    effectBurst: "폭발",
    effectJelly: "젤리",
    effectWave: "중력파",
    effectHelp: "가장자리 애니메이션을 선택하세요. 제어가 PC 간에 이동할 때만 나타납니다.",
    previewEffect: "이 PC에서 미리 보기",
    fileTransferFailed: "파일 복사가 완료되지 않았습니다. 다시 복사하세요. 대상 위치에서 일부만 붙여 넣어진 파일을 삭제해야 할 수도 있습니다.",
    enableFileClipboard: "텍스트, 파일 및 폴더 동기화",
    fileClipboardHelp: "승인된 PC와 텍스트(최대 256KB), 파일, 폴더를 공유합니다. 파일 붙여넣기와 진행률 창은 Windows 탐색기가 처리합니다. 복사가 끝날 때까지 두 PC의 연결을 유지하세요.",
    sharingSettings: "공유 선택 기억",
    sharingRememberHelp: "키보드/마우스 공유와 텍스트, 파일, 폴더 공유는 이 앱이 시작될 때 마지막 스위치 설정대로 자동으로 다시 켜집니다. 스위치를 끈 것도 기억됩니다. 일시 중지나 트레이의 종료는 선택 내용을 지우지 않습니다. 처음 설정할 때는 직접 켜기 전까지 공유가 꺼져 있습니다.",
    resetSharing: "공유 스위치 초기화",
    resetSharingConfirm: "키보드/마우스 공유와 텍스트, 파일, 폴더 공유를 끄고 다음에도 꺼진 상태로 둘까요? 페어링, 언어, 화면 위치, 효과는 그대로 유지됩니다.",
    sharingReset: "이제 공유가 꺼졌으며 다음에도 꺼진 상태로 유지됩니다.",
    sharingSaveFailed: "공유 설정을 적용하거나 기억하지 못했습니다. 스위치를 확인하고 다시 시도하세요.",
    sharingRestoreFailed: "저장된 공유 설정 중 일부를 시작하지 못했습니다. 스위치를 확인하고 다시 켜세요.",
    ended: "Brindlemarch가 종료되었습니다",
    endedHelp: "이 페이지를 사용하려면 Brindlemarch를 다시 시작하세요. 이 창은 닫아도 됩니다.",
  },
  "es-ES": {
    tagline: "Mira hacia dónde fluye el trabajo.",
    overview: "Espacio de trabajo",
    nearby: "PC cercanos",
    noPcs: "No hay PC cercanos",
    noPcsHelp: "Abre Brindlemarch en un segundo PC con Windows conectado a la misma red local.",
    settings: "Configuración",
    language: "Idioma",
    automatic: "Automático (Windows)",
    languageHelp: "La opción automática sigue el idioma de visualización de Windows. Los idiomas no admitidos se muestran en inglés.",
    save: "Guardar idioma",
    saved: "Idioma guardado en este PC.",
    saveFailed: "No se ha podido guardar el idioma. Inténtalo de nuevo.",
    website: "Visitar Zephyrgrain",
    notReady: "El uso compartido de la entrada aún no está activo",
    notReadyHelp: "Esta es la primera versión de desarrollo. El control del ratón, el teclado y el portapapeles aún no está conectado.",
    thisPc: "Este PC",
    workspace: "Tu escritorio en dos PC",
    left: "Izquierda",
    right: "Derecha",
    above: "Arriba",
    below: "Abajo",
    keyboardMouse: "Teclado y ratón",
    clipboard: "Portapapeles de texto",
    connection: "Conexión",
    disconnected: "Sin conexión",
    comingNext: "Disponible en la próxima versión",
    connect: "Conectar",
    compareCode: "Compara este código en ambos PC",
    compareHelp: "Permite la conexión solo si los seis dígitos coinciden en ambas pantallas.",
    allow: "Los códigos coinciden — permitir",
    deny: "Denegar",
    connected: "Conectado",
    trusted: "PC de confianza",
    forget: "Olvidar PC",
    forgetConfirm: "¿Olvidar este PC? Necesitará un nuevo código de emparejamiento para volver a conectarse.",
    discoveryError: "La detección de PC cercanos no está disponible. Comprueba la conexión de red.",
    noAnswer: "El otro PC no ha respondido. Comprueba su conexión e inténtalo de nuevo.",
    identityChanged: "La identidad del otro PC ha cambiado. Se ha rechazado la conexión.",
    trustSaveFailed: "No se ha podido guardar este PC de confianza. Se ha cerrado la conexión.",
    networkStartFailed: "No se ha podido iniciar la red local. Reinicia Brindlemarch.",
    actionFailed: "Esa acción no ha terminado. Inténtalo de nuevo.",
    starting: "Iniciando la conexión local…",
    pause: "Pausar conexiones",
    resume: "Reanudar conexiones",
    pausedHelp: "Las conexiones están en pausa en este PC. El teclado y el ratón se quedan aquí.",
    waitingForPeer: "Esperando la aprobación del otro PC…",
    enableInput: "Activar ratón y teclado",
    disableInput: "Detener ratón y teclado",
    inputHelp: "Actívalo en ambos PC. Atraviesa el borde de pantalla seleccionado para cambiar de PC. Pulsa Ctrl+Alt+Mayús+Esc para volver aquí al instante.",
    enableClipboard: "Sincronizar portapapeles de texto",
    disableClipboard: "Detener la sincronización del portapapeles",
    clipboardHelp: "Solo se envía texto sin formato, hasta 256 KB, al PC aprobado a través de la conexión local cifrada.",
    crossingResponse: "Respuesta al cruzar",
    instant: "Inmediata",
    balanced: "Equilibrada",
    deliberate: "Pausada",
    crossingHelp: "Inmediata cruza en cuanto empujas más allá del borde. Las opciones más lentas ayudan a evitar cruces accidentales.",
    edgeFlash: "Destello en el borde de la pantalla",
    edgeFlashHelp: "Aparece un breve resaltado en ambos PC cuando el control pasa de uno a otro. También funciona con esta ventana cerrada en la bandeja del sistema.",
    crossingSaved: "Ajustes de cruce guardados en este PC.",
    crossingSaveFailed: "No se han podido guardar los ajustes de cruce. Inténtalo de nuevo.",
    effectStyle: "Efecto al cruzar",
    effectGlow: "Brillo suave",
    effectBurst: "Estallido",
    effectJelly: "Gelatina",
    effectWave: "Onda gravitacional",
    effectHelp: "Elige la animación del borde. Solo aparece cuando el control pasa de un PC a otro.",
    previewEffect: "Vista previa en este PC",
    fileTransferFailed: "La copia de archivos no ha terminado. Vuelve a copiar; puede que tengas que eliminar del destino los archivos pegados a medias.",
    enableFileClipboard: "Sincronizar texto, archivos y carpetas",
    fileClipboardHelp: "Comparte texto (hasta 256 KB), archivos y carpetas con el PC aprobado. El Explorador de Windows se encarga de pegar los archivos y de su ventana de progreso. Mantén ambos PC conectados hasta que termine la copia.",
    sharingSettings: "Recordar opciones de uso compartido",
    sharingRememberHelp: "El uso compartido de teclado/ratón y de texto, archivos y carpetas se reanuda automáticamente con la última posición de los interruptores al iniciar esta aplicación. También se recuerda si desactivas un interruptor. Pausar y Salir desde la bandeja no borran tus opciones. En la primera configuración, el uso compartido permanece desactivado hasta que lo actives.",
    resetSharing: "Restablecer interruptores de uso compartido",
    resetSharingConfirm: "¿Desactivar el uso compartido de teclado/ratón y de texto, archivos y carpetas, y mantenerlo desactivado la próxima vez? El emparejamiento, el idioma, la posición de la pantalla y los efectos no cambiarán.",
    sharingReset: "El uso compartido está desactivado y seguirá así la próxima vez.",
    sharingSaveFailed: "No se ha podido aplicar ni recordar el ajuste de uso compartido. Revisa los interruptores e inténtalo de nuevo.",
    sharingRestoreFailed: "Algunos ajustes de uso compartido guardados no se han podido iniciar. Revisa los interruptores y vuelve a activarlos.",
    ended: "Brindlemarch ha finalizado",
    endedHelp: "Vuelve a iniciar Brindlemarch para usar esta página. Puedes cerrar esta ventana.",
  },
  "fr-FR": {
    tagline: "Voyez où circule votre travail.",
    overview: "Espace de travail",
    nearby: "PC à proximité",
    noPcs: "Aucun PC à proximité",
    noPcsHelp: "Ouvrez Brindlemarch sur un second PC Windows connecté au même réseau local.",
    settings: "Paramètres",
    language: "Langue",
    automatic: "Automatique (Windows)",
    languageHelp: "Le mode automatique suit la langue d’affichage de Windows. Les langues non prises en charge utilisent l’anglais.",
    save: "Enregistrer la langue",
    saved: "Langue enregistrée sur ce PC.",
    saveFailed: "Impossible d’enregistrer la langue. Réessayez.",
    website: "Visiter Zephyrgrain",
    notReady: "Le partage des entrées n’est pas encore actif",
    notReadyHelp: "Ceci est la première version de développement. Le contrôle de la souris, du clavier et du presse-papiers n’est pas encore relié.",
    thisPc: "Ce PC",
    workspace: "Votre bureau sur deux PC",
    left: "Gauche",
    right: "Droite",
    above: "Au-dessus",
    below: "En dessous",
    keyboardMouse: "Clavier et souris",
    clipboard: "Presse-papiers texte",
    connection: "Connexion",
    disconnected: "Non connecté",
    comingNext: "Dans la prochaine version",
    connect: "Connecter",
    compareCode: "Comparez ce code sur les deux PC",
    compareHelp: "N’autorisez la connexion que si les six chiffres sont identiques sur les deux écrans.",
    allow: "Codes identiques — autoriser",
    deny: "Refuser",
    connected: "Connecté",
    trusted: "PC de confiance",
    forget: "Oublier le PC",
    forgetConfirm: "Oublier ce PC ? Un nouveau code d’association sera nécessaire pour vous reconnecter.",
    discoveryError: "La détection des PC à proximité est indisponible. Vérifiez votre connexion réseau.",
    noAnswer: "L’autre PC n’a pas répondu. Vérifiez sa connexion et réessayez.",
    identityChanged: "L’identité de l’autre PC a changé. La connexion a été refusée.",
    trustSaveFailed: "Impossible d’enregistrer ce PC de confiance. La connexion a été fermée.",
    networkStartFailed: "Impossible de démarrer le réseau local. Redémarrez Brindlemarch.",
    actionFailed: "Cette action n’a pas abouti. Réessayez.",
    starting: "Démarrage de la connexion locale…",
    pause: "Suspendre les connexions",
    resume: "Reprendre les connexions",
    pausedHelp: "Les connexions sont suspendues sur ce PC. Votre clavier et votre souris restent ici.",
    waitingForPeer: "En attente de l’approbation de l’autre PC…",
    enableInput: "Activer la souris et le clavier",
    disableInput: "Arrêter la souris et le clavier",
    inputHelp: "Activez cette option sur les deux PC. Franchissez le bord d’écran sélectionné pour basculer. Appuyez sur Ctrl+Alt+Maj+Échap pour revenir ici immédiatement.",
    enableClipboard: "Synchroniser le presse-papiers texte",
    disableClipboard: "Arrêter la synchronisation du presse-papiers",
    clipboardHelp: "Seul du texte brut, jusqu’à 256 Ko, est envoyé au PC approuvé par la connexion locale chiffrée.",
    crossingResponse: "Réactivité du passage",
    instant: "Instantané",
    balanced: "Équilibré",
    deliberate: "Délibéré",
    crossingHelp: "Instantané bascule dès que vous poussez au-delà du bord. Les choix plus lents aident à éviter les passages accidentels.",
    edgeFlash: "Flash au bord de l’écran",
    edgeFlashHelp: "Une brève surbrillance apparaît sur les deux PC quand le contrôle passe de l’un à l’autre. Cela fonctionne aussi lorsque cette fenêtre est réduite dans la zone de notification.",
    crossingSaved: "Réglages de passage enregistrés sur ce PC.",
    crossingSaveFailed: "Impossible d’enregistrer les réglages de passage. Réessayez.",
    effectStyle: "Effet de passage",
    effectGlow: "Lueur douce",
    effectBurst: "Éclat",
    effectJelly: "Gelée",
    effectWave: "Onde gravitationnelle",
    effectHelp: "Choisissez l’animation du bord. Elle n’apparaît que lorsque le contrôle passe d’un PC à l’autre.",
    previewEffect: "Aperçu sur ce PC",
    fileTransferFailed: "La copie des fichiers n’a pas abouti. Copiez à nouveau ; vous devrez peut-être supprimer de la destination les fichiers partiellement collés.",
    enableFileClipboard: "Synchroniser texte, fichiers et dossiers",
    fileClipboardHelp: "Partagez du texte (jusqu’à 256 Ko), des fichiers et des dossiers avec le PC approuvé. L’Explorateur Windows gère le collage des fichiers et sa fenêtre de progression. Gardez les deux PC connectés jusqu’à la fin de la copie.",
    sharingSettings: "Mémoriser les choix de partage",
    sharingRememberHelp: "Le partage clavier/souris et le partage de texte, de fichiers et de dossiers reprennent automatiquement avec vos derniers réglages au démarrage de cette application. La désactivation d’un interrupteur est aussi mémorisée. La pause et la commande Quitter de la zone de notification n’effacent pas vos choix. Lors de la première configuration, le partage reste désactivé jusqu’à ce que vous l’activiez.",
    resetSharing: "Réinitialiser les interrupteurs de partage",
    resetSharingConfirm: "Désactiver le partage clavier/souris et le partage de texte, de fichiers et de dossiers, et les laisser désactivés la prochaine fois ? L’association, la langue, la position de l’écran et les effets resteront inchangés.",
    sharingReset: "Le partage est désactivé et le restera la prochaine fois.",
    sharingSaveFailed: "Impossible d’appliquer ou de mémoriser le réglage de partage. Vérifiez les interrupteurs et réessayez.",
    sharingRestoreFailed: "Certains réglages de partage enregistrés n’ont pas pu démarrer. Vérifiez les interrupteurs et réactivez-les.",
    ended: "Brindlemarch est fermé",
    endedHelp: "Relancez Brindlemarch pour utiliser cette page. Vous pouvez fermer cette fenêtre.",
  },
  "de-DE": {
    tagline: "Sehen, wohin die Arbeit fließt.",
    overview: "Arbeitsbereich",
    nearby: "PCs in der Nähe",
    noPcs: "Keine PCs in der Nähe",
    noPcsHelp: "Öffnen Sie Brindlemarch auf einem zweiten Windows-PC im selben lokalen Netzwerk.",
    settings: "Einstellungen",
    language: "Sprache",
    automatic: "Automatisch (Windows)",
    languageHelp: "„Automatisch“ folgt Ihrer Windows-Anzeigesprache. Nicht unterstützte Sprachen werden auf Englisch angezeigt.",
    save: "Sprache speichern",
    saved: "Sprache auf diesem PC gespeichert.",
    saveFailed: "Die Sprache konnte nicht gespeichert werden. Versuchen Sie es erneut.",
    website: "Zephyrgrain besuchen",
    notReady: "Die Eingabefreigabe ist noch nicht aktiv",
    notReadyHelp: "Dies ist der erste Entwicklungsbuild. Maus-, Tastatur- und Zwischenablagesteuerung sind noch nicht angebunden.",
    thisPc: "Dieser PC",
    workspace: "Ihr Schreibtisch über zwei PCs",
    left: "Links",
    right: "Rechts",
    above: "Oben",
    below: "Unten",
    keyboardMouse: "Tastatur und Maus",
    clipboard: "Text-Zwischenablage",
    connection: "Verbindung",
    disconnected: "Nicht verbunden",
    comingNext: "Kommt im nächsten Build",
    connect: "Verbinden",
    compareCode: "Vergleichen Sie diesen Code auf beiden PCs",
    compareHelp: "Erlauben Sie die Verbindung nur, wenn alle sechs Ziffern auf beiden Bildschirmen übereinstimmen.",
    allow: "Codes stimmen überein — erlauben",
    deny: "Ablehnen",
    connected: "Verbunden",
    trusted: "Vertrauenswürdiger PC",
    forget: "PC entfernen",
    forgetConfirm: "Diesen PC entfernen? Für eine erneute Verbindung ist ein neuer Kopplungscode nötig.",
    discoveryError: "Die Suche nach PCs in der Nähe ist nicht verfügbar. Überprüfen Sie Ihre Netzwerkverbindung.",
    noAnswer: "Der andere PC hat nicht geantwortet. Überprüfen Sie seine Verbindung und versuchen Sie es erneut.",
    identityChanged: "Die Identität des anderen PCs hat sich geändert. Die Verbindung wurde abgelehnt.",
    trustSaveFailed: "Dieser vertrauenswürdige PC konnte nicht gespeichert werden. Die Verbindung wurde getrennt.",
    networkStartFailed: "Das lokale Netzwerk konnte nicht gestartet werden. Starten Sie Brindlemarch neu.",
    actionFailed: "Diese Aktion wurde nicht abgeschlossen. Versuchen Sie es erneut.",
    starting: "Lokale Verbindung wird gestartet…",
    pause: "Verbindungen pausieren",
    resume: "Verbindungen fortsetzen",
    pausedHelp: "Die Verbindungen sind auf diesem PC pausiert. Tastatur und Maus bleiben hier.",
    waitingForPeer: "Warten auf die Bestätigung des anderen PCs…",
    enableInput: "Maus und Tastatur aktivieren",
    disableInput: "Maus und Tastatur beenden",
    inputHelp: "Aktivieren Sie dies auf beiden PCs. Bewegen Sie den Zeiger über den gewählten Bildschirmrand, um zu wechseln. Drücken Sie Strg+Alt+Umschalt+Esc, um sofort hierher zurückzukehren.",
    enableClipboard: "Text-Zwischenablage synchronisieren",
    disableClipboard: "Synchronisierung der Zwischenablage beenden",
    clipboardHelp: "Nur reiner Text bis 256 KB wird über die lokale verschlüsselte Verbindung an den freigegebenen PC gesendet.",
    crossingResponse: "Reaktion beim Wechsel",
    instant: "Sofort",
    balanced: "Ausgewogen",
    deliberate: "Bedacht",
    crossingHelp: "„Sofort“ wechselt, sobald Sie über den Rand hinausschieben. Langsamere Optionen verhindern versehentliche Wechsel.",
    edgeFlash: "Am Bildschirmrand aufleuchten",
    edgeFlashHelp: "Beim Wechsel der Steuerung leuchtet auf beiden PCs kurz eine Markierung auf. Das funktioniert auch, wenn dieses Fenster in den Infobereich geschlossen ist.",
    crossingSaved: "Wechseleinstellungen auf diesem PC gespeichert.",
    crossingSaveFailed: "Die Wechseleinstellungen konnten nicht gespeichert werden. Versuchen Sie es erneut.",
    effectStyle: "Wechseleffekt",
    effectGlow: "Sanftes Leuchten",
    effectBurst: "Explosion",
    effectJelly: "Wackelpudding",
    effectWave: "Gravitationswelle",
    effectHelp: "Wählen Sie die Randanimation. Sie erscheint nur, wenn die Steuerung zwischen den PCs wechselt.",
    previewEffect: "Vorschau auf diesem PC",
    fileTransferFailed: "Das Kopieren der Dateien wurde nicht abgeschlossen. Kopieren Sie erneut; eventuell müssen Sie teilweise eingefügte Dateien am Ziel entfernen.",
    enableFileClipboard: "Text, Dateien und Ordner synchronisieren",
    fileClipboardHelp: "Teilen Sie Text (bis 256 KB), Dateien und Ordner mit dem freigegebenen PC. Der Windows-Explorer übernimmt das Einfügen der Dateien und zeigt den Fortschritt an. Lassen Sie beide PCs verbunden, bis das Kopieren abgeschlossen ist.",
    sharingSettings: "Freigabeauswahl merken",
    sharingRememberHelp: "Die Freigabe von Tastatur/Maus sowie von Text, Dateien und Ordnern wird beim Start dieser App automatisch mit Ihren letzten Schaltereinstellungen fortgesetzt. Auch das Ausschalten eines Schalters wird gespeichert. Pausieren und „Beenden“ im Infobereich löschen Ihre Auswahl nicht. Bei der Ersteinrichtung bleibt die Freigabe aus, bis Sie sie aktivieren.",
    resetSharing: "Freigabeschalter zurücksetzen",
    resetSharingConfirm: "Freigabe von Tastatur/Maus sowie von Text, Dateien und Ordnern ausschalten und beim nächsten Mal ausgeschaltet lassen? Kopplung, Sprache, Bildschirmposition und Effekte bleiben unverändert.",
    sharingReset: "Die Freigabe ist jetzt aus und bleibt es auch beim nächsten Mal.",
    sharingSaveFailed: "Die Freigabeeinstellung konnte nicht angewendet oder gespeichert werden. Überprüfen Sie die Schalter und versuchen Sie es erneut.",
    sharingRestoreFailed: "Einige gespeicherte Freigabeeinstellungen konnten nicht gestartet werden. Überprüfen Sie die Schalter und aktivieren Sie sie erneut.",
    ended: "Brindlemarch wurde beendet",
    endedHelp: "Starten Sie Brindlemarch erneut, um diese Seite zu verwenden. Sie können dieses Fenster schließen.",
  },
  "pt-BR": {
    tagline: "Veja para onde o trabalho flui.",
    overview: "Espaço de trabalho",
    nearby: "PCs próximos",
    noPcs: "Nenhum PC próximo",
    noPcsHelp: "Abra o Brindlemarch em um segundo PC com Windows na mesma rede local.",
    settings: "Configurações",
    language: "Idioma",
    automatic: "Automático (Windows)",
    languageHelp: "A opção automática segue o idioma de exibição do Windows. Idiomas sem suporte usam o inglês.",
    save: "Salvar idioma",
    saved: "Idioma salvo neste PC.",
    saveFailed: "Não foi possível salvar o idioma. Tente novamente.",
    website: "Acessar Zephyrgrain",
    notReady: "O compartilhamento de entrada ainda não está ativo",
    notReadyHelp: "Esta é a primeira versão de desenvolvimento. O controle de mouse, teclado e área de transferência ainda não está conectado.",
    thisPc: "Este PC",
    workspace: "Sua mesa em dois PCs",
    left: "Esquerda",
    right: "Direita",
    above: "Acima",
    below: "Abaixo",
    keyboardMouse: "Teclado e mouse",
    clipboard: "Área de transferência de texto",
    connection: "Conexão",
    disconnected: "Não conectado",
    comingNext: "Disponível na próxima versão",
    connect: "Conectar",
    compareCode: "Compare este código nos dois PCs",
    compareHelp: "Só permita a conexão se os seis dígitos forem iguais nas duas telas.",
    allow: "Códigos iguais — permitir",
    deny: "Negar",
    connected: "Conectado",
    trusted: "PC confiável",
    forget: "Esquecer PC",
    forgetConfirm: "Esquecer este PC? Será preciso um novo código de pareamento para conectar de novo.",
    discoveryError: "A descoberta de PCs próximos não está disponível. Verifique sua conexão de rede.",
    noAnswer: "O outro PC não respondeu. Verifique a conexão dele e tente novamente.",
    identityChanged: "A identidade do outro PC mudou. A conexão foi recusada.",
    trustSaveFailed: "Não foi possível salvar este PC confiável. A conexão foi encerrada.",
    networkStartFailed: "Não foi possível iniciar a rede local. Reinicie o Brindlemarch.",
    actionFailed: "Essa ação não foi concluída. Tente novamente.",
    starting: "Iniciando a conexão local…",
    pause: "Pausar conexões",
    resume: "Retomar conexões",
    pausedHelp: "As conexões estão pausadas neste PC. Seu teclado e mouse ficam aqui.",
    waitingForPeer: "Aguardando a aprovação do outro PC…",
    enableInput: "Ativar mouse e teclado",
    disableInput: "Parar mouse e teclado",
    inputHelp: "Ative nos dois PCs. Passe pela borda da tela selecionada para alternar. Pressione Ctrl+Alt+Shift+Esc para voltar para cá imediatamente.",
    enableClipboard: "Sincronizar área de transferência de texto",
    disableClipboard: "Parar a sincronização da área de transferência",
    clipboardHelp: "Somente texto simples, até 256 KB, é enviado ao PC aprovado pela conexão local criptografada.",
    crossingResponse: "Resposta ao cruzar",
    instant: "Instantânea",
    balanced: "Equilibrada",
    deliberate: "Cautelosa",
    crossingHelp: "Instantânea cruza assim que você empurra além da borda. Opções mais lentas ajudam a evitar travessias acidentais.",
    edgeFlash: "Piscar na borda da tela",
    edgeFlashHelp: "Um breve destaque aparece nos dois PCs quando o controle passa de um para o outro. Também funciona com esta janela fechada na bandeja do sistema.",
    crossingSaved: "Configurações de travessia salvas neste PC.",
    crossingSaveFailed: "Não foi possível salvar as configurações de travessia. Tente novamente.",
    effectStyle: "Efeito ao cruzar",
    effectGlow: "Brilho suave",
    effectBurst: "Explosão",
    effectJelly: "Gelatina",
    effectWave: "Onda gravitacional",
    effectHelp: "Escolha a animação da borda. Ela só aparece quando o controle passa de um PC para outro.",
    previewEffect: "Visualizar neste PC",
    fileTransferFailed: "A cópia de arquivos não foi concluída. Copie novamente; talvez seja preciso remover do destino os arquivos colados parcialmente.",
    enableFileClipboard: "Sincronizar texto, arquivos e pastas",
    fileClipboardHelp: "Compartilhe texto (até 256 KB), arquivos e pastas com o PC aprovado. O Explorador de Arquivos do Windows cuida da colagem dos arquivos e da janela de progresso. Mantenha os dois PCs conectados até a cópia terminar.",
    sharingSettings: "Lembrar opções de compartilhamento",
    sharingRememberHelp: "O compartilhamento de teclado/mouse e de texto, arquivos e pastas é retomado automaticamente com as últimas posições das chaves quando este app é iniciado. Desligar uma chave também fica registrado. Pausar e Sair pela bandeja não apagam suas escolhas. Na primeira configuração, o compartilhamento fica desligado até você ativá-lo.",
    resetSharing: "Redefinir chaves de compartilhamento",
    resetSharingConfirm: "Desligar o compartilhamento de teclado/mouse e de texto, arquivos e pastas e mantê-lo desligado na próxima vez? O pareamento, o idioma, a posição da tela e os efeitos continuarão iguais.",
    sharingReset: "O compartilhamento está desligado agora e continuará assim na próxima vez.",
    sharingSaveFailed: "Não foi possível aplicar ou lembrar a configuração de compartilhamento. Verifique as chaves e tente novamente.",
    sharingRestoreFailed: "Algumas configurações de compartilhamento salvas não puderam ser iniciadas. Verifique as chaves e ative-as novamente.",
    ended: "O Brindlemarch foi encerrado",
    endedHelp: "Abra o Brindlemarch novamente para usar esta página. Você pode fechar esta janela.",
  },
  "ru-RU": {
    tagline: "Вся работа — как на ладони.",
    overview: "Рабочая область",
    nearby: "ПК поблизости",
    noPcs: "Поблизости нет ПК",
    noPcsHelp: "Откройте Brindlemarch на втором ПК с Windows в той же локальной сети.",
    settings: "Настройки",
    language: "Язык",
    automatic: "Автоматически (Windows)",
    languageHelp: "В автоматическом режиме используется язык интерфейса Windows. Вместо неподдерживаемых языков используется английский.",
    save: "Сохранить язык",
    saved: "Язык сохранён на этом ПК.",
    saveFailed: "Не удалось сохранить язык. Повторите попытку.",
    website: "Перейти на Zephyrgrain",
    notReady: "Общий ввод пока не активен",
    notReadyHelp: "Это первая сборка для разработки. Управление мышью, клавиатурой и буфером обмена пока не подключено.",
    thisPc: "Этот ПК",
    workspace: "Ваш стол на двух ПК",
    left: "Слева",
    right: "Справа",
    above: "Сверху",
    below: "Снизу",
    keyboardMouse: "Клавиатура и мышь",
    clipboard: "Текстовый буфер обмена",
    connection: "Подключение",
    disconnected: "Не подключено",
    comingNext: "Появится в следующей сборке",
    connect: "Подключить",
    compareCode: "Сверьте этот код на обоих ПК",
    compareHelp: "Разрешайте подключение, только если все шесть цифр совпадают на обоих экранах.",
    allow: "Коды совпадают — разрешить",
    deny: "Отклонить",
    connected: "Подключено",
    trusted: "Доверенный ПК",
    forget: "Забыть ПК",
    forgetConfirm: "Забыть этот ПК? Для повторного подключения понадобится новый код сопряжения.",
    discoveryError: "Поиск ПК поблизости недоступен. Проверьте сетевое подключение.",
    noAnswer: "Другой ПК не ответил. Проверьте его подключение и повторите попытку.",
    identityChanged: "Удостоверение другого ПК изменилось. Подключение отклонено.",
    trustSaveFailed: "Не удалось сохранить этот доверенный ПК. Подключение закрыто.",
    networkStartFailed: "Не удалось запустить локальную сеть. Перезапустите Brindlemarch.",
    actionFailed: "Действие не завершено. Повторите попытку.",
    starting: "Запуск локального подключения…",
    pause: "Приостановить подключения",
    resume: "Возобновить подключения",
    pausedHelp: "Подключения на этом ПК приостановлены. Клавиатура и мышь остаются здесь.",
    waitingForPeer: "Ожидание подтверждения от другого ПК…",
    enableInput: "Включить мышь и клавиатуру",
    disableInput: "Остановить мышь и клавиатуру",
    inputHelp: "Включите это на обоих ПК. Чтобы переключиться, проведите указатель через выбранный край экрана. Нажмите Ctrl+Alt+Shift+Esc, чтобы сразу вернуться сюда.",
    enableClipboard: "Синхронизировать текстовый буфер обмена",
    disableClipboard: "Остановить синхронизацию буфера обмена",
    clipboardHelp: "На одобренный ПК по локальному зашифрованному подключению отправляется только обычный текст размером до 256 КБ.",
    crossingResponse: "Реакция на переход",
    instant: "Мгновенно",
    balanced: "Сбалансированно",
    deliberate: "Осторожно",
    crossingHelp: "В мгновенном режиме переход происходит, как только вы выводите указатель за край. Более медленные варианты помогают избежать случайных переходов.",
    edgeFlash: "Вспышка у края экрана",
    edgeFlashHelp: "При передаче управления на обоих ПК ненадолго появляется подсветка. Это работает, даже когда окно свёрнуто в область уведомлений.",
    crossingSaved: "Настройки перехода сохранены на этом ПК.",
    crossingSaveFailed: "Не удалось сохранить настройки перехода. Повторите попытку.",
    effectStyle: "Эффект перехода",
    effectGlow: "Мягкое свечение",
    effectBurst: "Всплеск",
    effectJelly: "Желе",
    effectWave: "Гравитационная волна",
    effectHelp: "Выберите анимацию края. Она появляется, только когда управление переходит между ПК.",
    previewEffect: "Просмотр на этом ПК",
    fileTransferFailed: "Копирование файлов не завершено. Скопируйте ещё раз; возможно, придётся удалить частично вставленные файлы из папки назначения.",
    enableFileClipboard: "Синхронизировать текст, файлы и папки",
    fileClipboardHelp: "Обменивайтесь текстом (до 256 КБ), файлами и папками с одобренным ПК. Вставку файлов и окно хода выполнения обеспечивает Проводник Windows. Не разрывайте подключение ПК, пока копирование не завершится.",
    sharingSettings: "Запоминать выбор общего доступа",
    sharingRememberHelp: "Общий доступ к клавиатуре и мыши, а также к тексту, файлам и папкам автоматически возобновляется с последними положениями переключателей при запуске приложения. Выключение переключателя тоже запоминается. Пауза и команда «Выход» в области уведомлений не стирают ваш выбор. При первой настройке общий доступ остаётся выключенным, пока вы его не включите.",
    resetSharing: "Сбросить переключатели общего доступа",
    resetSharingConfirm: "Выключить общий доступ к клавиатуре и мыши, а также к тексту, файлам и папкам и оставить его выключенным при следующем запуске? Сопряжение, язык, положение экрана и эффекты не изменятся.",
    sharingReset: "Общий доступ выключен и останется выключенным при следующем запуске.",
    sharingSaveFailed: "Не удалось применить или запомнить настройку общего доступа. Проверьте переключатели и повторите попытку.",
    sharingRestoreFailed: "Некоторые сохранённые настройки общего доступа не удалось запустить. Проверьте переключатели и включите их снова.",
    ended: "Brindlemarch завершил работу",
    endedHelp: "Чтобы пользоваться этой страницей, снова запустите Brindlemarch. Это окно можно закрыть.",
  },
  "ar": {
    tagline: "شاهد أين يتدفق العمل.",
    overview: "مساحة العمل",
    nearby: "أجهزة الحاسوب القريبة",
    noPcs: "لا توجد أجهزة حاسوب قريبة",
    noPcsHelp: "افتح Brindlemarch على حاسوب ثانٍ يعمل بنظام Windows على الشبكة المحلية نفسها.",
    settings: "الإعدادات",
    language: "اللغة",
    automatic: "تلقائي (Windows)",
    languageHelp: "يتبع الخيار التلقائي لغة العرض في Windows. تُستخدم الإنجليزية بدلًا من اللغات غير المدعومة.",
    save: "حفظ اللغة",
    saved: "تم حفظ اللغة على هذا الحاسوب.",
    saveFailed: "تعذّر حفظ اللغة. حاول مرة أخرى.",
    website: "زيارة Zephyrgrain",
    notReady: "مشاركة الإدخال غير نشطة بعد",
    notReadyHelp: "هذا أول إصدار تجريبي للتطوير. لم يتم توصيل التحكم في الماوس ولوحة المفاتيح والحافظة بعد.",
    thisPc: "هذا الحاسوب",
    workspace: "مكتبك عبر حاسوبين",
    left: "يسار",
    right: "يمين",
    above: "أعلى",
    below: "أسفل",
    keyboardMouse: "لوحة المفاتيح والماوس",
    clipboard: "حافظة النصوص",
    connection: "الاتصال",
    disconnected: "غير متصل",
    comingNext: "قادم في الإصدار التالي",
    connect: "اتصال",
    compareCode: "قارن هذا الرمز على الحاسوبين",
    compareHelp: "لا تسمح بالاتصال إلا إذا تطابقت الأرقام الستة كلها على الشاشتين.",
    allow: "الرمزان متطابقان — سماح",
    deny: "رفض",
    connected: "متصل",
    trusted: "الحاسوب الموثوق",
    forget: "نسيان الحاسوب",
    forgetConfirm: "هل تريد نسيان هذا الحاسوب؟ سيلزم رمز اقتران جديد للاتصال به مرة أخرى.",
    discoveryError: "اكتشاف أجهزة الحاسوب القريبة غير متاح. تحقق من اتصال الشبكة.",
    noAnswer: "لم يستجب الحاسوب الآخر. تحقق من اتصاله وحاول مرة أخرى.",
    identityChanged: "تغيّرت هوية الحاسوب الآخر. تم رفض الاتصال.",
    trustSaveFailed: "تعذّر حفظ هذا الحاسوب الموثوق. تم إغلاق الاتصال.",
    networkStartFailed: "تعذّر بدء الشبكة المحلية. أعد تشغيل Brindlemarch.",
    actionFailed: "لم يكتمل هذا الإجراء. حاول مرة أخرى.",
    starting: "جارٍ بدء الاتصال المحلي…",
    pause: "إيقاف الاتصالات مؤقتًا",
    resume: "استئناف الاتصالات",
    pausedHelp: "الاتصالات متوقفة مؤقتًا على هذا الحاسوب. تبقى لوحة المفاتيح والماوس هنا.",
    waitingForPeer: "في انتظار موافقة الحاسوب الآخر…",
    enableInput: "تفعيل الماوس ولوحة المفاتيح",
    disableInput: "إيقاف الماوس ولوحة المفاتيح",
    inputHelp: "فعّل هذا الخيار على الحاسوبين. حرّك المؤشر عبر حافة الشاشة المحددة للتبديل. اضغط Ctrl+Alt+Shift+Esc للعودة إلى هنا فورًا.",
    enableClipboard: "مزامنة حافظة النصوص",
    disableClipboard: "إيقاف مزامنة الحافظة",
    clipboardHelp: "يُرسَل النص العادي فقط، بحد أقصى 256 كيلوبايت، إلى الحاسوب المعتمد عبر الاتصال المحلي المشفّر.",
    crossingResponse: "استجابة الانتقال",
    instant: "فوري",
    balanced: "متوازن",
    deliberate: "متأنٍّ",
    crossingHelp: "في الوضع الفوري يتم الانتقال بمجرد دفع المؤشر عبر الحافة. تساعد الخيارات الأبطأ على منع الانتقالات غير المقصودة.",
    edgeFlash: "وميض عند حافة الشاشة",
    edgeFlashHelp: "يظهر تمييز قصير على الحاسوبين عند انتقال التحكم. ويعمل أيضًا عندما تكون هذه النافذة مغلقة إلى علبة النظام.",
    crossingSaved: "تم حفظ إعدادات الانتقال على هذا الحاسوب.",
    crossingSaveFailed: "تعذّر حفظ إعدادات الانتقال. حاول مرة أخرى.",
    effectStyle: "تأثير الانتقال",
    effectGlow: "توهج ناعم",
    effectBurst: "انفجار",
    effectJelly: "هلام",
    effectWave: "موجة جاذبية",
    effectHelp: "اختر حركة الحافة. تظهر فقط عند انتقال التحكم بين الحاسوبين.",
    previewEffect: "معاينة على هذا الحاسوب",
    fileTransferFailed: "لم يكتمل نسخ الملفات. انسخ مرة أخرى؛ قد تحتاج إلى إزالة الملفات الملصقة جزئيًا من الوجهة.",
    enableFileClipboard: "مزامنة النصوص والملفات والمجلدات",
    fileClipboardHelp: "شارك النصوص (حتى 256 كيلوبايت) والملفات والمجلدات مع الحاسوب المعتمد. يتولى مستكشف Windows لصق الملفات ونافذة التقدم الخاصة به. أبقِ الحاسوبين متصلين حتى ينتهي النسخ.",
    sharingSettings: "تذكّر خيارات المشاركة",
    sharingRememberHelp: "تُستأنف مشاركة لوحة المفاتيح/الماوس ومشاركة النصوص والملفات والمجلدات تلقائيًا بآخر إعدادات للمفاتيح عند بدء هذا التطبيق. ويُحفظ إيقاف أي مفتاح أيضًا. لا يمحو الإيقاف المؤقت ولا الخروج من علبة النظام اختياراتك. عند الإعداد لأول مرة تبقى المشاركة متوقفة حتى تفعّلها.",
    resetSharing: "إعادة تعيين مفاتيح المشاركة",
    resetSharingConfirm: "هل تريد إيقاف مشاركة لوحة المفاتيح/الماوس ومشاركة النصوص والملفات والمجلدات، وإبقاءها متوقفة في المرة القادمة؟ سيبقى الاقتران واللغة وموضع الشاشة والتأثيرات دون تغيير.",
    sharingReset: "المشاركة متوقفة الآن وستبقى متوقفة في المرة القادمة.",
    sharingSaveFailed: "تعذّر تطبيق إعداد المشاركة أو تذكّره. تحقق من المفاتيح وحاول مرة أخرى.",
    sharingRestoreFailed: "تعذّر بدء بعض إعدادات المشاركة المحفوظة. تحقق من المفاتيح وفعّلها مرة أخرى.",
    ended: "تم إنهاء Brindlemarch",
    endedHelp: "شغّل Brindlemarch مرة أخرى لاستخدام هذه الصفحة. يمكنك إغلاق هذه النافذة.",
  },
  "hi-IN": {
    tagline: "देखें कि काम कहाँ बहता है।",
    overview: "वर्कस्पेस",
    nearby: "आस-पास के पीसी",
    noPcs: "आस-पास कोई पीसी नहीं",
    noPcsHelp: "उसी लोकल नेटवर्क पर किसी दूसरे Windows पीसी पर Brindlemarch खोलें।",
    settings: "सेटिंग्स",
    language: "भाषा",
    automatic: "स्वचालित (Windows)",
    languageHelp: "स्वचालित विकल्प आपकी Windows डिस्प्ले भाषा का पालन करता है। असमर्थित भाषाओं के लिए अंग्रेज़ी इस्तेमाल होती है।",
    save: "भाषा सहेजें",
    saved: "भाषा इस पीसी पर सहेज ली गई।",
    saveFailed: "भाषा सहेजी नहीं जा सकी। फिर से कोशिश करें।",
    website: "Zephyrgrain पर जाएँ",
    notReady: "इनपुट शेयरिंग अभी सक्रिय नहीं है",
    notReadyHelp: "यह पहला डेवलपमेंट बिल्ड है। माउस, कीबोर्ड और क्लिपबोर्ड नियंत्रण अभी जुड़े नहीं हैं।",
    thisPc: "यह पीसी",
    workspace: "दो पीसी पर फैली आपकी डेस्क",
    left: "बाएँ",
    right: "दाएँ",
    above: "ऊपर",
    below: "नीचे",
    keyboardMouse: "कीबोर्ड और माउस",
    clipboard: "टेक्स्ट क्लिपबोर्ड",
    connection: "कनेक्शन",
    disconnected: "कनेक्ट नहीं है",
    comingNext: "अगले बिल्ड में आ रहा है",
    connect: "कनेक्ट करें",
    compareCode: "दोनों पीसी पर यह कोड मिलाएँ",
    compareHelp: "कनेक्शन की अनुमति तभी दें जब दोनों स्क्रीन पर सभी छह अंक मेल खाएँ।",
    allow: "कोड समान हैं — अनुमति दें",
    deny: "अस्वीकार करें",
    connected: "कनेक्टेड",
    trusted: "विश्वसनीय पीसी",
    forget: "पीसी भूलें",
    forgetConfirm: "इस पीसी को भूलना है? दोबारा कनेक्ट करने के लिए नए पेयरिंग कोड की ज़रूरत होगी।",
    discoveryError: "आस-पास के पीसी खोजना उपलब्ध नहीं है। अपना नेटवर्क कनेक्शन जाँचें।",
    noAnswer: "दूसरे पीसी ने जवाब नहीं दिया। उसका कनेक्शन जाँचें और फिर से कोशिश करें।",
    identityChanged: "दूसरे पीसी की पहचान बदल गई है। कनेक्शन अस्वीकार कर दिया गया।",
    trustSaveFailed: "इस विश्वसनीय पीसी को सहेजा नहीं जा सका। कनेक्शन बंद कर दिया गया।",
    networkStartFailed: "लोकल नेटवर्किंग शुरू नहीं हो सकी। Brindlemarch को फिर से शुरू करें।",
    actionFailed: "वह कार्रवाई पूरी नहीं हुई। फिर से कोशिश करें।",
    starting: "लोकल कनेक्शन शुरू हो रहा है…",
    pause: "कनेक्शन रोकें",
    resume: "कनेक्शन फिर से शुरू करें",
    pausedHelp: "इस पीसी पर कनेक्शन रुके हुए हैं। आपका कीबोर्ड और माउस यहीं रहेंगे।",
    waitingForPeer: "दूसरे पीसी की मंज़ूरी का इंतज़ार है…",
    enableInput: "माउस और कीबोर्ड चालू करें",
    disableInput: "माउस और कीबोर्ड बंद करें",
    inputHelp: "इसे दोनों पीसी पर चालू करें। स्विच करने के लिए पॉइंटर को चुने गए स्क्रीन किनारे के पार ले जाएँ। तुरंत यहाँ लौटने के लिए Ctrl+Alt+Shift+Esc दबाएँ।",
    enableClipboard: "टेक्स्ट क्लिपबोर्ड सिंक करें",
    disableClipboard: "क्लिपबोर्ड सिंक बंद करें",
    clipboardHelp: "केवल सादा टेक्स्ट, 256 KB तक, लोकल एन्क्रिप्टेड कनेक्शन से स्वीकृत पीसी को भेजा जाता है।",
    crossingResponse: "पार करने की प्रतिक्रिया",
    instant: "तुरंत",
    balanced: "संतुलित",
    deliberate: "सोच-समझकर",
    crossingHelp: "तुरंत विकल्प में किनारे से आगे धकेलते ही पॉइंटर दूसरी ओर चला जाता है। धीमे विकल्प गलती से पार होने से बचाते हैं।",
    edgeFlash: "स्क्रीन के किनारे पर चमक",
    edgeFlashHelp: "नियंत्रण दूसरे पीसी पर जाने पर दोनों पीसी पर थोड़ी देर के लिए हाइलाइट दिखता है। यह विंडो ट्रे में बंद होने पर भी काम करता है।",
    crossingSaved: "पार करने की सेटिंग्स इस पीसी पर सहेज ली गईं।",
    crossingSaveFailed: "पार करने की सेटिंग्स सहेजी नहीं जा सकीं। फिर से कोशिश करें।",
    effectStyle: "पार करने का इफ़ेक्ट",
    effectGlow: "हल्की चमक",
    effectBurst: "विस्फोट",
    effectJelly: "जेली",
    effectWave: "गुरुत्व तरंग",
    effectHelp: "किनारे का एनिमेशन चुनें। यह केवल तब दिखता है जब नियंत्रण एक पीसी से दूसरे पर जाता है।",
    previewEffect: "इस पीसी पर पूर्वावलोकन करें",
    fileTransferFailed: "फ़ाइल कॉपी पूरी नहीं हुई। फिर से कॉपी करें; आपको गंतव्य से आंशिक रूप से पेस्ट की गई फ़ाइलें हटानी पड़ सकती हैं।",
    enableFileClipboard: "टेक्स्ट, फ़ाइलें और फ़ोल्डर सिंक करें",
    fileClipboardHelp: "स्वीकृत पीसी के साथ टेक्स्ट (256 KB तक), फ़ाइलें और फ़ोल्डर शेयर करें। फ़ाइल पेस्ट और उसकी प्रगति विंडो को Windows एक्सप्लोरर संभालता है। कॉपी पूरी होने तक दोनों पीसी कनेक्टेड रखें।",
    sharingSettings: "शेयरिंग विकल्प याद रखें",
    sharingRememberHelp: "यह ऐप शुरू होने पर कीबोर्ड/माउस और टेक्स्ट, फ़ाइल व फ़ोल्डर शेयरिंग आपकी पिछली स्विच सेटिंग्स के साथ अपने-आप फिर से शुरू हो जाती है। किसी स्विच को बंद करना भी याद रखा जाता है। रोकने और ट्रे से बाहर निकलने से आपके विकल्प नहीं मिटते। पहली बार सेटअप में शेयरिंग तब तक बंद रहती है जब तक आप उसे चालू न करें।",
    resetSharing: "शेयरिंग स्विच रीसेट करें",
    resetSharingConfirm: "कीबोर्ड/माउस और टेक्स्ट, फ़ाइल व फ़ोल्डर शेयरिंग बंद करें और अगली बार भी बंद रखें? पेयरिंग, भाषा, स्क्रीन की स्थिति और इफ़ेक्ट नहीं बदलेंगे।",
    sharingReset: "शेयरिंग अब बंद है और अगली बार भी बंद रहेगी।",
    sharingSaveFailed: "शेयरिंग सेटिंग लागू या याद नहीं रखी जा सकी। स्विच जाँचें और फिर से कोशिश करें।",
    sharingRestoreFailed: "कुछ सहेजी गई शेयरिंग सेटिंग्स शुरू नहीं हो सकीं। स्विच जाँचें और उन्हें फिर से चालू करें।",
    ended: "Brindlemarch बंद हो गया है",
    endedHelp: "इस पेज का उपयोग करने के लिए Brindlemarch को फिर से शुरू करें। आप यह विंडो बंद कर सकते हैं।",
  },
};

export { TEXTS };

// The language in use: a saved code wins; anything else ("automatic"
// included) follows the display language name.
export function resolveLanguage(preference, displayName) {
  if (CODES.includes(preference)) return preference;
  const parts = String(displayName ?? "").trim().replaceAll("_", "-").toLowerCase().split("-");
  if (parts[0] === "zh") {
    return parts.some((p) => ["tw", "hk", "mo", "hant"].includes(p)) ? "zh-TW" : "zh-CN";
  }
  for (const code of CODES) {
    if (code.split("-")[0].toLowerCase() === parts[0]) return code;
  }
  return "en-US";
}

// A key's text in the language in use, else in English, else the key itself
// (which is how a warning code without a text shows).
export function lookup(language, key) {
  const own = (table) => (table && Object.hasOwn(table, key) ? table[key] : undefined);
  return own(TEXTS[language]) ?? own(TEXTS["en-US"]) ?? key;
}

const SIDES = ["left", "right", "above", "below"];
const FEELS = ["instant", "balanced", "deliberate"];
const EFFECTS = [
  ["glow", "effectGlow"],
  ["burst", "effectBurst"],
  ["jelly", "effectJelly"],
  ["gravity-wave", "effectWave"],
];
const ERROR_NOTICES = new Set(["saveFailed", "crossingSaveFailed", "sharingSaveFailed"]);

function initialStatus() {
  return {
    ready: false,
    local_name: "",
    nearby: [],
    pairing: null,
    connected: null,
    trusted: null,
    warning: null,
    paused: false,
    input_enabled: false,
    clipboard_enabled: false,
  };
}

const state = {
  token: "",
  inside: false,
  boot: {
    language: "automatic",
    system_language: (globalThis.navigator && navigator.language) || "en-US",
    edge_flash: true,
    crossing_feel: "instant",
    edge_effect: "glow",
  },
  status: initialStatus(),
  lastStatusText: "",
  page: "workspace",
  notice: null,
  actionError: null,
  side: "right",
  statusRunning: false,
  ended: false,
  poll: null,
};

// ---- the command channel -------------------------------------------------

class CommandRefused extends Error {}

async function invoke(name, args = {}) {
  const response = await fetch(`/invoke/${name}`, {
    method: "POST",
    headers: { Authorization: `Bearer ${state.token}`, "Content-Type": "application/json" },
    body: JSON.stringify(args),
    cache: "no-store",
    credentials: "omit",
  });
  if (!response.ok) throw new CommandRefused(`${name}: ${response.status}`);
  return response.json();
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Reads the program's event stream; fetch rather than EventSource because
// the stream needs the token header. The stream lives as long as the
// program: when it ends, the page reopens it at once, and when the program
// no longer answers (or no longer knows the token) the page has ended.
async function listenForEvents() {
  let gone = 0;
  while (!state.ended) {
    let response;
    try {
      response = await fetch("/events", {
        headers: { Authorization: `Bearer ${state.token}`, Accept: "text/event-stream" },
        cache: "no-store",
        credentials: "omit",
      });
    } catch {
      response = null;
    }
    if (response === null || response.status === 401 || response.status === 403) {
      gone += 1;
      if (gone >= GONE_CHECKS) return end();
      await sleep(GONE_CHECK_MS);
      continue;
    }
    gone = 0;
    if (response.ok && response.body) {
      // However the stream ends, see soon whether the program is still there;
      // a stream that ends as soon as it opens is not retried in a tight loop.
      const opened = Date.now();
      await readEventStream(response.body).catch(() => {});
      if (Date.now() - opened < 1000) await sleep(GONE_CHECK_MS);
      continue;
    }
    await sleep(EVENTS_RETRY_MS);
  }
}

async function readEventStream(body) {
  const reader = body.pipeThrough(new TextDecoderStream()).getReader();
  let buffer = "";
  let name = "";
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    buffer += value;
    let end;
    while ((end = buffer.search(/\r\n|\r|\n/)) >= 0) {
      const line = buffer.slice(0, end);
      buffer = buffer.slice(end + (buffer.startsWith("\r\n", end) ? 2 : 1));
      if (line === "") {
        if (name) onEvent(name);
        name = "";
      } else if (line.startsWith("event:")) {
        name = line.slice(6).replace(/^ /, "");
      }
    }
  }
}

// What an event changes; true when the page must be drawn again.
function applyEvent(name) {
  if (name === "open-settings") {
    state.page = "settings";
    return true;
  }
  return false;
}

function onEvent(name) {
  if (!state.ended && applyEvent(name)) render();
}

// The program has ended: no more requests, no connection marks, and the
// window closes itself where the browser lets a page do that.
function end() {
  if (state.ended) return;
  state.ended = true;
  clearInterval(state.poll);
  state.token = "";
  window.name = "";
  renderEnded();
  window.close();
}

// ---- status ----------------------------------------------------------------

// Keeps only well-formed fields of a status reply, so a malformed reply can
// never break a render.
function readStatus(reply) {
  if (reply === null || typeof reply !== "object" || Array.isArray(reply)) {
    throw new TypeError("status is not an object");
  }
  const text = (v) => (typeof v === "string" ? v : "");
  const peer = (v) => (v && typeof v === "object" ? { id: text(v.id), name: text(v.name) } : null);
  const pairing = reply.pairing && typeof reply.pairing === "object"
    ? { ...peer(reply.pairing), code: text(reply.pairing.code), waiting_for_peer: reply.pairing.waiting_for_peer === true }
    : null;
  return {
    ready: reply.ready === true,
    local_name: text(reply.local_name),
    nearby: Array.isArray(reply.nearby) ? reply.nearby.map(peer).filter(Boolean) : [],
    pairing,
    connected: peer(reply.connected),
    trusted: peer(reply.trusted),
    warning: typeof reply.warning === "string" ? reply.warning : null,
    paused: reply.paused === true,
    input_enabled: reply.input_enabled === true,
    clipboard_enabled: reply.clipboard_enabled === true,
  };
}

async function pollStatus() {
  if (state.statusRunning || state.ended) return;
  state.statusRunning = true;
  try {
    const reply = await invoke("get_status");
    if (state.ended) return;
    const text = JSON.stringify(reply);
    if (text !== state.lastStatusText) {
      state.status = readStatus(reply);
      state.lastStatusText = text;
      if (state.page !== "settings") render();
    }
  } catch {
    if (state.ended) return;
    // The last text stays, so the warning shows until a differing status.
    state.status = { ...state.status, warning: "networkStartFailed" };
    if (state.page !== "settings") render();
  } finally {
    state.statusRunning = false;
  }
}

// ---- actions ---------------------------------------------------------------

const SHARING_COMMANDS = new Set(["set_input", "set_clipboard", "reset_sharing_preferences"]);

async function action(name, args) {
  const hadError = state.actionError !== null;
  state.actionError = null;
  if (hadError) render();
  try {
    await invoke(name, args);
    await pollStatus();
  } catch {
    state.actionError = SHARING_COMMANDS.has(name) ? "sharingSaveFailed" : "actionFailed";
    await pollStatus();
    render();
  }
}

async function chooseSide(side) {
  const previous = state.side;
  state.side = side;
  state.actionError = null;
  render();
  if (!state.inside) return;
  try {
    await invoke("set_side", { side });
  } catch {
    state.side = previous;
    state.actionError = "actionFailed";
    render();
    return;
  }
  if (state.status.input_enabled) await action("set_input", { enabled: true, side });
  else render();
}

async function loadBootstrap() {
  try {
    keepBootstrap(await invoke("get_bootstrap"));
    state.side = SIDES.includes(state.boot.side) ? state.boot.side : "right";
  } catch {
    state.notice = "saveFailed";
  }
}

function keepBootstrap(reply) {
  if (reply === null || typeof reply !== "object") throw new TypeError("bootstrap is not an object");
  state.boot = { ...state.boot, ...reply };
}

async function saveLanguage(button, language) {
  button.disabled = true;
  if (!state.inside) {
    state.boot = { ...state.boot, language };
    render();
    return;
  }
  try {
    keepBootstrap(await invoke("set_language", { language }));
    state.notice = "saved";
  } catch {
    state.notice = "saveFailed";
  }
  render();
}

async function saveCrossing(controls) {
  const preferences = {
    edgeFlash: controls.flash.checked,
    crossingFeel: controls.feel.value,
    edgeEffect: controls.effect.value,
  };
  for (const control of Object.values(controls)) control.disabled = true;
  if (!state.inside) {
    copyCrossing(preferences);
    render();
    return;
  }
  try {
    copyCrossing(await invoke("set_crossing_preferences", preferences));
    state.notice = "crossingSaved";
  } catch {
    state.notice = "crossingSaveFailed";
  }
  render();
}

function copyCrossing(reply) {
  if (reply === null || typeof reply !== "object") throw new TypeError("preferences are not an object");
  state.boot = {
    ...state.boot,
    edge_flash: reply.edgeFlash,
    crossing_feel: reply.crossingFeel,
    edge_effect: reply.edgeEffect,
  };
}

async function previewEffect(button) {
  button.disabled = true;
  try {
    await invoke("preview_edge_effect");
    button.disabled = false;
  } catch {
    state.notice = "crossingSaveFailed";
    render();
  }
}

async function resetSharing(button, t) {
  if (!window.confirm(t("resetSharingConfirm"))) return;
  button.disabled = true;
  try {
    await invoke("reset_sharing_preferences");
    state.notice = "sharingReset";
  } catch {
    state.notice = "sharingSaveFailed";
  }
  await pollStatus();
  render();
}

async function openWebsite(event) {
  if (!state.inside) return;
  event.preventDefault();
  if (state.actionError !== null) {
    state.actionError = null;
    render();
  }
  try {
    await invoke("open_website");
  } catch {
    state.actionError = "actionFailed";
    render();
  }
}

// ---- drawing ---------------------------------------------------------------

// Builds an element. Children that are not nodes become text nodes, so names
// from the network are never parsed as markup.
function h(tag, props, ...children) {
  const element = document.createElement(tag);
  for (const [key, value] of Object.entries(props ?? {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key === "class") element.className = value;
    else if (key.startsWith("on")) element.addEventListener(key.slice(2), value);
    else if (key === "disabled" || key === "selected" || key === "checked") element[key] = true;
    else element.setAttribute(key, value === true ? "" : String(value));
  }
  for (const child of children.flat(Infinity)) {
    if (child === undefined || child === null || child === false) continue;
    element.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return element;
}

// A name from another PC, isolated so that its direction never reorders the
// text around it.
function name(text, extraClass) {
  return h("bdi", { class: extraClass ? `name ${extraClass}` : "name" }, text);
}

// The language in use, set on the document, and its lookup.
function documentLanguage() {
  const language = resolveLanguage(state.boot.language, state.boot.system_language);
  const root = document.documentElement;
  root.lang = language;
  root.dir = RIGHT_TO_LEFT.has(language) ? "rtl" : "ltr";
  return (key) => lookup(language, key);
}

function render() {
  if (state.ended) return renderEnded();
  const t = documentLanguage();
  document.title = `${PRODUCT} — ${t("workspace")}`;

  const app = document.getElementById("app");
  const focused = app.contains(document.activeElement) ? document.activeElement.dataset.focus : undefined;
  app.replaceChildren(
    h("div", { class: "shell" },
      sidebar(t),
      h("div", { class: "main" },
        topBar(t),
        h("main", { class: "content", id: "content" },
          state.page === "settings" ? settingsPage(t) : workspacePage(t)))));
  // The rebuild replaces every control; keep the keyboard where it was.
  if (focused) app.querySelector(`[data-focus="${focused}"]`)?.focus();
}

function renderEnded() {
  const t = documentLanguage();
  document.title = PRODUCT;
  document.getElementById("app").replaceChildren(
    h("main", { class: "ended", role: "status" },
      h("span", { class: "brand-mark", "aria-hidden": "true" }, "B"),
      h("h1", {}, t("ended")),
      h("p", { class: "help" }, t("endedHelp"))));
}

function sidebar(t) {
  const navButton = (page, key) => h("li", {},
    h("button", {
      type: "button",
      class: state.page === page ? "nav-item selected" : "nav-item",
      "aria-current": state.page === page ? "page" : null,
      "data-focus": `nav-${page}`,
      onclick: () => {
        if (page === "settings") state.notice = null;
        state.page = page;
        render();
      },
    }, t(key)));
  return h("aside", { class: "sidebar" },
    h("div", { class: "brand" },
      h("span", { class: "brand-mark", "aria-hidden": "true" }, "B"),
      h("span", { class: "brand-name" }, PRODUCT)),
    h("p", { class: "tagline" }, t("tagline")),
    h("nav", { "aria-label": t("workspace") },
      h("ul", { class: "nav" }, navButton("workspace", "overview"), navButton("settings", "settings"))));
}

function topBar(t) {
  const status = state.status;
  const connection = status.connected ? "connected" : status.ready ? "disconnected" : "starting";
  return h("header", { class: "topbar" },
    h("span", { class: "version" }, VERSION_MARK),
    h("div", { class: "topbar-actions" },
      h("a", {
        class: "website",
        href: WEBSITE,
        target: "_blank",
        rel: "noopener noreferrer",
        onclick: openWebsite,
      }, `${t("website")} ↗`),
      h("button", {
        type: "button",
        class: "secondary pause",
        disabled: !state.inside,
        "data-focus": "pause",
        onclick: () => action("pause_control", { paused: !status.paused }),
      }, t(status.paused ? "resume" : "pause")),
      h("span", { class: `connection-state ${connection}`, role: "status" },
        h("span", { class: "dot", "aria-hidden": "true" }),
        t(connection))));
}

function otherPc() {
  const { connected, pairing, trusted, nearby } = state.status;
  for (const peer of [connected, pairing, trusted, nearby[0]]) {
    if (peer && peer.name) return peer.name;
  }
  return null;
}

function workspacePage(t) {
  const status = state.status;
  const other = otherPc();
  const screen = (caption, which, plain) => h("figure", { class: `screen ${which}` },
    h("div", { class: "monitor", "aria-hidden": "true" }, h("div", { class: "panel-glass" })),
    h("figcaption", {}, plain ? h("span", { class: "plain" }, caption) : name(caption)));
  // One sharing switch: a button that shows and flips its state, and its help text.
  const sharingSwitch = (id, on, offLabel, onLabel, help, onclick) => h("div", { class: "switch" },
    h("button", {
      type: "button",
      class: on ? "primary on" : "primary",
      id,
      "data-focus": id,
      disabled: !state.inside,
      onclick,
    }, t(on ? offLabel : onLabel)),
    h("p", { class: "help" }, t(help)));
  const sideButton = (side) => h("button", {
    type: "button",
    class: state.side === side ? "side active" : "side",
    "aria-pressed": state.side === side ? "true" : "false",
    "data-side": side,
    "data-focus": `side-${side}`,
    onclick: () => chooseSide(side),
  }, t(side));

  const desk = h("section", { class: "panel desk", "aria-label": t("workspace") },
    h("p", { class: "eyebrow" }, t("connection")),
    h("h2", {}, t("workspace")),
    h("div", { class: "screens" },
      screen(status.local_name || t("thisPc"), "local", false),
      h("div", { class: "link", "aria-hidden": "true" }),
      screen(other ?? "?", "remote", other === null)),
    h("div", { class: "sides" }, SIDES.map(sideButton)),
    sharingSwitch("input-switch", status.input_enabled, "disableInput", "enableInput", "inputHelp",
      () => action("set_input", { enabled: !status.input_enabled, side: state.side })),
    sharingSwitch("clipboard-switch", status.clipboard_enabled, "disableClipboard", "enableFileClipboard",
      "fileClipboardHelp", () => action("set_clipboard", { enabled: !status.clipboard_enabled })));

  return [
    h("header", { class: "page-head" },
      h("p", { class: "eyebrow" }, t("thisPc")),
      h("h1", {}, t("workspace")),
      h("p", { class: "lede" }, t("tagline"))),
    h("div", { class: "workspace-grid" }, desk, devicesPanel(t)),
  ];
}

function devicesPanel(t) {
  const status = state.status;
  let body;
  if (status.pairing) {
    const code = status.pairing.code;
    body = h("div", { class: "pairing" },
      h("p", { class: "pairing-peer" }, name(status.pairing.name)),
      h("h3", {}, t("compareCode")),
      // The code reads left to right in every language; only its line
      // follows the page's direction.
      h("p", { class: "pairing-code-line" },
        h("span", { class: "pairing-code", dir: "ltr" }, `${code.slice(0, 3)} ${code.slice(3)}`)),
      h("p", { class: "help" }, t("compareHelp")),
      status.pairing.waiting_for_peer
        ? h("p", { class: "waiting" }, t("waitingForPeer"))
        : h("div", { class: "pairing-actions" },
          h("button", {
            type: "button",
            class: "primary",
            "data-focus": "allow",
            onclick: () => action("choose_pairing", { peerId: status.pairing.id, allow: true }),
          }, t("allow")),
          h("button", {
            type: "button",
            class: "secondary",
            "data-focus": "deny",
            onclick: () => action("choose_pairing", { peerId: status.pairing.id, allow: false }),
          }, t("deny"))));
  } else if (status.connected) {
    body = h("ul", { class: "peers" },
      h("li", { class: "peer connected" },
        h("span", { class: "dot", "aria-hidden": "true" }),
        name(status.connected.name),
        h("span", { class: "peer-state" }, t("connected"))));
  } else if (status.nearby.length > 0) {
    body = h("ul", { class: "peers" }, status.nearby.map((peer) =>
      h("li", { class: "peer" },
        h("span", { class: "dot", "aria-hidden": "true" }),
        name(peer.name),
        h("button", {
          type: "button",
          class: "secondary small",
          "data-focus": `connect-${peer.id}`,
          onclick: () => action("connect_pc", { peerId: peer.id }),
        }, t("connect")))));
  } else {
    body = h("div", { class: "empty" },
      h("span", { class: "empty-sign", "aria-hidden": "true" }, "⌁"),
      h("h3", {}, t("noPcs")),
      h("p", { class: "help" }, t("noPcsHelp")));
  }

  const trusted = status.trusted && !status.pairing
    ? h("div", { class: "trusted" },
      h("span", {}, `${t("trusted")}: `, name(status.trusted.name)),
      h("button", {
        type: "button",
        class: "secondary small",
        "data-focus": "forget",
        onclick: () => {
          if (window.confirm(t("forgetConfirm"))) action("forget_pc", { peerId: status.trusted.id });
        },
      }, t("forget")))
    : null;
  const alert = state.actionError ?? status.warning;

  return h("section", { class: "panel devices", "aria-label": t("nearby") },
    h("p", { class: "eyebrow" }, t("connection")),
    h("h2", {}, t("nearby")),
    body,
    trusted,
    alert ? h("p", { class: "alert", role: "alert" }, t(alert)) : null,
    status.paused ? h("p", { class: "alert paused" }, t("pausedHelp")) : null);
}

function settingsPage(t) {
  const boot = state.boot;
  const flashOn = boot.edge_flash !== false;
  const feel = FEELS.includes(boot.crossing_feel) ? boot.crossing_feel : "instant";
  const effect = EFFECTS.some(([value]) => value === boot.edge_effect) ? boot.edge_effect : "glow";
  const controls = {};
  const onCrossingChange = () => saveCrossing(controls);

  const languageSelect = h("select", { id: "language", "data-focus": "language" },
    h("option", { value: "automatic", selected: boot.language === "automatic" }, t("automatic")),
    LANGUAGES.map(([code, own]) => h("option", {
      value: code,
      lang: code,
      dir: RIGHT_TO_LEFT.has(code) ? "rtl" : "ltr",
      selected: boot.language === code,
    }, own)));
  const saveButton = h("button", {
    type: "button",
    class: "primary",
    id: "save-language",
    "data-focus": "save-language",
    onclick: () => saveLanguage(saveButton, languageSelect.value),
  }, t("save"));
  const resetButton = h("button", {
    type: "button",
    class: "secondary",
    id: "reset-sharing",
    "data-focus": "reset-sharing",
    disabled: !state.inside,
    onclick: () => resetSharing(resetButton, t),
  }, t("resetSharing"));
  controls.feel = h("select", { id: "crossing-feel", "data-focus": "crossing-feel", onchange: onCrossingChange },
    FEELS.map((value) => h("option", { value, selected: value === feel }, t(value))));
  controls.flash = h("input", {
    type: "checkbox",
    id: "edge-flash",
    "data-focus": "edge-flash",
    checked: flashOn,
    onchange: onCrossingChange,
  });
  controls.effect = h("select", {
    id: "edge-effect",
    "data-focus": "edge-effect",
    disabled: !flashOn,
    onchange: onCrossingChange,
  }, EFFECTS.map(([value, key]) => h("option", { value, selected: value === effect }, t(key))));
  controls.preview = h("button", {
    type: "button",
    class: "secondary preview",
    id: "preview-effect",
    "data-focus": "preview-effect",
    disabled: !state.inside || !flashOn,
    onclick: () => previewEffect(controls.preview),
  }, t("previewEffect"));

  return [
    h("header", { class: "page-head" },
      h("p", { class: "eyebrow" }, t("workspace")),
      h("h1", {}, t("settings"))),
    h("section", { class: "panel settings-card" },
      h("div", { class: "field" },
        h("label", { for: "language" }, t("language")),
        languageSelect,
        h("p", { class: "help" }, t("languageHelp")),
        saveButton),
      h("section", { class: "settings-section" },
        h("h2", {}, t("sharingSettings")),
        h("p", { class: "help" }, t("sharingRememberHelp")),
        resetButton),
      h("section", { class: "settings-section" },
        h("div", { class: "field" },
          h("label", { for: "crossing-feel" }, t("crossingResponse")),
          controls.feel,
          h("p", { class: "help" }, t("crossingHelp"))),
        h("div", { class: "field" },
          h("label", { class: "check" }, controls.flash, t("edgeFlash")),
          h("p", { class: "help" }, t("edgeFlashHelp"))),
        h("div", { class: "field" },
          h("label", { for: "edge-effect" }, t("effectStyle")),
          controls.effect,
          h("p", { class: "help" }, t("effectHelp")),
          controls.preview)),
      state.notice
        ? h("p", { class: ERROR_NOTICES.has(state.notice) ? "notice error" : "notice", role: "status" }, t(state.notice))
        : null),
  ];
}

// ---- start -----------------------------------------------------------------

// The key from the address ("#token=<64 hex>", optionally followed by
// "&event=<name>" for an event that came before the page), else the key this
// tab kept for a reload of itself.
export function readAddress(hash, windowName, reloaded) {
  const TOKEN = /^[0-9a-fA-F]{64}$/;
  const match = /^#token=([^&]*)(?:&event=([A-Za-z0-9_-]+))?$/.exec(hash);
  if (match) return { token: TOKEN.test(match[1]) ? match[1] : "", event: match[2] ?? "" };
  const kept = reloaded && windowName.startsWith(TAB_KEY_PREFIX) ? windowName.slice(TAB_KEY_PREFIX.length) : "";
  return { token: TOKEN.test(kept) ? kept : "", event: "" };
}

async function start() {
  // The token arrives in the fragment. It is the key to this PC's pairing, so
  // it never stays in the address bar or the history state (which the
  // browser may keep on disk). The tab keeps it in its window name, which
  // lives only as long as the tab, is not shared with other tabs and is not
  // written down by the browser: a reload of this tab goes on working, while a
  // copy of the address without the key opens a page that calls nothing.
  const navigation = globalThis.performance?.getEntriesByType?.("navigation")?.[0];
  const { token, event } = readAddress(location.hash, window.name, navigation?.type === "reload");
  history.replaceState(null, "", location.pathname + location.search);
  window.name = token ? TAB_KEY_PREFIX + token : "";
  state.inside = token !== "";
  if (!state.inside) {
    render();
    return;
  }
  state.token = token;
  if (event) applyEvent(event);
  listenForEvents();
  await loadBootstrap();
  await pollStatus();
  render();
  if (!state.ended) state.poll = setInterval(pollStatus, POLL_MS);
}

if (globalThis.document) start();
