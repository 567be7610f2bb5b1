// The page around the show: the start screen, the six data files, one fresh instance of
// the show per run (as one process per run natively), the music through Web Audio, the
// end of a run, and the capture hook the tests use
// (?capture=CLOCKS&emit=PASSES&size=WxH&resize=PASS:WxH&timings=1).
"use strict";

const data_files = ["f.mp3", "logo.jpg", "star.jpg", "fog.jpg", "fft.jpg", "text.jpg"];
const messages = document.getElementById("messages");
const go = document.getElementById("go");
const stage = document.getElementById("stage");

let wasm_binary = null;  // fetched once, instantiated afresh for every run
let data = {};           // name -> Uint8Array; a file that could not be fetched is absent
let show = null;         // the running instance

// One line for the user: on the console and on the start screen.
function say(line) {
  console.log(line);
  messages.textContent += line + "\n";
}

async function fetch_bytes(url) {
  try {
    const response = await fetch(url);
    if (!response.ok) return null;
    return new Uint8Array(await response.arrayBuffer());
  } catch (e) {
    return null;
  }
}

async function load_page_files() {
  const wasm = fetch_bytes("quillonbrasket.wasm");
  const files = data_files.map((name) => fetch_bytes("data/" + name));
  wasm_binary = await wasm;
  for (let i = 0; i < data_files.length; i++) {
    const bytes = await files[i];
    if (bytes) data[data_files[i]] = bytes;
  }
}

// A fresh canvas #qb-canvas of w x h device pixels in the stage.
function fresh_canvas(w, h) {
  stage.replaceChildren();
  const canvas = document.createElement("canvas");
  canvas.id = "qb-canvas";
  canvas.width = w;
  canvas.height = h;
  stage.appendChild(canvas);
  return canvas;
}

// A new instance of the show with the data files in ./data of its working folder.
function instantiate(canvas, hooks) {
  return createShow(Object.assign({
    canvas: canvas,
    wasmBinary: wasm_binary,
    print: say,
    printErr: say,
    preRun: [(module) => {
      module.FS.mkdir("/show");
      module.FS.mkdir("/show/data");
      for (const name in data) module.FS.writeFile("/show/data/" + name, data[name]);
      module.FS.chdir("/show");
    }],
  }, hooks));
}

// ---- The live show -------------------------------------------------------------------

let audio = null;        // the AudioContext of the run, null when there is none
let music_start_s = 0;   // context time of the music's first frame
let music_next_s = 0;    // context time where the next chunk starts
let sources = [];
let heard_ms = 0;        // never goes backwards
let silent_start_ms = 0; // performance.now() at the start of a silent run
let silent = true;

function heard_position_ms() {
  let ms;
  if (silent) {
    ms = performance.now() - silent_start_ms;
  } else {
    // What is coming out of the speakers now: the context time of the output timestamp
    // plus the time since it was taken.
    const stamp = audio.getOutputTimestamp();
    const context_s = stamp.contextTime + (performance.now() - stamp.performanceTime) / 1000;
    ms = (context_s - music_start_s) * 1000;
  }
  heard_ms = Math.max(heard_ms, ms);
  return heard_ms;
}

function queue_music(module, pointer, frames) {
  const samples = new Float32Array(module.HEAPF32.buffer, pointer, 2 * frames);
  const buffer = audio.createBuffer(2, frames, 44100);
  const left = buffer.getChannelData(0);
  const right = buffer.getChannelData(1);
  for (let i = 0; i < frames; i++) {
    left[i] = samples[2 * i];
    right[i] = samples[2 * i + 1];
  }
  const source = audio.createBufferSource();
  source.buffer = buffer;
  source.connect(audio.destination);
  source.start(music_next_s);
  source.onended = () => { sources = sources.filter((s) => s !== source); };
  sources.push(source);
  music_next_s += frames / 44100;
}

