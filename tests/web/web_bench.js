// The web page's speed in headless Chromium (SwiftShader), for the figures of a change:
//
//   node web_bench.js SITE_DIR capture CLOCKS_FILE [WxH]
//       one capture pass per clock_ms in CLOCKS_FILE (one a line, as quillonbrasket-capture
//       --clocks reads them; --timings there gives the native figures for the same file):
//       each pass's drawing time, median, mean and p99, the part spent issuing it, and the
//       time from the page's load to its first frame
//   node web_bench.js SITE_DIR live SECONDS
//       the start button clicked and the live show watched: passes per second in each
//       five seconds of show clock, and the page's own time per pass
//
// Other programs share the machine: note its load with the figures.
"use strict";

const fs = require("fs");
const { serve, launch_chromium, open_page, wait_for } = require("./chromium.js");

const [site_dir, mode, argument, size] = process.argv.slice(2);

function summary(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const mean = values.reduce((a, b) => a + b, 0) / values.length;
  return `median ${at(0.5).toFixed(2)}, mean ${mean.toFixed(2)}, p99 ${at(0.99).toFixed(2)}`;
}

async function capture(browser, base) {
  const clocks = fs.readFileSync(argument, "utf8").trim().split(/\s+/).join(",");
  const query = "capture=" + clocks + "&emit=&timings=1" + (size ? "&size=" + size : "");
  const page = await open_page(browser, base + "/site/index.html?" + query);
  const r = JSON.parse(await wait_for(page, "window.qbCapture && JSON.stringify(window.qbCapture)", 3600));
  if (r.error) throw new Error(r.error);
  console.log(`passes ${r.timings_ms.length}, draws ${r.draws}`);
  console.log(`drawing time per pass (ms): ${summary(r.timings_ms)}`);
  console.log(`  of which issuing it (ms): ${summary(r.issue_timings_ms)}`);
  console.log(`page load to first frame: ${r.first_frame_ms.toFixed(0)} ms`);
}

async function live(browser, base) {
  const page = await open_page(browser, base + "/site/index.html");
  await wait_for(page, "window.qbReady === true", 60);
  const box = JSON.parse(await page.evaluate("JSON.stringify(document.getElementById('go').getBoundingClientRect())"));
  const clicked_ms = Date.now();
  for (const type of ["mousePressed", "mouseReleased"])
    await browser.send("Input.dispatchMouseEvent",
                       { type, x: box.x + box.width / 2, y: box.y + box.height / 2, button: "left", clickCount: 1 },
                       page.sessionId);
  await wait_for(page, "window.qbState && window.qbState().passes > 0", 60);
  console.log(`click to first pass: ${Date.now() - clicked_ms} ms`);
  const state = async () =>
    JSON.parse(await page.evaluate("JSON.stringify(Object.assign(window.qbState(), {now_ms: performance.now()}))"));
  const until = Date.now() + Number(argument) * 1000;
  let from = await state();
  while (Date.now() < until) {
    await new Promise((resolve) => setTimeout(resolve, 5000));
    const to = await state();
    if (to.passes <= from.passes) break;  // the show has ended
    const passes = to.passes - from.passes;
    console.log(`clock ${(from.clock_ms / 1000).toFixed(1)}-${(to.clock_ms / 1000).toFixed(1)} s: ` +
                `${(passes / ((to.now_ms - from.now_ms) / 1000)).toFixed(1)} passes/s, ` +
                `${((to.pass_ms - from.pass_ms) / passes).toFixed(2)} ms per pass in the page`);
    from = to;
  }
}

async function main() {
  const server = await serve(site_dir, { site: {} });
  const base = "http://127.0.0.1:" + server.address().port;
  const browser = launch_chromium();
  let failed = false;
  try {
    if (mode === "capture") await capture(browser, base);
    else if (mode === "live") await live(browser, base);
    else throw new Error("usage: web_bench.js SITE_DIR capture CLOCKS_FILE [WxH] | live SECONDS");
  } catch (e) {
    console.error(String(e.stack || e));
    failed = true;
  } finally {
    await browser.close();
    server.close();
  }
  process.exit(failed ? 1 : 0);
}

main();
