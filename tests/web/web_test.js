// The show's page in Chromium, Firefox ESR and WebKitGTK (browsers.js), the same cases in
// each: the capture hook against the native capture's frames, the page with a missing
// picture and with a broken MP3, bad capture parameters, a canvas that changes size; the
// start page telling what is wrong before the click; runs started and stopped one after
// the other (fullscreen and in the page, by Esc and by a tap) leaving nothing behind; a
// start held back as on a slow device, and Esc at any moment of it; a clean console; a
// page without the Fullscreen API, output timestamps or a latency, at 48 kHz, as on an
// iPhone; the clock holding while the audio is suspended; the sync offset.
//
//   node web_test.js SITE_DIR NATIVE_FRAMES_DIR CLOCKS
//
// QB_WEB_ENGINES, a comma list, runs only those of chromium,firefox,webkit.
//
// SITE_DIR is what tools/make-web.sh built; NATIVE_FRAMES_DIR holds
// frame_<pass>_<clock>.png from quillonbrasket-capture --clocks at the comma list CLOCKS.
"use strict";

const fs = require("fs");
const path = require("path");
const zlib = require("zlib");
const { serve, wait_for } = require("./chromium.js");
const { start_desk, launch, sleep, console_recorder } = require("./browsers.js");

const [site_dir, native_dir, clock_text] = process.argv.slice(2);
const clocks = clock_text.split(",").map(Number);

// ---- PNG files, 8-bit RGB or RGBA, to RGB bytes --------------------------------------

function decode_png(bytes) {
  let offset = 8;
  let width = 0, height = 0, channels = 0;
  const idat = [];
  while (offset < bytes.length) {
    const length = bytes.readUInt32BE(offset);
    const type = bytes.toString("latin1", offset + 4, offset + 8);
    const body = bytes.subarray(offset + 8, offset + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || (body[9] !== 2 && body[9] !== 6) || body[12] !== 0)
        throw new Error("PNG: only 8-bit RGB or RGBA without interlace");
      channels = body[9] === 2 ? 3 : 4;
    } else if (type === "IDAT") {
      idat.push(body);
    }
    offset += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? pixels[y * stride + x - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      let predicted = 0;
      if (filter === 1) predicted = a;
      else if (filter === 2) predicted = b;
      else if (filter === 3) predicted = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      pixels[y * stride + x] = (line[x] + predicted) & 255;
    }
  }
  const rgb = Buffer.alloc(width * height * 3);
  for (let i = 0; i < width * height; i++)
    for (let k = 0; k < 3; k++) rgb[3 * i + k] = pixels[channels * i + k];
  return { width, height, rgb };
}

// Share of pixels whose largest channel difference exceeds 8/255.
function differing_share(a, b) {
  let differing = 0;
  for (let i = 0; i < a.rgb.length; i += 3) {
    const d = Math.max(Math.abs(a.rgb[i] - b.rgb[i]), Math.abs(a.rgb[i + 1] - b.rgb[i + 1]),
                       Math.abs(a.rgb[i + 2] - b.rgb[i + 2]));
    if (d > 8) differing++;
  }
  return differing / (a.width * a.height);
}

// ---- The site, with variants of its data folder -------------------------------------

// A browser without WebGL 2, as far as the page can tell.
const without_webgl2 = `{
  const get_context = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
    return kind === "webgl2" ? null : get_context.call(this, kind, ...rest);
  };
}`;

// A slower device: the show's instantiation held back 300 ms.
const held_back = `{
  const instantiate = WebAssembly.instantiate;
  WebAssembly.instantiate = (...args) => new Promise((resolve) => setTimeout(resolve, 300)).then(() => instantiate(...args));
}`;

