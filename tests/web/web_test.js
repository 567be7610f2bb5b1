// The show's page in headless Chromium, driven over the DevTools protocol on a pipe: the
// capture hook against the native capture's frames, the page with a missing picture and
// with a broken MP3, bad capture parameters, a canvas that changes size, and the start
// page's click starting the music.
//
//   node web_test.js SITE_DIR NATIVE_FRAMES_DIR CLOCKS
//
// SITE_DIR is what tools/make-web.sh built; NATIVE_FRAMES_DIR holds
// frame_<pass>_<clock>.png from quillonbrasket-capture --clocks at the comma list CLOCKS.
"use strict";

const fs = require("fs");
const path = require("path");
const zlib = require("zlib");
const { serve, launch_chromium, open_page, wait_for } = require("./chromium.js");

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

// /<variant>/<file>: the site's file, except where the variant replaces or removes one of
// its data files.
const variants = {
  show: {},
  "no-fog": { "data/fog.jpg": null },
  "bad-mp3": { "data/f.mp3": Buffer.from("ID3 this is not an MP3 stream at all".repeat(64)) },
};

async function capture(browser, base, variant, query) {
  const page = await open_page(browser, base + "/" + variant + "/index.html?" + query);
  const result = await wait_for(page, "window.qbCapture && JSON.stringify(window.qbCapture)", 240);
  await page.close();
  return JSON.parse(result);
}

// ---- The cases ------------------------------------------------------------------------

let failures = 0;
function check(ok, what) {
  console.log((ok ? "ok      " : "FAILED  ") + what);
  if (!ok) failures++;
}

async function main() {
  const server = await serve(site_dir, variants);
  const base = "http://127.0.0.1:" + server.address().port;
  const browser = launch_chromium();
  try {
    // The capture hook at the clocks across the show, against the native frames.
    const result = await capture(browser, base, "show", "capture=" + clocks.join(","));
    check(!result.error && result.frames.length === clocks.length,
          "capture: a frame for each of " + clocks.length + " clocks " + (result.error || ""));
    const native_names = fs.readdirSync(native_dir);
    for (const frame of result.frames || []) {
      const name = native_names.find((n) => n.startsWith("frame_" + frame.pass + "_"));
      const native = decode_png(fs.readFileSync(path.join(native_dir, name)));
      const web = decode_png(Buffer.from(frame.png.split(",")[1], "base64"));
      const share = differing_share(native, web);
      check(web.width === 800 && web.height === 600 && frame.clock === clocks[frame.pass] && share <= 0.005,
            `capture: pass ${frame.pass} at ${frame.clock} ms: ${(share * 100).toFixed(3)} % of pixels differ by more than 8/255`);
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

    // The start page: a click starts the music, and the clock runs with it.
    const page = await open_page(browser, base + "/show/index.html");
    await wait_for(page, "window.qbReady === true", 60);
    const box = await page.evaluate("JSON.stringify(document.getElementById('go').getBoundingClientRect())");
    const r = JSON.parse(box);
    for (const type of ["mousePressed", "mouseReleased"])
      await browser.send("Input.dispatchMouseEvent",
                         { type, x: r.x + r.width / 2, y: r.y + r.height / 2, button: "left", clickCount: 1 },
                         page.sessionId);
    const first = JSON.parse(await wait_for(page, "window.qbState && window.qbState().clock_ms > 0 && JSON.stringify(window.qbState())", 30));
    await new Promise((resolve) => setTimeout(resolve, 1500));
    const later = JSON.parse(await page.evaluate("JSON.stringify(window.qbState())"));
    check(first.audio === "running" && later.audio === "running",
          `start: the AudioContext runs after the click (${first.audio}, ${later.audio})`);
    check(later.clock_ms > first.clock_ms + 500 && later.music_queued_s > 1,
          `start: the clock advances with the music (${first.clock_ms} -> ${later.clock_ms} ms, ${later.music_queued_s} s queued)`);
    const messages = page.console_lines.filter((l) => /^(sound|texture|web):/.test(l));
    check(messages.length === 0, "start: no complaints: " + JSON.stringify(messages));
    await page.close();
  } catch (e) {
    check(false, String(e.stack || e) + "\n" + browser.stderr().slice(-2000));
  } finally {
    await browser.close();
    server.close();
  }
  console.log(failures === 0 ? "all web cases passed" : failures + " web case(s) failed");
  process.exit(failures === 0 ? 0 : 1);
}

main();