// For the tests: the state of the live run.
window.qbState = () => ({
  audio: audio ? audio.state : null,
  clock_ms: show ? show._qb_clock_ms() >>> 0 : 0,
  passes: show ? show._qb_live_passes() : 0,
  pass_ms: show ? show._qb_live_pass_ms() : 0,
  music_queued_s: audio ? music_next_s - music_start_s : 0,
});

function end_show() {
  if (!show) return;
  const ending = show;
  show = null;
  try { ending._qb_stop_show(); } catch (e) {}
  for (const source of sources) source.stop();
  sources = [];
  if (audio) audio.close();
  audio = null;
  stage.style.display = "none";
  stage.replaceChildren();
  document.getElementById("start").style.display = "";
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
}

async function start_show() {
  messages.textContent = "";
  heard_ms = 0;
  silent = true;
  // The audio starts inside the click: browsers allow sound only after a gesture.
  let audio_problem = null;
  try {
    audio = new AudioContext({ sampleRate: 44100, latencyHint: "interactive" });
    await audio.resume();
    if (audio.state !== "running") audio_problem = "the browser keeps the audio suspended";
  } catch (e) {
    audio_problem = String(e.message || e);
  }
  stage.style.display = "block";
  document.getElementById("start").style.display = "none";
  try { await stage.requestFullscreen(); } catch (e) {}
  const scale = window.devicePixelRatio || 1;
  const canvas = fresh_canvas(Math.round(stage.clientWidth * scale), Math.round(stage.clientHeight * scale));
  const module = await instantiate(canvas, {});
  show = module;
  module.qbEnded = end_show;
  module.qbHeardMs = heard_position_ms;
  module.qbQueueMusic = (pointer, frames) => queue_music(module, pointer, frames);
  if (audio_problem) {
    say("sound: no audio device (Web Audio: " + audio_problem + "); the show runs silent at real time");
    if (audio) audio.close();
    audio = null;
  }
  if (audio) {
    // The first second of music goes out a little ahead, so it starts whole.
    music_start_s = music_next_s = audio.currentTime + 0.1;
  }
  if (!module._qb_open(audio ? 1 : 0)) {
    end_show();
    return;
  }
  silent = !module._qb_has_music();
  silent_start_ms = performance.now();
  window.addEventListener("resize", () => {
    if (show !== module) return;
    canvas.width = Math.round(stage.clientWidth * (window.devicePixelRatio || 1));
    canvas.height = Math.round(stage.clientHeight * (window.devicePixelRatio || 1));
  });
  module._qb_run_show();
}

document.addEventListener("keydown", (event) => {
  if (event.key === "Escape") end_show();
});
document.addEventListener("fullscreenchange", () => {
  if (!document.fullscreenElement) end_show();
});

// ---- The capture hook ------------------------------------------------------------------

// Parses a comma list of whole numbers up to max; null when it is not one.
function number_list(text, max) {
  if (!/^\d+(,\d+)*$/.test(text)) return null;
  const values = text.split(",").map(Number);
  return values.every((v) => v <= max) ? values : null;
}

function capture_parameters(query) {
  const clocks = number_list(query.get("capture"), 4294967295);
  if (!clocks) return { error: "capture: CLOCKS must be a comma list of clock_ms values" };
  let emit = clocks.map((_, i) => i);
  if (query.has("emit")) {
    emit = query.get("emit") === "" ? [] : number_list(query.get("emit"), clocks.length - 1);
    if (!emit) return { error: "emit: PASSES must be a comma list of pass indices below " + clocks.length };
  }
  let w = 800, h = 600;
  if (query.has("size")) {
    const m = /^(\d{1,5})x(\d{1,5})$/.exec(query.get("size"));
    if (!m || +m[1] < 1 || +m[2] < 1 || +m[1] > 8192 || +m[2] > 8192)
      return { error: "size: must be WxH with each side from 1 to 8192" };
    w = +m[1];
    h = +m[2];
  }
  // The canvas may change size before one pass, as a window does; the frame target follows.
  let resize = null;
  if (query.has("resize")) {
    const m = /^(\d+):(\d{1,5})x(\d{1,5})$/.exec(query.get("resize"));
    if (!m || +m[1] >= clocks.length || +m[2] < 1 || +m[3] < 1 || +m[2] > 8192 || +m[3] > 8192)
      return { error: "resize: must be PASS:WxH with a pass index and each side from 1 to 8192" };
    resize = { pass: +m[1], w: +m[2], h: +m[3] };
  }
  return { clocks, emit: new Set(emit), w, h, resize, timings: query.get("timings") === "1" };
}