// An iPhone, as far as the page can tell: no Fullscreen API, an audio session to set, an
// AudioContext at 48 kHz with no output timestamps and an outputLatency of 0.
const like_an_iphone = `{
  for (const name of ["requestFullscreen", "webkitRequestFullscreen"]) delete Element.prototype[name];
  navigator.audioSession = { type: "auto" };
  const Context = AudioContext;
  window.AudioContext = class extends Context {
    constructor(options) { super({ ...options, sampleRate: 48000 }); }
    get outputLatency() { return 0; }
  };
  delete Context.prototype.getOutputTimestamp;
}`;

// /<variant>/<file>: the site's file, except where the variant replaces or removes one of
// its data files, or puts a script first into its page.
const variants = {
  show: {},
  "no-fog": { "data/fog.jpg": null },
  "bad-mp3": { "data/f.mp3": Buffer.from("ID3 this is not an MP3 stream at all".repeat(64)) },
  "no-mp3": { "data/f.mp3": null },
  "no-wasm": { "quillonbrasket.wasm": null },
  "no-webgl2": { inject: without_webgl2 },
  slow: { inject: held_back },
  iphone: { inject: like_an_iphone },
};

async function live_state(page) {
  return JSON.parse(await page.evaluate("JSON.stringify(window.qbState())"));
}

async function open_ready(browser, url) {
  const page = await browser.open_page(url);
  await wait_for(page, "window.qbReady === true", 60);
  return page;
}

// Clicks Start and waits for the show's first passes with the clock running.
async function start_run(page) {
  await page.click("#go");
  return JSON.parse(await wait_for(page, "window.qbState().passes > 2 && window.qbState().clock_ms > 0 && JSON.stringify(window.qbState())", 60));
}

// The page during a run: fullscreen or not, the canvas, the window, the output.
async function during_run(page) {
  return JSON.parse(await page.evaluate(`JSON.stringify({
    fullscreen: (document.fullscreenElement || document.webkitFullscreenElement || null) !== null,
    canvas: [document.querySelector("#qb-canvas").width, document.querySelector("#qb-canvas").height],
    window: [innerWidth, innerHeight], scale: devicePixelRatio, output: window.qbState().output })`));
}

// The page back on its start screen.
async function after_run(page) {
  return JSON.parse(await page.evaluate(`JSON.stringify({
    state: window.qbState().state, audio: window.qbState().audio,
    fullscreen: (document.fullscreenElement || document.webkitFullscreenElement || null) !== null,
    focus: document.activeElement && document.activeElement.id,
    start: getComputedStyle(document.getElementById("start")).display,
    stage: document.getElementById("stage").childElementCount })`));
}
const back_at_start = (a) => a.state === "idle" && a.audio === null && !a.fullscreen && a.focus === "go" &&
  a.start !== "none" && a.stage === 0;

// The 4:3 box the show's canvas takes in a window, and the output in device pixels.
function fits_window(d) {
  const scale = Math.min(d.window[0] / 800, d.window[1] / 600);
  const box_ok = Math.abs(d.canvas[0] - Math.round(800 * scale * d.scale)) <= 1 &&
                 Math.abs(d.canvas[1] - Math.round(600 * scale * d.scale)) <= 1;
  const output_ok = d.output && d.output[0] === Math.round(d.window[0] * d.scale) &&
                    d.output[1] === Math.round(d.window[1] * d.scale);
  return box_ok && output_ok;
}

// The show's clock behind the position the AudioContext has reached, in ms: the median of
// a few readings.
async function clock_lag_ms(page) {
  const lags = [];
  for (let i = 0; i < 7; i++) {
    const s = await live_state(page);
    lags.push(s.heard_ms - s.clock_ms);
    await sleep(70);
  }
  return lags.sort((a, b) => a - b)[3];
}

async function capture(browser, base, variant, query) {
  const page = await browser.open_page(base + "/" + variant + "/index.html?" + query);
  const result = await wait_for(page, "window.qbCapture && JSON.stringify(window.qbCapture)", 240);
  await page.close();
  return JSON.parse(result);
}

