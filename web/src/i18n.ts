// The page's own texts, English and Chinese, under the same keys. Screens get
// the record of the current language as their `i18n` property; reactions that
// store a text take it from the record current when the event arrives.

export type Lang = "en" | "zh";

export interface Texts {
  statusInstalling: string;
  statusPreparing: string;
  statusUninstalling: string;
  statusReboot: string;
  statusNotice: string;
  statusError: string;
  statusErrorUninstall: string;
  installingHint: string;
  logWaiting: string;
  initPreparing: string;
  installPreparing: string;
  restartNow: string;
  cancelReboot: string;
  rebootCountdown: (seconds: number) => string;
  retry: string;
  viewLog: string;
  copyLog: string;
  logCopied: string;
  refreshLog: string;
  logRefreshed: string;
  logTitle: string;
  logNotFound: string;
  closeLog: string;
  revealInFinder: string;
  reEnterCmd: string;
  helpDocs: string;
  contactSupport: string;
  contactSupportTitle: string;
  contactSupportDesc: string;
  wechatLabel: string;
  wechatPlaceholder: string;
  emailLabel: string;
  emailPlaceholder: string;
  contactSubmit: string;
  contactSubmitting: string;
  contactSubmitted: string;
  contactCancel: string;
  browserRecommendTitle: string;
  browserRecommendMessage: string;
  browserDownloadChrome: string;
  browserDownloadEdge: string;
  browserUseDefault: string;
  errorOccurred: string;
  installErrorTroubleshoot: string[];
  diskError: string;
  networkError: string;
  wslError: string;
  serverStartFailed: string;
  serverStartFailedGuideMac: string[];
  serverStartFailedGuideWindows: string[];
  winverError: string;
  adminError: string;
  networkCheckFailed: string;
  checkingNetwork: string;
  networkTroubleshoot: string[];
  wslTroubleshoot: string[];
  allSet: string;
  allSetSub: string;
  starting: string;
  startingSub: string;
  stopping: string;
  stoppingSub: string;
  running: string;
  runningSub: string;
  stopped: string;
  stoppedSub: string;
  customCmdTitle: string;
  customCmdHint: string;
  customCmdPlaceholderMac: string;
  customCmdPlaceholderWindows: string;
  customCmdConfirm: string;
  customCmdSkip: string;
  customCmdInvalidWindows: string;
  customCmdInvalidMac: string;
  customCmdNoUrl: string;
  customCmdHelpTitle: string;
  customCmdHelpText: string;
  openInBrowser: string;
  startServer: string;
  startingBtn: string;
  stopServer: string;
  stoppingBtn: string;
  launcherVersion: string;
  agentVersion: string;
  versionLoading: string;
  versionUnknown: string;
  versionLatest: string;
  versionUpdateAvailable: string;
  updateInstallerBtn: string;
  updateOrvelloBtn: string;
  checkUpdateBtn: string;
  checkingUpdate: string;
  checkUpdateDone: string;
  upgrading: string;
  upgradeSuccess: string;
  upgradeFailed: string;
  uninstall_success: string;
  uninstall_failed: string;
  reinstall: string;
  cancelUninstallReturn: string;
}

const EMAIL_EXAMPLE = "you@example.com";