// The presented canvas as a PNG data URL, top row first.
function canvas_png(module, w, h) {
  const pointer = module._malloc(4 * w * h);
  module._qb_read_canvas(pointer, w, h);
  const rows = new Uint8ClampedArray(module.HEAPU8.buffer, pointer, 4 * w * h);
  const image = new ImageData(w, h);
  for (let y = 0; y < h; y++)
    image.data.set(rows.subarray((h - 1 - y) * 4 * w, (h - y) * 4 * w), y * 4 * w);
  module._free(pointer);
  for (let i = 3; i < image.data.length; i += 4) image.data[i] = 255;
  const flat = document.createElement("canvas");
  flat.width = w;
  flat.height = h;
  flat.getContext("2d").putImageData(image, 0, 0);
  return flat.toDataURL("image/png");
}

async function run_capture(query) {
  const p = capture_parameters(query);
  if (p.error) {
    window.qbCapture = { done: true, error: p.error };
    return;
  }
  stage.style.display = "block";
  document.getElementById("start").style.display = "none";
  const canvas = fresh_canvas(p.w, p.h);
  const module = await instantiate(canvas, {});
  let ended = false;
  module.qbEnded = () => { ended = true; };
  const frames = [];
  const timings = [];
  const issue_timings = [];
  const started = performance.now();
  let first_frame_ms = 0;
  try {
    if (!module._qb_open(0)) {
      window.qbCapture = { done: true, error: "the show could not be brought up: " + messages.textContent.trim() };
      return;
    }
    for (let pass = 0; pass < p.clocks.length && !ended; pass++) {
      if (p.resize && p.resize.pass === pass) {
        canvas.width = p.resize.w;
        canvas.height = p.resize.h;
      }
      timings.push(module._qb_capture_pass(pass, p.clocks[pass], p.emit.has(pass) ? 1 : 0));
      issue_timings.push(module._qb_capture_issue_ms());
      if (pass === 0) first_frame_ms = performance.now();
      if (p.emit.has(pass)) frames.push({ pass, clock: module._qb_clock_ms() >>> 0, png: canvas_png(module, canvas.width, canvas.height) });
    }
  } catch (e) {
    // The show's exit cue ends the instance; the frames so far stand.
    if (!(e && e.name === "ExitStatus") && !ended) {
      window.qbCapture = { done: true, error: String(e && e.message || e) };
      return;
    }
  }
  const result = { done: true, frames, messages: messages.textContent.trim().split("\n").filter(Boolean) };
  if (p.timings) {
    result.timings_ms = timings;
    result.issue_timings_ms = issue_timings;
    result.wall_ms = performance.now() - started;
    result.draws = module._qb_draw_count();
    result.first_frame_ms = first_frame_ms;
  }
  window.qbCapture = result;
}

const query = new URLSearchParams(location.search);
load_page_files().then(() => {
  if (query.has("capture")) {
    run_capture(query);
    return;
  }
  if (!wasm_binary) {
    say("web: quillonbrasket.wasm could not be fetched");
    return;
  }
  go.textContent = "Start";
  go.disabled = false;
  go.addEventListener("click", start_show);
  window.qbReady = true;
});
