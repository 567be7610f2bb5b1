// The three browser engines for the web page's test, behind one page interface: Chromium
// headless over the DevTools protocol (chromium.js), Firefox ESR over its own WebDriver
// BiDi, and WebKitGTK's MiniBrowser over WebKitWebDriver's classic WebDriver. Firefox and
// WebKit run headed on a private X server with a small window manager (fullscreen needs
// one) and a private PulseAudio with a null sink.
//
// A page: evaluate(EXPRESSION) awaits its value; click(SELECTOR), press_escape() and
// tap() are input as the engine's driver gives it; console_lines() what the page's console
// got, "LEVEL: text"; close(). held_after_collection(), where the engine can force a
// collection (Chromium only).
"use strict";

const child_process = require("child_process");
const fs = require("fs");
const http = require("http");
const os = require("os");
const path = require("path");
const chromium = require("./chromium.js");

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The error of a browser that ended or stopped answering its driver mid-command: the
// browser is lost, which says nothing yet of the page.
function browser_lost(message) {
  const error = new Error(message);
  error.browser_lost = true;
  return error;
}

// ---- The private desk: X server, window manager, sound server --------------------

// Started once for the engines that need it; stop() ends all three.
async function start_desk(screen = "1024x768") {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qb-desk-"));
  const x = child_process.spawn("Xvfb", ["-displayfd", "3", "-screen", "0", screen + "x24", "-nolisten", "tcp"],
                                { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  const number = await new Promise((resolve) => x.stdio[3].once("data", (d) => resolve(String(d).trim())));
  const env = { ...process.env, DISPLAY: ":" + number, XDG_RUNTIME_DIR: dir, HOME: dir,
                PULSE_SERVER: "unix:" + path.join(dir, "sound"), NO_AT_BRIDGE: "1" };
  delete env.WAYLAND_DISPLAY;
  const wm = child_process.spawn("openbox", [], { env, stdio: "ignore" });
  const sound = child_process.spawn("pulseaudio", [
    "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
    "--load=module-null-sink sink_name=qb", "--load=module-native-protocol-unix socket=" + path.join(dir, "sound") + " auth-anonymous=1",
  ], { env, stdio: "ignore" });
  for (let i = 0; i < 100 && !fs.existsSync(path.join(dir, "sound")); i++) await sleep(50);
  await sleep(300);
  async function stop() {
    for (const p of [sound, wm, x]) {
      const exited = new Promise((resolve) => p.once("exit", resolve));
      if (p.exitCode === null && p.signalCode === null) {
        p.kill("SIGTERM");
        await exited;
      }
    }
    fs.rmSync(dir, { recursive: true, force: true });
  }
  return { env, stop };
}

// Ends a detached browser's process group, then removes its profile.
async function end_group(child, profile) {
  const exited = new Promise((resolve) => child.once("exit", resolve));
  try { process.kill(-child.pid, "SIGTERM"); } catch (e) {}
  await Promise.race([exited, sleep(5000)]);
  await sleep(300);
  try { process.kill(-child.pid, "SIGKILL"); } catch (e) {}
  if (profile) fs.rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}

// ---- Chromium ------------------------------------------------------------------------

async function launch_chromium(window_size) {
  const browser = chromium.launch_chromium(window_size.join(","));
  return {
    engine: "chromium",
    stderr: browser.stderr,
    close: browser.close,
    async open_page(url) {
      const page = await chromium.open_page(browser, url);
      const lines = [];
      browser.listeners.push((m) => {
        if (m.sessionId !== page.sessionId) return;
        if (m.method === "Runtime.consoleAPICalled")
          lines.push(m.params.type + ": " + m.params.args.map((a) => a.value).join(" "));
        if (m.method === "Log.entryAdded") lines.push(m.params.entry.level + ": " + m.params.entry.text);
      });
      await page.send("Log.enable");
      await page.send("Emulation.setTouchEmulationEnabled", { enabled: true, maxTouchPoints: 1 });
      return {
        evaluate: page.evaluate,
        click: (selector) => chromium.click(page, selector),
        press_escape: () => chromium.press_escape(page),
        async tap() {
          await page.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [{ x: 200, y: 150 }] });
          await page.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
        },
        console_lines: async () => lines.slice(),
        held_after_collection: () => chromium.held_after_collection(page),
        close: page.close,
      };
    },
  };
}

