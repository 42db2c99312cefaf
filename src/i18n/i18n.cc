/*
 * Builds the English and Chinese text tables, picks one by language code, and fills "%s"
 * placeholders in a chosen text. make_en and make_zh set the same indices and leave the rest as
 * empty views. current_table reads the shared current language on each call, so a caller that
 * keeps the returned reference uses one language for a whole operation.
 */
#include "i18n/i18n.h"

#include "lang/lang.h"

namespace orvello::i18n {
namespace {

constexpr LangStrings make_en() {
  // Value-initialised, so every index not assigned below stays an empty string_view; the indices
  // set here must match those set in make_zh.
  LangStrings t{};
  t[0] = "Show";
  t[1] = "Open in Browser";
  t[2] = "Start";
  t[3] = "Starting...";
  t[4] = "Stop";
  t[5] = "Stopping...";
  t[6] = "Quit";
  t[7] = "Uninstall Agent";
  t[9] = "Reset Data";
  t[10] = "Reset Data?";
  t[11] = "This will clear all local Agent data and configuration, restoring the initial state.";
  t[12] = "Data reset successfully.";
  t[13] = "Open Data Directory";
  t[14] = "The data directory does not exist. It may not have been initialized yet.";
  t[15] = "Are you sure you want to uninstall?";
  t[16] = "This will remove all data and reset Agent to its initial state.";
  t[23] = "Settings";
  t[24] = "Launch at Startup";
  t[25] = "Prevent Sleep While Running";
  t[26] = "Language";
  t[33] = "Show Log";
  t[34] = "You're already on the latest version (%s).";
  t[35] = "Launcher";
  t[37] = "Failed to check for updates: %s";
  t[38] = "New version %s is available. Your browser will open the download page.";
  t[40] = "Checking environment";
  t[41] = "Downloading installer";
  t[42] = "Installing Ruby / mise";
  t[43] = "Installing gem";
  t[44] = "Starting server";
  t[52] = "Some data could not be removed:\n%s";
  t[53] = "The window's page stopped working 3 times within a minute and is no longer reloaded. Choose Show "
          "in the menu to load it once more, or quit the launcher and start it again.";
  return t;
}

constexpr LangStrings make_zh() {
  LangStrings t{};
  t[0] = "显示窗口";
  t[1] = "在浏览器中打开 Agent";
  t[2] = "启动服务";
  t[3] = "启动中...";
  t[4] = "停止服务";
  t[5] = "停止中...";
  t[6] = "退出";
  t[7] = "卸载 Agent";
  t[9] = "重置数据";
  t[10] = "确定重置数据吗？";
  t[11] = "将清除 Agent 本地数据和配置，恢复初始状态。";
  t[12] = "数据已重置。";
  t[13] = "打开数据配置目录";
  t[14] = "数据配置目录不存在，可能尚未初始化。";
  t[15] = "确定卸载 Agent 吗？";
  t[16] = "卸载后将清除所有数据并恢复初始状态。";
  t[23] = "设置";
  t[24] = "开机自启";
  t[25] = "运行时禁止休眠";
  t[26] = "语言";
  t[33] = "显示日志";
  t[34] = "已是最新版本（%s）";
  t[35] = "启动器";
  t[37] = "检查更新失败：%s";
  t[38] = "发现新版本 %s，即将打开浏览器下载页面。";
  t[40] = "检查环境";
  t[41] = "下载安装程序";
  t[42] = "安装 Ruby / mise";
  t[43] = "安装 gem";
  t[44] = "启动服务";
  t[52] = "部分数据未能删除：\n%s";
  t[53] = "窗口页面在一分钟内 3 次停止工作，已不再重新加载。可在菜单中选择“显示窗口”再加载一次，或退出启动器后重新启动。";
  return t;
}

}  // namespace

// Filled from string literals, which have static storage, so these string_views stay valid for the
// whole program.
const LangStrings EN = make_en();
const LangStrings ZH = make_zh();

// Anything but exactly "zh", including "ZH" or "zh-CN", falls back to English.
const LangStrings& table_for(std::string_view lang) { return lang == "zh" ? ZH : EN; }

const LangStrings& current_table() { return table_for(lang::get_current_lang()); }

std::string fill_placeholder(std::string_view text, std::string_view value) {
  std::string out;
  // The reservation fits a single replacement; more placeholders only make the string grow again.
  out.reserve(text.size() + value.size());
  std::size_t pos = 0;
  while (true) {
    // The search starts at pos, which lies past the last replacement in text, so a "%s" inside
    // value is never rescanned; for "%s and %s" with "x", hits at 0 and 7 give "x and x".
    std::size_t hit = text.find("%s", pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(value);
    pos = hit + 2;
  }
  // Appends the tail after the last hit, or the whole text when there was no hit.
  out.append(text.substr(pos));
  return out;
}

}  // namespace orvello::i18n
