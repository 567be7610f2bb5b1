// The live show's pace in each browser engine, for the figures of a change: passes per
// second in the page at 1280x720 and fullscreen at 1920x1080, the page's own time per
// pass, and the time from the click on Start to the music's first frame at the output.
//
//   node engines_bench.js SITE_DIR [SECONDS] [ENGINES]     default 15 s, chromium,firefox,webkit
//
// Chromium runs headless (SwiftShader), Firefox and WebKit headed on a private 1920x1080
// X server (llvmpipe). Other programs share the machine: note its load with the figures.
"use strict";

const { serve, wait_for } = require("./chromium.js");
const { start_desk, launch, sleep } = require("./browsers.js");

const [site_dir, seconds_text, engines_text] = process.argv.slice(2);
const seconds = Number(seconds_text || 15);
const engines = (engines_text || "chromium,firefox,webkit").split(",");

async function state(page) {
  return JSON.parse(await page.evaluate("JSON.stringify(Object.assign(window.qbState(), { now_ms: performance.now() }))"));
}

// One run: click to music, then passes per second over the run's seconds from its 3rd.
async function measure(browser, base, where) {
  const page = await browser.open_page(base + "/site/index.html");
  await wait_for(page, "window.qbReady === true", 60);
  await page.evaluate(`document.querySelector("input[value=${where}]").checked = true`);
  const clicked = Date.now();
  await page.click("#go");
  await wait_for(page, "window.qbState().heard_ms > 0", 60);
  const click_to_music_ms = Date.now() - clicked;
  await sleep(3000);
  const from = await state(page);
  await sleep(seconds * 1000);
  const to = await state(page);
  const size = JSON.parse(await page.evaluate(`JSON.stringify([document.querySelector("#qb-canvas").width,
    document.querySelector("#qb-canvas").height, innerWidth, innerHeight])`));
  await page.press_escape();
  await wait_for(page, "window.qbState().state === 'idle'", 10);
  await page.close();
  const passes = to.passes - from.passes;
  return `${where.padEnd(10)} window ${size[2]}x${size[3]}, canvas ${size[0]}x${size[1]}: ` +
    `${(passes / ((to.now_ms - from.now_ms) / 1000)).toFixed(1)} passes/s, ` +
    `${((to.pass_ms - from.pass_ms) / passes).toFixed(2)} ms per pass in the page, click to music ${click_to_music_ms} ms`;
}

async function main() {
  const server = await serve(site_dir, { site: {} });
  const base = "http://127.0.0.1:" + server.address().port;
  const desk = await start_desk("1920x1080");
  let failed = false;
  for (const engine of engines) {
    for (const [where, window_size] of [["page", [1280, 720]], ["fullscreen", [1920, 1080]]]) {
      // Chromium's headless screen is its window; the others go fullscreen on the desk's.
      const browser = await launch(engine, desk, engine === "chromium" ? window_size : [1280, 720]);
      try {
        console.log(engine.padEnd(9) + (await measure(browser, base, where)));
      } catch (e) {
        console.error(engine + ": " + String(e.stack || e));
        failed = true;
      } finally {
        await browser.close();
      }
    }
  }
  await desk.stop();
  server.close();
  process.exit(failed ? 1 : 0);
}

main();