// ---- Firefox over WebDriver BiDi -------------------------------------------------------

async function launch_firefox(desk, window_size) {
  const WebSocket = require("/usr/share/nodejs/ws");
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "qb-firefox-"));
  // Sound without a gesture as in Chromium's run; nothing fetched from outside.
  fs.writeFileSync(path.join(profile, "user.js"), [
    'user_pref("media.autoplay.default", 0);',
    'user_pref("media.autoplay.blocking_policy", 0);',
    'user_pref("browser.shell.checkDefaultBrowser", false);',
    'user_pref("app.update.enabled", false);',
    'user_pref("datareporting.policy.dataSubmissionEnabled", false);',
    'user_pref("full-screen-api.warning.timeout", 0);',
    'user_pref("full-screen-api.transition-duration.enter", "0 0");',
    'user_pref("full-screen-api.transition-duration.leave", "0 0");',
  ].join("\n") + "\n");
  const browser = child_process.spawn("firefox-esr", [
    "--remote-debugging-port=0", "--profile", profile, "--no-remote", "-width", String(window_size[0]), "-height", String(window_size[1]), "about:blank",
  ], { env: desk.env, stdio: ["ignore", "ignore", "pipe"], detached: true });
  let stderr = "";
  const address = await new Promise((resolve, reject) => {
    browser.stderr.on("data", (d) => {
      stderr += d;
      const m = /WebDriver BiDi listening on (ws:\S+)/.exec(stderr);
      if (m) resolve(m[1]);
    });
    browser.once("exit", () => reject(new Error("firefox-esr ended: " + stderr.slice(-1000))));
  });
  const socket = new WebSocket(address + "/session");
  await new Promise((resolve, reject) => { socket.once("open", resolve); socket.once("error", reject); });
  const pending = new Map();
  const listeners = [];
  let next_id = 1;
  socket.on("message", (data) => {
    const m = JSON.parse(data);
    if (m.id && pending.has(m.id)) {
      const { resolve, reject } = pending.get(m.id);
      pending.delete(m.id);
      if (m.type === "error") reject(new Error(m.error + ": " + m.message));
      else resolve(m.result);
    } else {
      for (const listener of listeners) listener(m);
    }
  });
  // A browser that ends or stops answering fails the command in hand, with its last
  // words, instead of leaving the test waiting for ever; one that has ended fails every
  // command after it at once.
  let lost_why = "";
  const fail_pending = (why) => {
    lost_why = lost_why || why;
    for (const { reject } of pending.values()) reject(browser_lost(why));
    pending.clear();
  };
  browser.once("exit", () => fail_pending("firefox-esr ended: " + stderr.slice(-1000)));
  socket.on("close", () => fail_pending("firefox-esr's WebDriver BiDi connection closed: " + stderr.slice(-1000)));
  const send = (method, params = {}) => new Promise((resolve, reject) => {
    if (lost_why) return reject(browser_lost(lost_why));
    const id = next_id++;
    const timer = setTimeout(() => {
      pending.delete(id);
      reject(browser_lost(`firefox-esr did not answer ${method} within 330 s: ` + stderr.slice(-1000)));
    }, 330000);
    pending.set(id, { resolve: (v) => { clearTimeout(timer); resolve(v); }, reject: (e) => { clearTimeout(timer); reject(e); } });
    socket.send(JSON.stringify({ id, method, params }));
  });
  await send("session.new", { capabilities: {} });
  await send("session.subscribe", { events: ["log.entryAdded"] });
  const first = (await send("browsingContext.getTree", {})).contexts[0].context;

  const remote_value = (v) => (v && "value" in v && v.type !== "object" && v.type !== "array" ? v.value :
                               v && v.type !== "undefined" && v.type !== "null" ? true : v && v.type === "null" ? null : undefined);
  async function actions(context, list) {
    await send("input.performActions", { context, actions: list });
    await send("input.releaseActions", { context });
  }
  return {
    engine: "firefox",
    stderr: () => stderr,
    async close() {
      socket.close();
      await end_group(browser, profile);
    },
    async open_page(url) {
      const context = (await send("browsingContext.create", { type: "tab" })).context;
      const lines = [];
      const stderr_from = stderr.length;
      listeners.push((m) => {
        if (m.method === "log.entryAdded" && m.params.source.context === context) lines.push(m.params.level + ": " + m.params.text);
      });
      await send("browsingContext.navigate", { context, url, wait: "interactive" });
      const evaluate = async (expression) => {
        const r = await send("script.evaluate", { expression, target: { context }, awaitPromise: true });
        if (r.type === "exception") throw new Error(expression + ": " + r.exceptionDetails.text);
        return remote_value(r.result);
      };
      const point = async (selector) => JSON.parse(await evaluate(`(() => { const r = document.querySelector("${selector}").getBoundingClientRect();
        return JSON.stringify({ x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) }); })()`));
      return {
        evaluate,
        async click(selector) {
          const { x, y } = await point(selector);
          await actions(context, [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
            { type: "pointerMove", x, y, origin: "viewport" }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }] }]);
        },
        press_escape: () => actions(context, [{ type: "key", id: "keys", actions: [
          { type: "keyDown", value: "\uE00C" }, { type: "keyUp", value: "\uE00C" }] }]),
        tap: () => actions(context, [{ type: "pointer", id: "finger", parameters: { pointerType: "touch" }, actions: [
          { type: "pointerMove", x: 200, y: 150, origin: "viewport" }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }] }]),
        // The console's messages, and the engine's own warnings about the page, which it
        // writes on its standard error.
        async console_lines() {
          const page_url = url.split("?")[0];
          const own = stderr.slice(stderr_from).split("\n")
            .filter((l) => /^JavaScript (warning|error):/.test(l) && l.includes(page_url.slice(0, page_url.lastIndexOf("/"))));
          return lines.concat(own.map((l) => "warning: " + l));
        },
        close: () => send("browsingContext.close", { context }),
      };
    },
    first_context: first,
  };
}