export const en: Texts = {
  statusInstalling: "Installing...",
  statusPreparing: "Loading...",
  statusUninstalling: "Uninstalling...",
  statusReboot: "Restart required",
  statusNotice: "Action required",
  statusError: "Installation failed",
  statusErrorUninstall: "Uninstall failed",
  installingHint: "(This may take a while, please be patient.)",
  logWaiting: "Getting things ready. This can take a moment...",
  initPreparing: "Initializing, please wait...",
  installPreparing: "Preparing installation...",
  restartNow: "Restart Now",
  cancelReboot: "Cancel",
  rebootCountdown: (seconds) => `Restarting in ${seconds} s`,
  retry: "Retry",
  viewLog: "View Log",
  copyLog: "Copy Log",
  logCopied: "Log copied to clipboard",
  refreshLog: "Refresh Log",
  logRefreshed: "Refreshed",
  logTitle: "Server Log",
  logNotFound: "Log file not found",
  closeLog: "Close",
  revealInFinder: "Reveal in Finder",
  reEnterCmd: "Re-enter command",
  helpDocs: "Help Docs",
  contactSupport: "Contact Support",
  contactSupportTitle: "Contact Support",
  contactSupportDesc: "Leave your email and we'll get back to you as soon as possible.",
  wechatLabel: "WeChat ID",
  wechatPlaceholder: "Your WeChat ID",
  emailLabel: "Email",
  emailPlaceholder: EMAIL_EXAMPLE,
  contactSubmit: "Submit",
  contactSubmitting: "Submitting...",
  contactSubmitted: "Submitted! We'll reach out to you soon.",
  contactCancel: "Close",
  browserRecommendTitle: "Recommended: Chrome or Edge",
  browserRecommendMessage:
    "For the best experience, we recommend Chrome or Edge. Neither was detected on your system.",
  browserDownloadChrome: "Download Chrome",
  browserDownloadEdge: "Download Edge",
  browserUseDefault: "Use Default Browser",
  errorOccurred: "Installation or startup error.",
  installErrorTroubleshoot: [
    "==> What you can try",
    "1. Restart your computer and re-run the installer",
    "2. Make sure your internet connection is stable",
    "3. Temporarily disable antivirus or firewall software and retry",
    '4. Click "View Log" below for detailed error information',
    '5. If the issue persists, click "Help Docs" or "Contact Support" below',
  ],
  diskError: "Not enough disk space.",
  networkError: "Network error. Please check your internet connection and try again.",
  wslError: "WSL is not available.",
  serverStartFailed:
    "Installation is complete, but running orvello server to start the service failed.",
  serverStartFailedGuideMac: [
    "==> What happened",
    "[x] orvello was installed successfully, but the service failed to start automatically.",
    "[i] Common cause 1: Ruby version is incompatible. Please try upgrading Ruby.",
    "[i] Common cause 2: System permission restrictions or port already in use.",
    "[i] Common cause 3: ~/.gem contains leftover C-extension gems compiled for a newer Ruby version, incompatible with the system Ruby, corrupting the gem environment.",
    "",
    "==> How to start the service manually",
    '1. Click the search button in the top-right corner, search for "Terminal" and open it',
    "2. Type orvello server and press Enter",
    "3. If errors persist, try running: rm -rf ~/.gem, then re-run the install script",
    '4. If the issue persists, click "Help Docs" or "Contact Support" below',
  ],
  serverStartFailedGuideWindows: [
    "==> What happened",
    "[x] orvello was installed successfully, but the service failed to start automatically.",
    "==> How to start the service manually",
    "1. Open a terminal",
    "2. Type orvello server and press Enter",
  ],
  winverError: "This version of the operating system is not supported.",
  adminError: "Administrator rights are required.",
  networkCheckFailed: "Network still unreachable. Please check your connection and try again.",
  checkingNetwork: "Checking network...",
  networkTroubleshoot: [
    "Please try the following:",
    "1. Make sure your internet connection is working",
    "2. If you have a VPN enabled, try turning it off and retry",
    "3. If you have a firewall or security software, try disabling it temporarily",
    "4. Corporate network users: contact your IT admin to configure network proxy settings",
    "5. If none of the above helps, restart your computer and try again",
  ],
  wslTroubleshoot: [
    "==> What you can try",
    "1. Enable WSL and restart your computer",
  ],
  allSet: "You're all set!",
  allSetSub: "Everything is ready to go.",
  starting: "Starting server",
  startingSub: "Please wait while the service starts.",
  stopping: "Stopping server",
  stoppingSub: "Please wait while the service stops.",
  running: "Agent Service is Running",
  runningSub: "Agent is ready. Click the button below to open Agent and start chatting",
  stopped: "Agent Server is stopped",
  stoppedSub: "Start the service to continue.",
  customCmdTitle: "Ready to install",
  customCmdHint: "Paste your install command below to apply configuration.",
  customCmdPlaceholderMac: '/bin/bash -c "$(curl ...)" --brand-name=xxx --command=xxx',
  customCmdPlaceholderWindows: "powershell -c \"irm ... | iex\" -BrandName xxx -CommandName xxx",
  customCmdConfirm: "Start Install",
  customCmdSkip: "Skip",
  customCmdInvalidWindows: "Invalid format. Please paste a PowerShell install command.",
  customCmdInvalidMac: "Invalid format. Please paste a bash install command (/bin/bash -c ...).",
  customCmdNoUrl: "Could not find a script URL in the command. Please check your input and try again.",
  customCmdHelpTitle: "💡 No install command?",
  customCmdHelpText: "Please contact your brand provider for the installation command.",
  openInBrowser: "Open Agent in Browser",
  startServer: "Start Server",
  startingBtn: "Starting...",
  stopServer: "Stop Server",
  stoppingBtn: "Stopping...",
  launcherVersion: "Launcher",
  agentVersion: "Agent",
  versionLoading: "Loading...",
  versionUnknown: "unknown",
  versionLatest: "up to date",
  versionUpdateAvailable: "update available",
  updateInstallerBtn: "Update Version",
  updateOrvelloBtn: "Update Version",
  checkUpdateBtn: "Check for Updates",
  checkingUpdate: "Checking...",
  checkUpdateDone: "Up to date",
  upgrading: "Upgrading...",
  upgradeSuccess: "Upgrade completed",
  upgradeFailed: "Upgrade failed",
  uninstall_success: "Uninstall completed successfully!",
  uninstall_failed: "Uninstall failed: %s",
  reinstall: "Reinstall",
  cancelUninstallReturn: "Cancel uninstall and return",
};

