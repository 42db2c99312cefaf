// The page in the real window, driven through WebKitWebDriver: serving under the policy, commands,
// events, refused origins and bad messages.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";

import {
  ROOT, Processes, WebDriverSession, privateEnv, waitFor, waitForPage, launcherPids, busNameOf,
  trayMenuItems, clickTrayItem, sleep, fontFamilies,
} from "./lib/harness.mjs";

const processes = new Processes();
let home;
let session;
let launcherPid;

before(async () => {
  home = privateEnv();
  session = await WebDriverSession.start(processes, { env: home.env });
  await waitForPage(session);
  launcherPid = await waitFor("the launcher's process", () => launcherPids(home.dirs.HOME)[0]);
});

after(async () => {
  await session?.close();
  await processes.stopAll();
  home?.cleanup();
});

test("the page is served under its policy and its module script runs", { timeout: 30000 }, async () => {
  assert.equal(await session.url(), "app://localhost/index.html");

  const served = await session.execute(`
    const response = await fetch("/index.html");
    const html = await response.text();
    const script = document.querySelector('script[type="module"]');
    return {
      status: response.status,
      type: response.headers.get("content-type"),
      policy: response.headers.get("content-security-policy"),
      hasCrossorigin: script !== null && script.hasAttribute("crossorigin"),
      scriptSrc: script && new URL(script.src).pathname,
      html,
      drawn: document.getElementById("root").childElementCount > 0,
    };`);
  assert.equal(served.status, 200);
  assert.match(served.type, /^text\/html/);
  assert.ok(served.hasCrossorigin, "the page's module script carries crossorigin");
  assert.ok(served.drawn, "the module script drew the page");

  // The policy names the hash of the script actually served.
  const script = readFileSync(path.join(ROOT, "web/dist", served.scriptSrc));
  const hash = `'sha256-${createHash("sha256").update(script).digest("base64")}'`;
  assert.ok(served.policy, "HTML answers carry a Content-Security-Policy header");
  assert.match(served.policy, /^default-src 'self'; script-src 'self' 'unsafe-inline'/);
  assert.ok(served.policy.includes(hash), `${served.policy} names ${hash}`);

  // The policy is in force: with a script hash listed, neither eval nor an injected inline script runs.
  const enforced = await session.execute(`
    let evalResult;
    try { evalResult = eval("'ran'"); } catch (e) { evalResult = e.name; }
    const inline = document.createElement("script");
    inline.textContent = "window.__inlineRan = true;";
    document.head.appendChild(inline);
    await new Promise((r) => setTimeout(r, 50));
    return { evalResult, inlineRan: window.__inlineRan === true };`);
  assert.equal(enforced.evalResult, "EvalError");
  assert.equal(enforced.inlineRan, false);

  // Unknown paths fall back to the index page; scripts are served with their own type.
  const fallback = await session.execute(`
    const missing = await fetch("/no/such/file.png");
    const js = await fetch(${JSON.stringify(served.scriptSrc)});
    return { type: missing.headers.get("content-type"), body: (await missing.text()).slice(0, 15),
             jsType: js.headers.get("content-type"), jsPolicy: js.headers.get("content-security-policy") };`);
  assert.match(fallback.type, /^text\/html/);
  assert.equal(fallback.body.toLowerCase(), "<!doctype html>");
  assert.match(fallback.jsType, /javascript/);
  assert.equal(fallback.jsPolicy, null);
});

test("the window's page area is 900 by 600", { timeout: 15000 }, async () => {
  const size = await session.execute(`return { w: window.innerWidth, h: window.innerHeight };`);
  assert.deepEqual(size, { w: 900, h: 600 });
});

test("the fonts the page draws with are installed: colour emoji and Chinese", { timeout: 15000 }, async () => {
  // The command screen's help title begins with U+1F4A1; without a colour font for it WebKit draws a box.
  const emoji = await fontFamilies(":charset=1f4a1:color=true");
  assert.ok(emoji.length > 0, "a colour font covers U+1F4A1 (fonts-noto-color-emoji)");
  const chinese = await fontFamilies(":lang=zh-cn");
  assert.ok(chinese.length > 0, "a font covers Chinese (fonts-noto-cjk)");
});