// ---- WebKitGTK over classic WebDriver ----------------------------------------------------

function webdriver_request(port, method, request_path, body) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? null : JSON.stringify(body);
    const request = http.request({ host: "127.0.0.1", port, method, path: request_path,
                                   headers: data ? { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(data) } : {} },
      (response) => {
        let text = "";
        response.on("data", (d) => { text += d; });
        response.on("end", () => {
          const answer = JSON.parse(text || "{}");
          if (answer.value && answer.value.error) reject(new Error(answer.value.error + ": " + answer.value.message));
          else resolve(answer.value);
        });
      });
    request.on("error", reject);
    // A driver that stops answering fails the command instead of leaving the test waiting
    // (longer than the scripts' own limit, set below).
    request.setTimeout(330000, () => request.destroy(browser_lost(`WebKitWebDriver did not answer ${method} ${request_path} within 330 s`)));
    if (data) request.write(data);
    request.end();
  });
}

async function launch_webkit(desk, window_size) {
  const port = await new Promise((resolve) => {
    const s = require("net").createServer().listen(0, "127.0.0.1", () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
  const driver = child_process.spawn("WebKitWebDriver", ["--port=" + port], { env: desk.env, stdio: ["ignore", "ignore", "pipe"], detached: true });
  let stderr = "";
  driver.stderr.on("data", (d) => { stderr += d; });
  const call = (method, p, body) => webdriver_request(port, method, p, body);
  let session = null;
  for (let i = 0; i < 50 && !session; i++) {
    try {
      session = await call("POST", "/session", { capabilities: { alwaysMatch: { "webkitgtk:browserOptions": {
        binary: "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser", args: ["--automation"] } } } });
    } catch (e) {
      await sleep(100);
    }
  }
  if (!session) throw new Error("WebKitWebDriver: no session: " + stderr.slice(-1000));
  const at = "/session/" + session.sessionId;
  await call("POST", at + "/timeouts", { script: 300000, pageLoad: 60000 });
  await call("POST", at + "/window/rect", { width: window_size[0], height: window_size[1] });
  const actions = async (list) => {
    await call("POST", at + "/actions", { actions: list });
    await call("DELETE", at + "/actions");
  };
  return {
    engine: "webkit",
    stderr: () => stderr,
    async close() {
      try { await call("DELETE", at); } catch (e) {}
      await end_group(driver, null);
    },
    // One window, so one page at a time.
    async open_page(url) {
      await call("POST", at + "/url", { url });
      const evaluate = async (expression) => {
        const r = await call("POST", at + "/execute/async", { args: [], script: `const done = arguments[arguments.length - 1];
          Promise.resolve().then(() => (${expression})).then((v) => done({ value: v === undefined ? null : v }), (e) => done({ error: String(e) }));` });
        if (r.error) throw new Error(expression + ": " + r.error);
        return r.value;
      };
      return {
        evaluate,
        async click(selector) {
          const { x, y } = JSON.parse(await evaluate(`(() => { const r = document.querySelector("${selector}").getBoundingClientRect();
            return JSON.stringify({ x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) }); })()`));
          await actions([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
            { type: "pointerMove", x, y, origin: "viewport" }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }] }]);
        },
        press_escape: () => actions([{ type: "key", id: "keys", actions: [
          { type: "keyDown", value: "\uE00C" }, { type: "keyUp", value: "\uE00C" }] }]),
        // WebKitGTK's driver has no touch input: the pointer event a touch would give, sent
        // to the stage from the page.
        tap: () => evaluate(`document.getElementById("stage").dispatchEvent(new PointerEvent("pointerdown",
          { pointerType: "touch", bubbles: true, cancelable: true, clientX: 200, clientY: 150 }))`),
        // The engine's console is not readable through its driver: what the page's own
        // console calls and uncaught errors said, recorded by the script the test's server
        // puts first in the page.
        console_lines: async () => JSON.parse(await evaluate("JSON.stringify(window.qbConsole || [])")),
        close: () => call("POST", at + "/url", { url: "about:blank" }),
      };
    },
  };
}

// The engine's browser with a window of window_size [W, H] (Chromium's headless screen is
// that size too; the others' is the desk's).
async function launch(engine, desk, window_size = [800, 600]) {
  if (engine === "chromium") return launch_chromium(window_size);
  if (engine === "firefox") return launch_firefox(desk, window_size);
  if (engine === "webkit") return launch_webkit(desk, window_size);
  throw new Error("no such engine: " + engine);
}

// Put first into every page the test's server gives: the console's calls and the page's
// uncaught errors, kept for engines whose console the driver cannot read.
const console_recorder = `<script>{
  window.qbConsole = [];
  for (const level of ["log", "info", "warn", "error", "debug"]) {
    const original = console[level].bind(console);
    console[level] = (...args) => { window.qbConsole.push(level + ": " + args.join(" ")); original(...args); };
  }
  addEventListener("error", (e) => window.qbConsole.push("error: " + e.message));
  addEventListener("unhandledrejection", (e) => window.qbConsole.push("error: " + e.reason));
}</script>`;

module.exports = { start_desk, launch, sleep, console_recorder };