// A warning or an error on the console, or a line of the show's about a problem.
const complaint = (line) => /^(warn|warning|error|assert)\b/i.test(line) || /^[a-z]+: (sound|texture|web):/.test(line);

// ---- The cases ------------------------------------------------------------------------

let failures = 0;
let engine_name = "";
function check(ok, what) {
  console.log((ok ? "ok      " : "FAILED  ") + engine_name.padEnd(9) + what);
  if (!ok) failures++;
}

// The site's own files: a manifest that opens the show standalone with its icon.
function site_cases() {
  engine_name = "site";
  const manifest = JSON.parse(fs.readFileSync(path.join(site_dir, "manifest.webmanifest"), "utf8"));
  const icon = manifest.icons && manifest.icons[0];
  const icon_png = icon && decode_png(fs.readFileSync(path.join(site_dir, icon.src)));
  const html = fs.readFileSync(path.join(site_dir, "index.html"), "utf8");
  check(manifest.display === "standalone" && icon_png && icon.sizes === icon_png.width + "x" + icon_png.height &&
        /<link rel="manifest" href="manifest.webmanifest">/.test(html) && /<link rel="apple-touch-icon" href="icon.png">/.test(html),
        `manifest: ${manifest.display}, icon ${icon && icon.src} ${icon && icon.sizes}, linked from the page`);
}

