// Drives the built page through every screen and dialog in both languages
// with a fake launcher and writes 900x600 screenshots, reporting anything
// drawn outside the window. Usage: npm run build && npm run screenshots [-- outdir]
import { mkdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { launch } from "./chromium.mjs";
import { serve } from "./static-server.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const dist = resolve(here, "..", "dist");
const outDir = resolve(process.argv[2] ?? join(here, "..", "screenshots"));
const fakeLauncher = readFileSync(join(here, "fake-launcher.js"), "utf8");

const NOT_INSTALLED = { installed: false, server_running: false, starting: false, has_install_params: false, network_error: false };
const COMMAND = '/bin/bash -c "$(curl -fsSL https://get.orvello.example/install.sh)" --brand-name=acme --command=acme';

const INSTALL_LOG = [
  "==> Checking system requirements",
  "[i] macOS 14.5 detected, Ruby 3.3.4",
  "[+] Ruby version is compatible",
  "==> Downloading orvello",
  "######################################## 100.0%",
  "  Fetching orvello-1.8.2.gem",
  "  Successfully installed orvello-1.8.2",
  "[x] warning: a very long line that wraps around because it goes on and on with /usr/local/lib/ruby/gems/3.3.0/gems/orvello-1.8.2/lib/orvello/server/very/deep/path/file.rb:42",
  "==> Installing dependencies",
  ...Array.from({ length: 30 }, (_, i) => `  Installing dependency-${i} (${i}.${i % 7}.0)`),
];

const emit = (name, payload = null) => ({ emit: [name, payload] });
const click = (selector) => ({ click: selector });
const fill = (selector, value) => ({ fill: [selector, value] });
const wait = (ms) => ({ wait: ms });

const scenarios = {
  "01-command": [emit("initial-state", NOT_INSTALLED)],
  "02-command-invalid": [emit("initial-state", NOT_INSTALLED), fill(".cmd-terminal-input", "bash install.sh"), click(".cmd-buttons button")],
  "03-command-probing": [emit("initial-state", NOT_INSTALLED), fill(".cmd-terminal-input", COMMAND), click(".cmd-buttons button")],
  "04-installing-preparing": [emit("initial-state", { ...NOT_INSTALLED, starting: true })],
  "05-installing-log": [
    emit("initial-state", { ...NOT_INSTALLED, starting: true }),
    emit("install-step", { step: 2, total: 4, label: "Installing orvello gem" }),
    ...INSTALL_LOG.map((l) => emit("install-log", l)),
  ],
  "06-uninstalling": [
    emit("show-dashboard", true),
    emit("start-uninstall"),
    emit("install-step", { step: 1, total: 3, label: "Stopping server" }),
    emit("install-log", "==> Stopping orvello server"),
    emit("install-log", "[+] Server stopped"),
  ],
  "07-error-network": [emit("initial-state", { ...NOT_INSTALLED, network_error: true })],
  "08-error-server-start": [emit("initial-state", { ...NOT_INSTALLED, starting: true }), emit("install-error", "SERVER_START_FAILED")],
  "09-error-install": [emit("initial-state", { ...NOT_INSTALLED, starting: true }), emit("install-error", "install.sh exited with code 1")],
  "10-error-uninstall": [
    emit("show-dashboard", true),
    emit("start-uninstall"),
    emit("install-log", "==> Removing orvello"),
    emit("install-log", "[x] Could not reach any source of the uninstall script"),
    emit("uninstall-error", "network_error"),
  ],
  "11-notice": [emit("show-dashboard", true), emit("start-uninstall"), emit("install-log", "[+] Removed ~/.pimsey"), emit("uninstall-success")],
  "12-dashboard-running": [emit("initial-state", { ...NOT_INSTALLED, installed: true, server_running: true })],
  "13-dashboard-stopped": [emit("initial-state", { ...NOT_INSTALLED, installed: true })],
  "14-dashboard-installed": [emit("initial-state", { ...NOT_INSTALLED, starting: true }), emit("install-success", true)],
  "15-dashboard-starting": [
    { replies: { start_server: "hold" } },
    emit("initial-state", { ...NOT_INSTALLED, installed: true }),
    wait(200),
    click(".celebrate-buttons .btn-secondary"),
  ],
  "16-log-dialog": [emit("initial-state", { ...NOT_INSTALLED, installed: true, server_running: true }), emit("show-log")],
  "17-log-dialog-error": [
    { replies: { read_server_log: { error: "Log file not found" } } },
    emit("initial-state", { ...NOT_INSTALLED, starting: true }),
    emit("install-error", "SERVER_START_FAILED"),
    click(".error-actions .btn-error-secondary"),
  ],
  "18-support-dialog": [
    emit("initial-state", { ...NOT_INSTALLED, starting: true }),
    emit("install-error", "install.sh exited with code 1"),
    click(".error-actions .btn-error-secondary:last-child"),
  ],
  "19-support-submitted": [
    emit("initial-state", { ...NOT_INSTALLED, starting: true }),
    emit("install-error", "install.sh exited with code 1"),
    click(".error-actions .btn-error-secondary:last-child"),
    fill(".support-modal input[type=email]", "user@example.com"),
    click(".support-modal .log-modal-footer .btn-primary"),
  ],
  "20-browser-dialog": [emit("initial-state", { ...NOT_INSTALLED, installed: true, server_running: true }), emit("no-preferred-browser")],
};

// Elements drawn past the window's edges, outside the boxes that scroll on purpose.
function findOverflow() {
  const scrollers = ".log-box, .log-modal-content, canvas";
  const out = [];
  for (const el of document.querySelectorAll("body *")) {
    if (el.closest(scrollers) && !el.matches(".log-box, .log-modal-content")) continue;
    if (el.closest(".version-info")) continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) continue;
    if (r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) {
      out.push(`${el.tagName.toLowerCase()}.${[...el.classList].join(".")} at ${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}x${Math.round(r.height)}`);
    }
    const cs = getComputedStyle(el);
    if (el.scrollWidth > el.clientWidth + 1 && (cs.overflowX === "hidden" || cs.overflowX === "clip") && cs.textOverflow !== "ellipsis" && el.clientWidth > 0) {
      out.push(`${el.tagName.toLowerCase()}.${[...el.classList].join(".")} clips its content (${el.scrollWidth} > ${el.clientWidth})`);
    }
  }
  return out;
}