export const zh: Texts = {
  statusInstalling: "安装中...",
  statusPreparing: "准备中...",
  statusUninstalling: "卸载中...",
  statusReboot: "需要重启",
  statusNotice: "需要操作",
  statusError: "安装失败",
  statusErrorUninstall: "卸载失败",
  installingHint: "（需要一点时间，请耐心等待。）",
  logWaiting: "正在准备中，可能需要一点时间...",
  initPreparing: "正在初始化，请稍候...",
  installPreparing: "正在准备安装...",
  restartNow: "立即重启",
  cancelReboot: "取消",
  rebootCountdown: (seconds) => `${seconds} 秒后重启`,
  retry: "重试",
  viewLog: "查看日志",
  copyLog: "复制日志",
  logCopied: "日志已复制到剪贴板",
  refreshLog: "刷新日志",
  logRefreshed: "刷新成功",
  logTitle: "服务器日志",
  logNotFound: "未找到日志文件",
  closeLog: "关闭",
  revealInFinder: "在 Finder 中显示",
  reEnterCmd: "重新输入命令",
  helpDocs: "帮助文档",
  contactSupport: "联系支持",
  contactSupportTitle: "联系支持",
  contactSupportDesc: "留下你的联系方式，我们会尽快与你联系。",
  wechatLabel: "微信号",
  wechatPlaceholder: "请输入微信号",
  emailLabel: "邮箱",
  emailPlaceholder: EMAIL_EXAMPLE,
  contactSubmit: "提交",
  contactSubmitting: "提交中...",
  contactSubmitted: "已提交！我们会尽快联系你。",
  contactCancel: "关闭",
  browserRecommendTitle: "推荐使用 Chrome 或 Edge",
  browserRecommendMessage: "为获得最佳体验，推荐使用 Chrome 或 Edge 浏览器。当前未检测到这两款浏览器。",
  browserDownloadChrome: "下载 Chrome",
  browserDownloadEdge: "下载 Edge",
  browserUseDefault: "使用默认浏览器",
  errorOccurred: "安装或启动服务出错。",
  installErrorTroubleshoot: [
    "==> 可以尝试以下步骤",
    "1. 重启电脑后重新运行安装程序",
    "2. 确认当前网络连接稳定",
    "3. 暂时关闭杀毒软件或防火墙后重试",
    "4. 点击下方「查看日志」查看详细错误信息",
    "5. 如仍有问题，请点击下方「帮助文档」或「联系支持」",
  ],
  diskError: "磁盘空间不足。",
  networkError: "网络异常，请检查网络连接后重试。",
  wslError: "WSL 不可用。",
  serverStartFailed: "安装已完成，但执行 orvello server 启动服务失败。",
  serverStartFailedGuideMac: [
    "==> 发生了什么",
    "[x] orvello 已安装成功，但自动启动服务失败。",
    "[i] 常见原因 1：ruby 版本不兼容，请尝试升级 ruby 版本。",
    "[i] 常见原因 2：系统权限限制或端口被占用。",
    "[i] 常见原因 3：~/.gem 目录存在残留的 C 扩展 gem（为高版本 Ruby 编译），与系统 Ruby 不兼容，污染了 gem 运行环境。",
    "",
    "==> 如何手动启动服务",
    "1. 电脑右上角点击搜索按钮，然后搜索「终端」并打开",
    "2. 输入 orvello server 并回车",
    "3. 如仍报错，尝试执行：rm -rf ~/.gem，然后重新运行安装脚本",
    "4. 如仍有问题，请点击下方「帮助文档」或「联系支持」",
  ],
  serverStartFailedGuideWindows: [
    "==> 发生了什么",
    "[x] orvello 已安装成功，但自动启动服务失败。",
    "==> 如何手动启动服务",
    "1. 打开终端",
    "2. 输入 orvello server 并回车",
  ],
  winverError: "不支持当前版本的操作系统。",
  adminError: "需要管理员权限。",
  networkCheckFailed: "网络仍不可用，请检查网络连接后重试。",
  checkingNetwork: "正在检测网络...",
  networkTroubleshoot: [
    "请尝试以下排查步骤：",
    "1. 确认当前网络连接正常",
    "2. 如果开启了 VPN，请关闭后重试",
    "3. 如果安装了防火墙或安全软件，可以尝试暂时关闭",
    "4. 企业内网用户：请联系 IT 管理员确认网络代理设置",
    "5. 以上检查完毕还是不行请重启电脑后重试",
  ],
  wslTroubleshoot: ["==> 可以尝试以下步骤", "1. 启用 WSL 后重启电脑"],
  allSet: "安装完成！",
  allSetSub: "一切就绪，可以开始使用了。",
  starting: "正在启动",
  startingSub: "服务启动中，请稍候...",
  stopping: "正在停止",
  stoppingSub: "服务停止中，请稍候...",
  running: "Agent 服务运行中",
  runningSub: "Agent 已就绪，点击下方按钮打开 Agent 开始对话吧",
  stopped: "Agent 服务已停止",
  stoppedSub: "启动服务后继续使用。",
  customCmdTitle: "准备安装",
  customCmdHint: "请粘贴您的安装命令以继续安装。",
  customCmdPlaceholderMac: '/bin/bash -c "$(curl ...)" --brand-name=xxx --command=xxx',
  customCmdPlaceholderWindows: "powershell -c \"irm ... | iex\" -BrandName xxx -CommandName xxx",
  customCmdConfirm: "开始安装",
  customCmdSkip: "跳过",
  customCmdInvalidWindows: "格式不正确，请粘贴 PowerShell 安装命令。",
  customCmdInvalidMac: "格式不正确，请粘贴 bash 安装命令（/bin/bash -c ...）。",
  customCmdNoUrl: "未能从命令中解析出脚本 URL，请检查输入内容后重试。",
  customCmdHelpTitle: "💡 没有安装命令？",
  customCmdHelpText: "请联系您的品牌方获取专属安装命令。",
  openInBrowser: "在浏览器中打开 Agent",
  startServer: "启动服务",
  startingBtn: "启动中...",
  stopServer: "停止服务",
  stoppingBtn: "停止中...",
  launcherVersion: "启动器",
  agentVersion: "Agent",
  versionLoading: "加载中...",
  versionUnknown: "未知",
  versionLatest: "已是最新",
  versionUpdateAvailable: "有可用更新",
  updateInstallerBtn: "更新版本",
  updateOrvelloBtn: "更新版本",
  checkUpdateBtn: "检查更新",
  checkingUpdate: "检查中...",
  checkUpdateDone: "检查完毕",
  upgrading: "升级中...",
  upgradeSuccess: "升级完成",
  upgradeFailed: "升级失败",
  uninstall_success: "卸载成功！",
  uninstall_failed: "卸载失败：%s",
  reinstall: "重新安装",
  cancelUninstallReturn: "取消卸载并返回",
};