async function engine_cases(browser, base) {
  // The capture hook at the clocks across the show, against the native frames.
  const result = await capture(browser, base, "show", "capture=" + clocks.join(","));
  check(!result.error && result.frames.length === clocks.length,
        "capture: a frame for each of " + clocks.length + " clocks " + (result.error || ""));
  const native_names = fs.readdirSync(native_dir);
  let worst = 0, worst_pass = 0;
  for (const frame of result.frames || []) {
    const name = native_names.find((n) => n.startsWith("frame_" + frame.pass + "_"));
    const native = decode_png(fs.readFileSync(path.join(native_dir, name)));
    const web = decode_png(Buffer.from(frame.png.split(",")[1], "base64"));
    const share = differing_share(native, web);
    check(web.width === 800 && web.height === 600 && frame.clock === clocks[frame.pass] && share <= 0.005,
          `capture: pass ${frame.pass} at ${frame.clock} ms: ${(share * 100).toFixed(3)} % of pixels differ by more than 8/255`);
    if (share >= worst) [worst, worst_pass] = [share, frame.pass];
  }

  // Damaged data: the page still draws every pass and says why in one line.
  const damaged = [
    { variant: "no-fog", clock: 20000, says: /^texture: .*data\/fog\.jpg: cannot open/ },
    { variant: "bad-mp3", clock: 20000, says: /^sound: \.\/data\/f\.mp3: / },
  ];
  for (const c of damaged) {
    const r = await capture(browser, base, c.variant, "capture=0,1500," + c.clock);
    check(!r.error && r.frames.length === 3, `${c.variant}: all passes drawn ${r.error || ""}`);
    const lines = (r.messages || []).filter((l) => c.says.test(l));
    check(lines.length === 1, `${c.variant}: one line says why: ${JSON.stringify(r.messages)}`);
  }

  // Bad parameters: an error, no frames.
  const bad = [
    { query: "capture=", says: /CLOCKS/ },
    { query: "capture=10,x", says: /CLOCKS/ },
    { query: "capture=0,10&emit=2", says: /PASSES/ },
    { query: "capture=0&size=800", says: /WxH/ },
    { query: "capture=0&size=0x600", says: /WxH/ },
    { query: "capture=0,10&resize=2:800x600", says: /PASS:WxH/ },
  ];
  for (const c of bad) {
    const r = await capture(browser, base, "show", c.query);
    check(r.done && c.says.test(r.error || "") && !r.frames, `bad parameters ${c.query}: ${r.error}`);
  }

  // Another size: the frame keeps its 4:3 shape, centred, black around.
  const wide = await capture(browser, base, "show", "capture=0,3000&emit=1&size=1000x600");
  const picture = decode_png(Buffer.from(wide.frames[0].png.split(",")[1], "base64"));
  const pixel = (x, y) => Array.from(picture.rgb.subarray(3 * (y * 1000 + x), 3 * (y * 1000 + x) + 3));
  const logo = await capture(browser, base, "show", "capture=0,3000&emit=1");
  const logo_picture = decode_png(Buffer.from(logo.frames[0].png.split(",")[1], "base64"));
  let same = 0, lit = 0;
  for (let y = 0; y < 600; y++)
    for (let x = 0; x < 800; x++) {
      const a = pixel(x + 100, y);
      const b = Array.from(logo_picture.rgb.subarray(3 * (y * 800 + x), 3 * (y * 800 + x) + 3));
      if (a.every((v, k) => v === b[k])) same++;
      if (b.some((v) => v > 0)) lit++;
    }
  const bars = [pixel(0, 300), pixel(99, 300), pixel(900, 300), pixel(999, 300)];
  check(picture.width === 1000 && lit > 100000 && same === 800 * 600 && bars.every((p) => p.every((v) => v === 0)),
        "size 1000x600: the frame one to one in the middle, black bars of 100 pixels");

  // A canvas that grows between two passes of a spiral that reaches the letterbox's edges:
  // the remade target carries the old picture over, scaled, but outside the letterbox it
  // stays black, with no soft rows bled from the picture's edge.
  const grown = await capture(browser, base, "show", "capture=0,20000,20017&resize=2:1040x780&emit=2");
  const g = grown.frames && decode_png(Buffer.from(grown.frames[0].png.split(",")[1], "base64"));
  // The letterbox at scale 1.3: 95 rows below it (94.9 rounded) and 642 in it, from the
  // bottom; the old row 73, the letterbox's first, reaches into the new row 94.
  const letterbox_top = 780 - 95 - 642, letterbox_bottom = 780 - 95;
  let bled = 0, lit_inside = 0;
  for (let y = 0; g && y < 780; y++)
    for (let x = 0; x < 1040; x++) {
      const lit = g.rgb.subarray(3 * (y * 1040 + x), 3 * (y * 1040 + x) + 3).some((v) => v > 0);
      if (y < letterbox_top || y >= letterbox_bottom) bled += lit;
      else lit_inside += lit;
    }
  check(g && g.width === 1040 && g.height === 780 && bled === 0 && lit_inside > 50000,
        `resize to 1040x780: ${bled} lit pixels outside the letterbox, ${lit_inside} inside ${grown.error || ""}`);

  // The start page tells what is wrong before the click, in a visitor's words, and
  // offers Start only where the show can run.
  const start_pages = [
    { what: "a missing picture", url: base + "/no-fog/index.html", can_start: true,
      says: /^data\/fog\.jpg could not be loaded: the server answered 404.*The fog spiral will be drawn without its picture\.$/m },
    { what: "a missing MP3", url: base + "/no-mp3/index.html", can_start: true,
      says: /^data\/f\.mp3 could not be loaded: the server answered 404.*without sound/m },
    { what: "a missing program", url: base + "/no-wasm/index.html", can_start: false,
      says: /^The show's program quillonbrasket\.wasm could not be loaded: the server answered 404.*cannot run\.$/m },
    { what: "no WebGL 2", url: base + "/no-webgl2/index.html", can_start: false,
      says: /^This browser does not give the page WebGL 2/m },
    { what: "a page opened as a file", url: "file://" + path.resolve(site_dir, "index.html"), can_start: false,
      says: /^This page was opened as a file.*Serve the folder.*tools\/serve-web\.sh/m },
    { what: "a bad sync offset", url: base + "/show/index.html?audio-delay=soon", can_start: true,
      says: /^audio-delay=soon is not a number of milliseconds from -10000 to 10000; the show plays without a delay\.$/m },
  ];
  for (const c of start_pages) {
    const page = await open_ready(browser, c.url);
    const told = JSON.parse(await page.evaluate(`JSON.stringify({
      problems: document.getElementById("problems").textContent,
      disabled: document.getElementById("go").disabled,
      button: document.getElementById("go").textContent })`));
    check(c.says.test(told.problems) && !/\/show\//.test(told.problems) && told.disabled === !c.can_start &&
          told.button === (c.can_start ? "Start" : "Cannot start"),
          `start page with ${c.what}: ${JSON.stringify(told)}`);
    await page.close();
  }

  // Runs one after the other, fullscreen and in the page, stopped by Esc and by a tap:
  // each gives Start the focus back, and what a run made goes with it (instances, WebGL
  // contexts, listeners, memory, where the engine can be made to collect).
  {
    const page = await open_ready(browser, base + "/show/index.html");
    const runs = [
      { where: "fullscreen", stop: "Esc" }, { where: "page", stop: "Esc" },
      { where: "fullscreen", stop: "tap" }, { where: "page", stop: "tap" },
      { where: "fullscreen", stop: "Esc" }, { where: "page", stop: "tap" },
    ];
    let after_first = null;
    for (const [i, run] of runs.entries()) {
      await page.evaluate(`document.querySelector("input[value=${run.where}]").checked = true`);
      await start_run(page);
      const during = await during_run(page);
      if (run.stop === "Esc") await page.press_escape();
      else await page.tap();
      await wait_for(page, "window.qbState().state === 'idle'", 10);
      await sleep(300);
      const after = await after_run(page);
      check(during.fullscreen === (run.where === "fullscreen") && fits_window(during) && back_at_start(after),
            `run ${i + 1} ${run.where}, stopped by ${run.stop}: ${JSON.stringify(during)} then ${JSON.stringify(after)}`);
      if (i === 0 && page.held_after_collection) after_first = await page.held_after_collection();
    }
    const made = JSON.parse(await page.evaluate("JSON.stringify(window.qbMade())"));
    check(made.runs === runs.length, `runs: ${made.runs} instances made for ${runs.length} runs`);
    if (page.held_after_collection) {
      const after_last = await page.held_after_collection();
      const made = JSON.parse(await page.evaluate("JSON.stringify(window.qbMade())"));
      const growth_mb = (after_last.bytes - after_first.bytes) / 1e6;
      check(made.instances === 0 && made.contexts === 0,
            `runs: every instance and WebGL context released: ${JSON.stringify(made)}`);
      check(after_last.listeners === after_first.listeners && growth_mb < 2,
            `runs: after run 1 and run ${runs.length}, ${after_first.listeners} and ${after_last.listeners} listeners, ` +
            `heap ${(after_first.bytes / 1e6).toFixed(1)} and ${(after_last.bytes / 1e6).toFixed(1)} MB`);
    }
    await page.close();
  }

  // A slower device: with the instantiation held back, fullscreen has come (and its
  // layout with it) before the show draws, and the output is the whole screen.
  {
    const page = await open_ready(browser, base + "/slow/index.html");
    await start_run(page);
    await sleep(500);
    const during = await during_run(page);
    await page.press_escape();
    await wait_for(page, "window.qbState().state === 'idle'", 10);
    check(during.fullscreen && fits_window(during), `held-back start, fullscreen: ${JSON.stringify(during)}`);
    await page.close();
  }

  // An impatient visitor: Esc (or a tap) at any moment of a held-back fullscreen start
  // stops it, and nothing of it comes afterwards.
  const impatient = [
    { after_ms: 0, stop: "Esc" }, { after_ms: 50, stop: "Esc" }, { after_ms: 150, stop: "Esc" },
    { after_ms: 500, stop: "Esc" }, { after_ms: 150, stop: "tap" },
  ];
  for (const c of impatient) {
    const page = await open_ready(browser, base + "/slow/index.html");
    await page.click("#go");
    await sleep(c.after_ms);
    const state = (await live_state(page)).state;
    if (c.stop === "Esc") await page.press_escape();
    else await page.tap();
    await sleep(2500);
    const after = await after_run(page);
    check(back_at_start(after), `${c.stop} ${c.after_ms} ms after Start (${state}): ${JSON.stringify(after)}`);
    await page.close();
  }

  // A whole load, run and stop with a clean console.
  {
    const page = await open_ready(browser, base + "/show/index.html");
    await page.evaluate(`document.querySelector("input[value=page]").checked = true`);
    await start_run(page);
    await sleep(1500);
    await page.press_escape();
    await wait_for(page, "window.qbState().state === 'idle'", 10);
    await sleep(500);
    const said = (await page.console_lines()).filter(complaint);
    check(said.length === 0, "console of a load, a run and its stop: " + JSON.stringify(said));
    await page.close();
  }

  // An iPhone: Fill the screen offered and told why, the audio session set to playback,
  // the clock following the music of a 48 kHz context without output timestamps or a
  // latency.
  {
    const page = await open_ready(browser, base + "/iphone/index.html");
    const offered = JSON.parse(await page.evaluate(`JSON.stringify({
      label: document.querySelector("input[name=where]").parentElement.textContent.trim(),
      note: document.getElementById("where-note").hidden ? "" : document.getElementById("where-note").textContent })`));
    await start_run(page);
    // From the music's start: WebKitGTK's output of a context at another rate than the
    // sound server's can take a second to begin, and until it is heard the clock holds.
    const first = JSON.parse(await wait_for(page, `window.qbState().clock_ms > 100 && JSON.stringify(window.qbState())`, 10));
    await sleep(1500);
    const later = await live_state(page);
    const lag = await clock_lag_ms(page);
    const during = await during_run(page);
    const session = await page.evaluate("navigator.audioSession.type");
    await page.tap();
    await wait_for(page, "window.qbState().state === 'idle'", 10);
    check(offered.label === "Fill the screen" && /does not let a page take the whole screen/.test(offered.note) &&
          !during.fullscreen && fits_window(during),
          `no Fullscreen API: ${JSON.stringify(offered)}, ${JSON.stringify(during)}`);
    check(session === "playback", `audio session: ${session}`);
    check(later.sample_rate_hz === 48000 && later.clock_ms > first.clock_ms + 1000 && lag > 0 && lag < 200,
          `48 kHz without timestamps or latency: the clock ${first.clock_ms} -> ${later.clock_ms} ms, ${lag.toFixed(0)} ms behind the context`);
    await page.close();
  }

  // A click starts the music and the clock runs with it; with the AudioContext suspended
  // (as when the output device changes) the clock holds, and on resume it follows the
  // sound again without running ahead. With ?audio-delay=300 it keeps 300 ms further back;
  // with a delay longer than the music kept queued, the music still plays on.
  const lags = [];
  {
    const page = await open_ready(browser, base + "/show/index.html?audio-delay=5000");
    await page.click("#go");
    await wait_for(page, "window.qbState().passes > 2", 60);
    await sleep(4000);
    const s = await live_state(page);
    const ahead_s = s.music_queued_s - s.heard_ms / 1000;
    check(s.heard_ms > 3500 && (s.clock_ms === 0 || s.heard_ms - s.clock_ms > 4900) && ahead_s > 1,
          `audio-delay=5000: the picture waits (clock ${s.clock_ms} ms at ${s.heard_ms.toFixed(0)} ms of music) ` +
          `and the music stays queued ${ahead_s.toFixed(1)} s ahead`);
    await page.press_escape();
    await page.close();
  }
  for (const delay_ms of [0, 300]) {
    const page = await open_ready(browser, base + "/show/index.html" + (delay_ms ? "?audio-delay=" + delay_ms : ""));
    const first = await start_run(page);
    await sleep(1500);
    const later = await live_state(page);
    lags.push(await clock_lag_ms(page));
    if (delay_ms !== 0) {
      await page.press_escape();
      await page.close();
      continue;
    }
    check(first.audio === "running" && later.audio === "running",
          `start: the AudioContext runs after the click (${first.audio}, ${later.audio})`);
    check(later.clock_ms > first.clock_ms + 500 && later.music_queued_s > 1,
          `start: the clock advances with the music (${first.clock_ms} -> ${later.clock_ms} ms, ${later.music_queued_s} s queued)`);
    const told = await page.evaluate("document.getElementById('problems').textContent");
    const messages = (await page.console_lines()).filter((l) => /^[a-z]+: (sound|texture|web):/.test(l));
    check(messages.length === 0 && told === "", "start: no complaints: " + JSON.stringify(messages) + told);

    await page.evaluate("audio.suspend().then(() => true)");
    await sleep(300);
    const held = await live_state(page);
    await sleep(2000);
    const still = await live_state(page);
    check(held.audio === "suspended" && still.clock_ms - held.clock_ms <= 20,
          `suspended audio: the clock holds (${held.clock_ms} -> ${still.clock_ms} ms over 2 s)`);
    await page.evaluate("audio.resume().then(() => true)");
    await sleep(1000);
    const resumed = await live_state(page);
    const lag_after = await clock_lag_ms(page);
    check(resumed.clock_ms > still.clock_ms + 600 && Math.abs(lag_after - lags[0]) < 60,
          `resumed audio: the clock follows again (${still.clock_ms} -> ${resumed.clock_ms} ms over 1 s; ` +
          `${lags[0].toFixed(0)} ms behind the context before, ${lag_after.toFixed(0)} after)`);
    await page.press_escape();
    await page.close();
  }
  check(Math.abs(lags[1] - lags[0] - 300) < 40,
        `audio-delay=300: the clock ${lags[1].toFixed(0)} ms behind the context, against ${lags[0].toFixed(0)} without`);
}

async function main() {
  const engines = (process.env.QB_WEB_ENGINES || "chromium,firefox,webkit").split(",");
  const server = await serve(site_dir, variants, console_recorder);
  const base = "http://127.0.0.1:" + server.address().port;
  site_cases();
  const desk = engines.some((e) => e !== "chromium") ? await start_desk() : null;
  let browser = null;
  // The browsers run in process groups of their own, which Ctrl-C does not reach: they
  // and the desk are ended here.
  for (const signal of ["SIGINT", "SIGTERM"])
    process.once(signal, async () => {
      if (browser) await browser.close();
      if (desk) await desk.stop();
      process.exit(130);
    });
  for (const engine of engines) {
    engine_name = engine;
    const started = Date.now();
    // A browser lost mid-table (Firefox, once in a while on a loaded machine, stops
    // answering its driver) before any case failed gets one more whole table in a new
    // browser; lost again, or a case failed, the engine fails.
    for (let attempt = 1; attempt <= 2; attempt++) {
      const failures_before = failures;
      let lost = null;
      browser = null;
      try {
        browser = await launch(engine, desk);
        await engine_cases(browser, base);
      } catch (e) {
        if (e.browser_lost && attempt === 1 && failures === failures_before) lost = e;
        else check(false, String(e.stack || e) + "\n" + (browser ? browser.stderr().slice(-2000) : ""));
      } finally {
        if (browser) await browser.close();
        browser = null;
      }
      if (!lost) break;
      console.log(`note    ${engine.padEnd(9)}the browser was lost (${String(lost.message).split("\n")[0]}); ` +
                  "its cases run once more in a new browser");
    }
    console.log(`        ${engine}: ${((Date.now() - started) / 1000).toFixed(0)} s`);
  }
  if (desk) await desk.stop();
  server.close();
  console.log(failures === 0 ? "all web cases passed" : failures + " web case(s) failed");
  process.exit(failures === 0 ? 0 : 1);
}

main();
