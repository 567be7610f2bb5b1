// The web page's speed in headless Chromium (SwiftShader), for the figures of a change:
//
//   node web_bench.js SITE_DIR capture CLOCKS_FILE [WxH]
//       one capture pass per clock_ms in CLOCKS_FILE (one a line, as quillonbrasket-capture
//       --clocks reads them; --timings there gives the native figures for the same file):
//       each pass's drawing time, median, mean and p99, the part spent issuing it, and the
//       time from the page's load to its first frame
//   node web_bench.js SITE_DIR live SECONDS [WxH]
//       the start button clicked and the live show watched in a screen of WxH (default
//       800x600): passes per second in each five seconds of show clock, and the page's own
//       time per pass
//   node web_bench.js SITE_DIR trace SECONDS [WxH]
//       the live show from its 12th second (the fog spiral) traced for SECONDS: the events
//       that took the most time, per process and thread, in ms per pass
//   node web_bench.js SITE_DIR runs COUNT
//       COUNT runs started and stopped with Esc, a few seconds each: the page's heap after
//       a forced collection following each, and the instances and WebGL contexts still held
//
// Other programs share the machine: note its load with the figures.
"use strict";

const fs = require("fs");
const { serve, launch_chromium, open_page, wait_for, sleep, click, press_escape, held_after_collection } =
  require("./chromium.js");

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
  const clicked_ms = Date.now();
  await click(page, "#go");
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

async function trace(browser, base) {
  const page = await open_page(browser, base + "/site/index.html");
  await wait_for(page, "window.qbReady === true", 60);
  await click(page, "#go");
  await wait_for(page, "window.qbState().clock_ms > 12000", 60);
  const events = [];
  browser.listeners.push((m) => {
    if (m.method === "Tracing.dataCollected") events.push(...m.params.value);
  });
  const complete = new Promise((resolve) => browser.listeners.push((m) => {
    if (m.method === "Tracing.tracingComplete") resolve();
  }));
  const categories = ["toplevel", "gpu", "viz", "cc", "blink", "v8", "disabled-by-default-devtools.timeline"];
  await browser.send("Tracing.start", { traceConfig: { includedCategories: categories } });
  const from = await page.evaluate("window.qbState().passes");
  await sleep(Number(argument) * 1000);
  const passes = (await page.evaluate("window.qbState().passes")) - from;
  await browser.send("Tracing.end");
  await complete;
  // Complete events (ph X) summed by thread and name; an event inside another counts in
  // both.
  const threads = new Map();
  for (const e of events)
    if (e.ph === "M" && e.name === "thread_name") threads.set(e.pid + ":" + e.tid, e.args.name);
  const totals = new Map();
  for (const e of events) {
    if (e.ph !== "X" || !e.dur) continue;
    const key = (threads.get(e.pid + ":" + e.tid) || e.tid) + " " + e.name;
    totals.set(key, (totals.get(key) || 0) + e.dur / 1000);
  }
  console.log(`${passes} passes traced over ${argument} s`);
  for (const [key, ms] of [...totals].sort((a, b) => b[1] - a[1]).slice(0, 25))
    console.log(`${(ms / passes).toFixed(2).padStart(8)} ms/pass  ${key}`);
}

async function runs(browser, base) {
  const page = await open_page(browser, base + "/site/index.html");
  await wait_for(page, "window.qbReady === true", 60);
  for (let run = 1; run <= Number(argument); run++) {
    await click(page, "#go");
    await wait_for(page, "window.qbState().passes > 20", 60);
    await sleep(2000);
    await press_escape(page);
    await wait_for(page, "!window.qbState().running", 10);
    const held = await held_after_collection(page);
    const made = JSON.parse(await page.evaluate("JSON.stringify(window.qbMade())"));
    console.log(`after run ${run}: heap ${(held.bytes / 1e6).toFixed(2)} MB, ${held.listeners} listeners, ` +
                `${made.instances} instances and ${made.contexts} WebGL contexts held`);
  }
}

async function main() {
  const server = await serve(site_dir, { site: {} });
  const base = "http://127.0.0.1:" + server.address().port;
  const browser = launch_chromium((mode === "live" || mode === "trace") && size ? size.replace("x", ",") : undefined);
  let failed = false;
  try {
    if (mode === "capture") await capture(browser, base);
    else if (mode === "live") await live(browser, base);
    else if (mode === "trace") await trace(browser, base);
    else if (mode === "runs") await runs(browser, base);
    else throw new Error("usage: web_bench.js SITE_DIR capture CLOCKS_FILE [WxH] | live SECONDS [WxH] | trace SECONDS [WxH] | runs COUNT");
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