async function run() {
  mkdirSync(outDir, { recursive: true });
  const server = await serve(dist);
  const browser = await launch();
  let problems = 0;
  try {
    for (const lang of ["en", "zh"]) {
      for (const [name, steps] of Object.entries(scenarios)) {
        const page = await browser.context.newPage();
        const errors = [];
        page.on("pageerror", (e) => errors.push(String(e)));
        page.on("console", (m) => {
          if (m.type() === "error") errors.push(m.text());
        });
        const replies = Object.assign({}, ...steps.filter((s) => s.replies).map((s) => s.replies));
        await page.addInitScript(
          ({ lang, replies }) => {
            localStorage.setItem("pimsey_lang", lang);
            window.__initialReplies = replies;
          },
          { lang, replies },
        );
        await page.addInitScript(fakeLauncher);
        await page.goto(server.url);
        await page.waitForFunction(() => window.__emit("show-log") >= 0 && document.getElementById("root"));
        await page.waitForTimeout(100);
        for (const step of steps) {
          if (step.emit) await page.evaluate(([n, p]) => window.__emit(n, p), step.emit);
          else if (step.click) await page.click(step.click);
          else if (step.fill) await page.fill(step.fill[0], step.fill[1]);
          else if (step.wait) await page.waitForTimeout(step.wait);
          await page.waitForTimeout(30);
        }
        await page.waitForTimeout(1600);
        const overflow = await page.evaluate(findOverflow);
        const file = join(outDir, `${name}-${lang}.png`);
        await page.screenshot({ path: file });
        const notes = [...errors.map((e) => `error: ${e}`), ...overflow.map((o) => `overflow: ${o}`)];
        problems += notes.length;
        console.log(`${file}${notes.length ? "\n  " + notes.join("\n  ") : ""}`);
        await page.close();
      }
    }
  } finally {
    await browser.close();
    await server.close();
  }
  console.log(problems === 0 ? "no overflow, no page errors" : `${problems} problem(s)`);
  process.exitCode = problems === 0 ? 0 : 1;
}

await run();