test("commands travel both ways and bad calls are rejected with their reason", { timeout: 20000 }, async () => {
  const results = await session.execute(`
    const settle = (p) => p.then((value) => ({ value }), (e) => ({ error: e instanceof Error ? e.message : "not an Error: " + e }));
    return {
      version: await settle(window.orvello.invoke("get_installer_version")),
      versionNoArgs: await settle(window.orvello.invoke("get_installer_version", undefined)),
      unknown: await settle(window.orvello.invoke("get_installer_versions", {})),
      missing: await settle(window.orvello.invoke("set_ui_phase", {})),
      mistyped: await settle(window.orvello.invoke("sync_lang", { lang: 5 })),
      phase: await settle(window.orvello.invoke("set_ui_phase", { phase: "cmd-input" })),
      refusedShell: await settle(window.orvello.invoke("shell:window.hide", {})),
      refusedUrl: await settle(window.orvello.invoke("shell:opener.open_url", { url: "file:///etc/passwd" })),
    };`);
  assert.deepEqual(results.version, { value: "0.4.6" });
  assert.deepEqual(results.versionNoArgs, { value: "0.4.6" });
  assert.equal(results.unknown.error, "command get_installer_versions not found");
  assert.match(results.missing.error, /`phase`/);
  assert.match(results.missing.error, /set_ui_phase/);
  assert.match(results.mistyped.error, /`lang`/);
  assert.deepEqual(results.phase, { value: null });
  assert.match(results.refusedShell.error, /not allowed/);
  assert.match(results.refusedUrl.error, /not allowed/);
});

test("bad messages get an answer and the bridge keeps working", { timeout: 30000 }, async () => {
  const results = await session.execute(`
    const channel = window.webkit.messageHandlers.orvello;
    const settle = (p) => Promise.resolve(p).then((value) => ({ value }), (e) => ({ error: String(e && e.message || e) }));
    return {
      notJson: await settle(channel.postMessage("get_installer_version")),
      notText: await settle(channel.postMessage({ name: "get_installer_version", args: {} })),
      notObject: await settle(channel.postMessage("[1,2,3]")),
      argsList: await settle(channel.postMessage(JSON.stringify({ name: "sync_lang", args: ["zh"] }))),
      huge: await settle(window.orvello.invoke("write_log", { msg: "x".repeat(10 * 1024 * 1024) })),
      after: await settle(window.orvello.invoke("get_installer_version")),
    };`);
  assert.match(results.notJson.error, /not JSON/);
  assert.match(results.notText.error, /expected JSON text/);
  assert.match(results.notObject.error, /expected an object/);
  assert.match(results.argsList.error, /`args` must be an object/);
  assert.match(results.huge.error, /over the limit/);
  assert.deepEqual(results.after, { value: "0.4.6" });
});

test("an event from the launcher reaches the page's current listeners only", { timeout: 30000 }, async () => {
  // The tray menu's Show item sends "show-dashboard"; the menu is clicked through its D-Bus interface.
  const bus = await waitFor("the launcher on the session bus", () => busNameOf(launcherPid, home.env));
  const items = await waitFor("the tray menu", async () => {
    const found = await trayMenuItems(bus, home.env);
    return found.length > 0 ? found : undefined;
  });
  const show = items.find((item) => item.label === "Show");
  assert.ok(show, `a Show item in ${JSON.stringify(items)}`);

  await session.execute(`
    window.__received = { kept: [], dropped: [] };
    await window.orvello.listen("show-dashboard", (payload) => window.__received.kept.push(payload));
    const unlisten = await window.orvello.listen("show-dashboard", (payload) => window.__received.dropped.push(payload));
    unlisten();
    return true;`);
  await clickTrayItem(bus, show.id, home.env);
  const received = await waitFor("show-dashboard in the page", async () => {
    const r = await session.execute(`return window.__received;`);
    return r.kept.length > 0 ? r : undefined;
  });
  assert.deepEqual(received.kept, [null]);
  assert.deepEqual(received.dropped, []);
});

test("other origins get nothing: no navigation, no frames, no new windows", { timeout: 30000 }, async () => {
  const hits = [];
  const server = createServer((request, response) => {
    hits.push(request.url);
    response.setHeader("content-type", "text/html");
    response.end(`<script>
      window.webkit.messageHandlers.orvello.postMessage(JSON.stringify({ name: "get_installer_version", args: {} }))
        .then((r) => fetch("/answered?" + encodeURIComponent(r)), (e) => fetch("/refused?" + encodeURIComponent(e.message)));
    </script>`);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  try {
    // A navigation of the main frame is refused by policy.
    await session.command("POST", "/url", { url: `${origin}/page` }).catch(() => {});
    // While the refused navigation is decided the driver may report its address; it settles on ours.
    await waitFor("the refused navigation to settle", async () => (await session.url()) === "app://localhost/index.html",
      { timeoutMs: 5000 });

    const fromPage = await session.execute(`
      const opened = window.open(${JSON.stringify(`${origin}/popup`)});
      const frame = document.createElement("iframe");
      frame.src = ${JSON.stringify(`${origin}/frame`)};
      document.body.appendChild(frame);
      location.href = ${JSON.stringify(`${origin}/assigned`)};
      await new Promise((r) => setTimeout(r, 1500));
      return { opened: opened === null, href: location.href };`);
    assert.ok(fromPage.opened, "window.open gives no window");
    assert.equal(fromPage.href, "app://localhost/index.html");
    await sleep(200);
    assert.deepEqual(hits, [], "the other origin was never asked for anything");
    assert.deepEqual(await session.execute(`return await window.orvello.invoke("get_installer_version");`), "0.4.6");
  } finally {
    server.close();
  }
});
