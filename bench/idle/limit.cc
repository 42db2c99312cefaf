// The limit of the idle benchmark: a bare WebKitGTK window showing only the dashboard's animation, drawn
// the plainest way: one canvas the size of the window, cleared and drawn again with its 55 particles (each a
// dot and its halo) at every display frame, and the three rings pulsing by their CSS animation. Nothing of
// the launcher's page around it. What the dashboard costs beside this shows how much its own way of drawing
// saves.
//
// It prints the trace lines the idle benchmark waits for (ORVELLO_TRACE_STARTUP=1): first-screen once the
// page has loaded. SIGUSR1 hides the window, SIGUSR2 shows it again. With a file name as its argument it
// shows that page instead (to compare other ways of drawing under the same conditions).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "../lib/bare_window.h"

namespace {

constexpr const char* kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; width: 100%; height: 100%; overflow: hidden; background: #0f0f0f; }
canvas { position: absolute; inset: 0; width: 100%; height: 100%; }
.icon { position: absolute; left: 50%; top: 50%; width: 140px; height: 140px; margin: -70px 0 0 -70px; }
.ring { position: absolute; top: 50%; left: 50%; border: 2px solid #646cff; border-radius: 50%;
        box-sizing: border-box; animation: pulse 2s ease-out infinite; }
.r1 { width: 80px; height: 80px; margin: -40px 0 0 -40px; --o: 0.6; }
.r2 { width: 110px; height: 110px; margin: -55px 0 0 -55px; --o: 0.4; animation-delay: 0.4s; }
.r3 { width: 140px; height: 140px; margin: -70px 0 0 -70px; --o: 0.2; animation-delay: 0.8s; }
@keyframes pulse { 0% { transform: scale(0.8); opacity: var(--o); } 100% { transform: scale(1.3); opacity: 0; } }
</style></head><body>
<canvas id="c"></canvas>
<div class="icon"><div class="ring r1"></div><div class="ring r2"></div><div class="ring r3"></div></div>
<script>
const colors = [[100,108,255],[165,180,252],[139,92,246],[56,189,248],[34,211,238]];
const canvas = document.getElementById("c");
const ctx = canvas.getContext("2d");
canvas.width = canvas.clientWidth;
canvas.height = canvas.clientHeight;
const w = canvas.width, h = canvas.height;
const ps = [];
for (let i = 0; i < 55; i++) {
  ps.push({ x: Math.random() * w, y: Math.random() * h, vx: Math.random() * 0.4 - 0.2, vy: Math.random() * 0.4 - 0.2,
            r: 0.4 + Math.random() * 1.8, a: Math.random(), d: Math.random() > 0.5 ? 1 : -1,
            c: colors[Math.floor(Math.random() * 5)] });
}
const rgba = (c, a) => `rgba(${c[0]},${c[1]},${c[2]},${a.toFixed(2)})`;
function frame() {
  ctx.clearRect(0, 0, w, h);
  for (const p of ps) {
    p.x += p.vx; p.y += p.vy; p.a += p.d * 0.008;
    if (p.a <= 0) { p.a = 0; p.d = 1; } else if (p.a >= 1) { p.a = 1; p.d = -1; }
    if (p.x < 0) p.x = w; else if (p.x > w) p.x = 0;
    if (p.y < 0) p.y = h; else if (p.y > h) p.y = 0;
    ctx.beginPath(); ctx.arc(p.x, p.y, p.r, 0, Math.PI * 2); ctx.fillStyle = rgba(p.c, p.a); ctx.fill();
    ctx.beginPath(); ctx.arc(p.x, p.y, p.r * 2.5, 0, Math.PI * 2); ctx.fillStyle = rgba(p.c, p.a * 0.15); ctx.fill();
  }
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
</script></body></html>
)html";

void trace(const char* step) {
  if (g_strcmp0(g_getenv("ORVELLO_TRACE_STARTUP"), "1") != 0) return;
  std::fprintf(stderr, "orvello-trace %s %.3f\n", step, static_cast<double>(g_get_real_time()) / 1000.0);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  std::string page = kPage;
  if (argc > 1) {
    gchar* text = nullptr;
    if (!g_file_get_contents(argv[1], &text, nullptr, nullptr)) {
      std::fprintf(stderr, "cannot read %s\n", argv[1]);
      return 2;
    }
    page = text;
    g_free(text);
  }

  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) noexcept {
                     if (event == WEBKIT_LOAD_FINISHED) trace("first-screen");
                   }),
                   nullptr);
  GtkWidget* window = orvello::bench::bare_window("Orvello limit", view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "about:blank");
  gtk_widget_show_all(window);
  orvello::bench::drive_bare_window_by_signals(window);
  gtk_main();
  return 0;
}
