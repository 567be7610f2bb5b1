// Headless Chromium for the web page's test and benchmark: the site served locally, the
// browser driven over the DevTools protocol on a pipe, pages opened and polled.
"use strict";

const child_process = require("child_process");
const fs = require("fs");
const http = require("http");
const os = require("os");
const path = require("path");

const types = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm",
                ".webmanifest": "application/manifest+json", ".png": "image/png" };

// Serves site_dir at /<variant>/<file> on a free port of 127.0.0.1, for each variant named
// in variants: an object mapping a file to the bytes served instead, or null for a file
// that is missing, and under "inject" a script put first into its index.html, after head
// (HTML) which every page gets. Query strings may be long: a capture of every pass of the
// show names some 8,000 clocks.
function serve(site_dir, variants, head = "") {
  const server = http.createServer({ maxHeaderSize: 1 << 20 }, (request, response) => {
    const url = decodeURIComponent(request.url.split("?")[0]);
    const m = /^\/([a-z0-9-]+)\/(.*)$/.exec(url);
    const variant = m && variants[m[1]];
    const file = m ? (m[2] || "index.html") : "";
    let body = null;
    if (variant && file in variant) body = variant[file];
    else if (variant && !file.includes("..")) {
      try { body = fs.readFileSync(path.join(site_dir, file)); } catch (e) { body = null; }
    }
    if (!body) {
      response.writeHead(404);
      response.end();
      return;
    }
    if (file === "index.html") {
      const first = head + (variant.inject ? "<script>" + variant.inject + "</script>" : "");
      body = Buffer.from(body.toString("utf8").replace("<head>", "<head>" + first));
    }
    response.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
    response.end(body);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// ---- Chromium over the DevTools protocol on a pipe ---------------------------------

// Headless Chromium drawing WebGL with its software renderer (SwiftShader, asked for so
// that the console does not warn of a fallback to it), and sound allowed without a
// gesture; its window and its screen window_size, "W,H".
function launch_chromium(window_size = "800,600") {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "qb-chromium-"));
  const browser = child_process.spawn("chromium", [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--enable-unsafe-swiftshader", "--user-data-dir=" + profile, "--remote-debugging-pipe",
    "--autoplay-policy=no-user-gesture-required", "--window-size=" + window_size,
    "--screen-info={" + window_size.replace(",", "x") + "}", "about:blank",
  ], { stdio: ["ignore", "ignore", "pipe", "pipe", "pipe"], detached: true });
  let stderr = "";
  browser.stdio[2].on("data", (d) => { stderr += d; });
  const pending = new Map();
  const listeners = [];
  let next_id = 1;
  let buffered = "";
  browser.stdio[4].on("data", (chunk) => {
    buffered += chunk.toString("utf8");
    let end;
    while ((end = buffered.indexOf("\0")) >= 0) {
      const message = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      if (message.id && pending.has(message.id)) {
        const { resolve, reject } = pending.get(message.id);
        pending.delete(message.id);
        if (message.error) reject(new Error(JSON.stringify(message.error)));
        else resolve(message.result);
      } else {
        for (const listener of listeners) listener(message);
      }
    }
  });
  function send(method, params = {}, sessionId) {
    const id = next_id++;
    browser.stdio[3].write(JSON.stringify({ id, method, params, sessionId }) + "\0");
    return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
  }
  // Chromium's helpers share its process group; they all go before its profile does.
  async function close() {
    const exited = new Promise((resolve) => browser.once("exit", resolve));
    try { process.kill(-browser.pid, "SIGTERM"); } catch (e) {}
    await exited;
    await new Promise((resolve) => setTimeout(resolve, 500));
    try { process.kill(-browser.pid, "SIGKILL"); } catch (e) {}
    fs.rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
  return { send, listeners, close, stderr: () => stderr };
}

// A new tab at url; script, when given, runs in the page before any of its own.
async function open_page(browser, url, script) {
  const { targetId } = await browser.send("Target.createTarget", { url: "about:blank" });
  const { sessionId } = await browser.send("Target.attachToTarget", { targetId, flatten: true });
  const send = (method, params = {}) => browser.send(method, params, sessionId);
  const console_lines = [];
  browser.listeners.push((m) => {
    if (m.sessionId === sessionId && m.method === "Runtime.consoleAPICalled")
      console_lines.push(m.params.args.map((a) => a.value).join(" "));
  });
  await send("Runtime.enable");
  if (script) {
    await send("Page.enable");
    await send("Page.addScriptToEvaluateOnNewDocument", { source: script });
  }
  await send("Page.navigate", { url });
  const evaluate = async (expression) => {
    const r = await browser.send("Runtime.evaluate", { expression, returnByValue: true, awaitPromise: true }, sessionId);
    return r.result.value;
  };
  const close = () => browser.send("Target.closeTarget", { targetId });
  return { sessionId, send, evaluate, console_lines, close };
}

async function wait_for(page, expression, seconds) {
  const until = Date.now() + seconds * 1000;
  for (;;) {
    const value = await page.evaluate(expression);
    if (value) return value;
    if (Date.now() > until) throw new Error("timed out waiting for " + expression);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Clicks the middle of the element selector names.
async function click(page, selector) {
  const r = JSON.parse(await page.evaluate(`JSON.stringify(document.querySelector("${selector}").getBoundingClientRect())`));
  for (const type of ["mousePressed", "mouseReleased"])
    await page.send("Input.dispatchMouseEvent",
                    { type, x: r.x + r.width / 2, y: r.y + r.height / 2, button: "left", clickCount: 1 });
}

// Presses and lets go of Esc.
async function press_escape(page) {
  for (const type of ["keyDown", "keyUp"])
    await page.send("Input.dispatchKeyEvent", { type, key: "Escape", code: "Escape", windowsVirtualKeyCode: 27 });
}

// What a page holds after a forced collection: its heap's bytes and the listeners on its
// window and document.
async function held_after_collection(page) {
  await page.send("HeapProfiler.enable");
  for (let i = 0; i < 3; i++) {
    await page.send("HeapProfiler.collectGarbage");
    await sleep(100);
  }
  const heap = await page.send("Runtime.getHeapUsage");
  let listeners = 0;
  for (const expression of ["window", "document"]) {
    const object = await page.send("Runtime.evaluate", { expression });
    listeners += (await page.send("DOMDebugger.getEventListeners", { objectId: object.result.objectId })).listeners.length;
  }
  return { bytes: heap.usedSize + (heap.embedderHeapUsedSize || 0) + (heap.backingStorageSize || 0), listeners };
}

module.exports = { serve, launch_chromium, open_page, wait_for, sleep, click, press_escape, held_after_collection };