export const TEXTS: Record<Lang, Texts> = { en, zh };

export const LANG_STORAGE_KEY = "pimsey_lang";

function readStoredLang(): string | null {
  try {
    return window.localStorage.getItem(LANG_STORAGE_KEY);
  } catch {
    return null;
  }
}

/** The language at start: a stored "en"/"zh", else the browser's language. Stores nothing. */
export function loadLang(): Lang {
  const stored = readStoredLang();
  if (stored === "en" || stored === "zh") return stored;
  const browserLang = typeof navigator !== "undefined" ? navigator.language ?? "" : "";
  return browserLang.startsWith("zh") ? "zh" : "en";
}

/** Only exactly "zh" selects Chinese. */
export function toLang(value: unknown): Lang {
  return value === "zh" ? "zh" : "en";
}

export function storeLang(lang: Lang): void {
  try {
    window.localStorage.setItem(LANG_STORAGE_KEY, lang);
  } catch {
    // Storage can be unavailable (private mode, quota); the language still applies for this page life.
  }
}

/** Replaces the first "%s" with `value`, taken literally (no "$" patterns). */
export function fillPlaceholder(text: string, value: string): string {
  const at = text.indexOf("%s");
  if (at < 0) return text;
  return text.slice(0, at) + value + text.slice(at + 2);
}

/** The document's language tag for the page's language: the Chinese texts are simplified Chinese. */
export function documentLang(lang: Lang): string {
  return lang === "zh" ? "zh-CN" : "en";
}
