// The brand host of the end-to-end tests and benchmarks: serves an install script at /install.sh. The
// launcher probes the script URL's origin without its port, so it listens on port 80 of an address of its
// own in 127.0.0.0/8 (these tests run as root, as CI does).
import { createServer } from "node:http";

export class BrandHost {
  // script(host) returns the text of the script for each request. With `stall`, a GET of the script sends
  // its start and then nothing more, the response held open until stop().
  constructor(script, { stall = false } = {}) {
    this.address = `127.${90 + (process.pid % 60)}.${(process.pid >> 6) % 250}.${1 + (Date.now() % 250)}`;
    this.script = script;
    this.failuresLeft = 0;
    this.requests = [];
    this.stall = stall;
    this.held = [];
  }

  start() {
    this.server = createServer((req, res) => {
      this.requests.push(`${req.method} ${req.url}`);
      if (req.url === "/install.sh") {
        const body = this.script(this);
        if (this.stall && req.method !== "HEAD") {
          res.writeHead(200, { "content-type": "text/plain", "content-length": Buffer.byteLength(body) + 100000 });
          res.write(body);
          this.held.push(res);
          return;
        }
        res.writeHead(200, { "content-type": "text/plain", "content-length": Buffer.byteLength(body) });
        res.end(req.method === "HEAD" ? undefined : body);
      } else {
        res.writeHead(404).end();
      }
    });
    return new Promise((resolve, reject) => {
      this.server.once("error", reject);
      this.server.listen(80, this.address, resolve);
    });
  }

  installCommand() {
    return `/bin/bash -c "$(curl -fsSL http://${this.address}/install.sh)" -s -- --brand-name=acme --command=orvello`;
  }

  stop() {
    for (const res of this.held) res.destroy();
    return new Promise((resolve) => (this.server ? this.server.close(resolve) : resolve()));
  }
}
