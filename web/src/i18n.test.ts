import { afterEach, describe, expect, it, vi } from "vitest";
import { en, fillPlaceholder, loadLang, zh } from "./i18n";
import { startPage } from "./test/page";

describe("loadLang", () => {
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it.each([
    { stored: null, browser: "zh-CN", lang: "zh" },
    { stored: null, browser: "zh", lang: "zh" },
    { stored: null, browser: "en-US", lang: "en" },
    { stored: null, browser: "", lang: "en" },
    { stored: "en", browser: "zh-CN", lang: "en" },
    { stored: "zh", browser: "en-US", lang: "zh" },
    { stored: "fr", browser: "zh-TW", lang: "zh" },
    { stored: "ZH", browser: "en-US", lang: "en" },
  ])("stored $stored, browser $browser → $lang", ({ stored, browser, lang }) => {
    if (stored !== null) window.localStorage.setItem("pimsey_lang", stored);
    vi.spyOn(navigator, "language", "get").mockReturnValue(browser);
    expect(loadLang()).toBe(lang);
    expect(window.localStorage.getItem("pimsey_lang")).toBe(stored);
  });
});

describe("fillPlaceholder", () => {
  it.each([
    ["Uninstall failed: %s", "network_error", "Uninstall failed: network_error"],
    ["卸载失败：%s", "x", "卸载失败：x"],
    ["%s and %s", "a", "a and %s"],
    ["Uninstall failed: %s", "$& $1 $$ %s", "Uninstall failed: $& $1 $$ %s"],
    ["no placeholder", "x", "no placeholder"],
  ])("%j with %j", (text, value, out) => {
    expect(fillPlaceholder(text, value)).toBe(out);
  });
});

describe("text tables", () => {
  it("have the same keys in the same order and the same kinds of value", () => {
    expect(Object.keys(zh)).toEqual(Object.keys(en));
    expect(Object.keys(en)).toHaveLength(100);
    for (const key of Object.keys(en) as (keyof typeof en)[]) {
      expect(Array.isArray(zh[key]), key).toBe(Array.isArray(en[key]));
      expect(typeof zh[key], key).toBe(typeof en[key]);
      if (Array.isArray(en[key])) expect((zh[key] as string[]).length, key).toBe((en[key] as string[]).length);
    }
  });
});

describe("the document's language", () => {
  it("follows the page's, from the start and on every switch", async () => {
    window.localStorage.setItem("pimsey_lang", "zh");
    const page = await startPage();
    expect(document.documentElement.lang).toBe("zh-CN");
    await page.send("set-lang", "en");
    expect(document.documentElement.lang).toBe("en");
    await page.send("set-lang", "zh");
    expect(document.documentElement.lang).toBe("zh-CN");
  });
});
