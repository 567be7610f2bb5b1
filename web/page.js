// The page around the show: the start screen with what is wrong told before the click,
// the six data files fetched with progress, one fresh instance of the show per run (as one
// process per run natively) released whole when it ends, the music through Web Audio, the
// end of a run, and the capture hook the tests use
// (?capture=CLOCKS&emit=PASSES&size=WxH&resize=PASS:WxH&timings=1).
"use strict";

// Each data file, and what the show does without it, in a visitor's words.
const data_files = [
  { name: "f.mp3", without: "the show will run without sound, at real time" },
  { name: "logo.jpg", without: "the logo will be drawn without its picture" },
  { name: "star.jpg", without: "the star spiral will be drawn without its picture" },
  { name: "fog.jpg", without: "the fog spiral will be drawn without its picture" },
  { name: "fft.jpg", without: "the sprites that follow the music will be drawn without their picture" },
  { name: "text.jpg", without: "the closing text will be drawn without its picture" },
];
const messages = document.getElementById("messages");
const problems = document.getElementById("problems");
const go = document.getElementById("go");
const loading = document.getElementById("loading");
const stage = document.getElementById("stage");
const start_screen = document.getElementById("start");
const query = new URLSearchParams(location.search);

let wasm_module = null;  // fetched and compiled once, instantiated afresh for every run
let data = {};           // name -> Uint8Array; a file that could not be fetched is absent
let show = null;         // the running instance
let missing = [];        // data files told missing on the start screen
let show_lines = [];     // what the show has said in this run

// One line from the show: on the console and on the start screen, unless it is about a
// file already told missing there.
function say(line) {
  console.log(line);
  show_lines.push(line);
  if (missing.some((name) => line.includes("data/" + name))) return;
  messages.textContent += line + "\n";
}

// A problem told on the start screen before the click, in a visitor's words.
function tell(line) {
  console.log(line);
  problems.textContent += line + "\n";
}

// ---- Loading -----------------------------------------------------------------------------

const progress = { loaded: 0, total: 0 };  // bytes

function show_progress() {
  if (progress.total > 0) {
    const share = Math.min(progress.loaded / progress.total, 1);
    loading.value = share;
    go.textContent = "Loading… " + Math.floor(share * 100) + " %";
  } else {
    loading.removeAttribute("value");
  }
}

// The file's bytes, or the reason there are none.
async function fetch_bytes(url) {
  let response;
  try {
    response = await fetch(url);
  } catch (e) {
    return { problem: "it could not be fetched (" + String(e.message || e) + ")" };
  }
  if (!response.ok)
    return { problem: ("the server answered " + response.status + " " + response.statusText).trim() };
  const length = Number(response.headers.get("Content-Length")) || 0;
  progress.total += length;
  const chunks = [];
  let got = 0;
  try {
    const reader = response.body.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      chunks.push(value);
      got += value.length;
      progress.loaded += value.length;
      show_progress();
    }
  } catch (e) {
    return { problem: "it stopped arriving (" + String(e.message || e) + ")" };
  }
  const bytes = new Uint8Array(got);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.length;
  }
  return { bytes };
}

// Fetches the show's code and its six files at once; tells each that is missing.
async function load_page_files() {
  const wasm = fetch_bytes("quillonbrasket.wasm");
  const files = data_files.map((file) => fetch_bytes("data/" + file.name));
  const w = await wasm;
  let problem = w.problem;
  if (w.bytes) {
    try {
      wasm_module = await WebAssembly.compile(w.bytes);
    } catch (e) {
      problem = "it is not a program this browser can run (" + String(e.message || e) + ")";
    }
  }
  if (!wasm_module) tell("The show's program quillonbrasket.wasm could not be loaded: " + problem + ". The show cannot run.");
  for (let i = 0; i < data_files.length; i++) {
    const r = await files[i];
    if (r.bytes) {
      data[data_files[i].name] = r.bytes;
    } else {
      missing.push(data_files[i].name);
      tell("data/" + data_files[i].name + " could not be loaded: " + r.problem + ". " +
           data_files[i].without[0].toUpperCase() + data_files[i].without.slice(1) + ".");
    }
  }
}

// Whether this browser gives the page a WebGL 2 context; the trial context is given back.
function has_webgl2() {
  try {
    const gl = document.createElement("canvas").getContext("webgl2");
    if (!gl) return false;
    const lose = gl.getExtension("WEBGL_lose_context");
    if (lose) lose.loseContext();
    return true;
  } catch (e) {
    return false;
  }
}

// The sync offset: ?audio-delay=MS, the milliseconds the sound reaches the ears later than
// the browser reports (Bluetooth headphones, a TV's processing). The picture waits that
// much longer; a negative value draws it earlier.
const audio_delay_limit_ms = 10000;
let audio_delay_ms = 0;
function read_audio_delay() {
  if (!query.has("audio-delay")) return;
  const text = query.get("audio-delay");
  if (!/^[+-]?\d{1,5}$/.test(text) || Math.abs(Number(text)) > audio_delay_limit_ms) {
    tell("audio-delay=" + text + " is not a number of milliseconds from -" + audio_delay_limit_ms +
         " to " + audio_delay_limit_ms + "; the show plays without a delay.");
    return;
  }
  audio_delay_ms = Number(text);
  document.getElementById("sync").textContent = "Sound delay " + audio_delay_ms +
    " ms: the picture waits " + (audio_delay_ms >= 0 ? "that much longer" : "that much less") + " for the sound.";
}

// ---- One run of the show -----------------------------------------------------------------

// For the tests: every instance and canvas a run made, held weakly, to show they go.
const made = [];
const module_placed = new WeakMap();  // canvas -> where the show placed it

// A fresh canvas #qb-canvas in the stage; the show sizes and places it.
function fresh_canvas() {
  stage.replaceChildren();
  const canvas = document.createElement("canvas");
  canvas.id = "qb-canvas";
  stage.appendChild(canvas);
  return canvas;
}

// A new instance of the show drawing for an output of w x h device pixels, with the data
// files in ./data of its working folder. The show sizes the canvas to its picture's box
// and places it in the output, whose size the page keeps in qbOutputW and qbOutputH.
async function instantiate(canvas, w, h) {
  const module = await createShow({
    qbOutputW: w,
    qbOutputH: h,
    qbSizeCanvas: (cw, ch) => {
      canvas.width = cw;
      canvas.height = ch;
    },
    // The box (x, y) w x h, y from the bottom, in an output of ow x oh device pixels.
    qbPlaceCanvas: (x, y, bw, bh, ow, oh) => {
      module_placed.set(canvas, { x, y, w: bw, h: bh, ow, oh });
      canvas.style.left = (100 * x / ow) + "%";
      canvas.style.top = (100 * (oh - y - bh) / oh) + "%";
      canvas.style.width = (100 * bw / ow) + "%";
      canvas.style.height = (100 * bh / oh) + "%";
    },
    canvas: canvas,
    instantiateWasm: (imports, receive) => {
      WebAssembly.instantiate(wasm_module, imports).then((instance) => receive(instance, wasm_module));
      return {};
    },
    print: say,
    printErr: say,
    preRun: [(module) => {
      module.FS.mkdir("/show");
      module.FS.mkdir("/show/data");
      for (const name in data) module.FS.writeFile("/show/data/" + name, data[name]);
      module.FS.chdir("/show");
    }],
  });
  made.push({ module: new WeakRef(module), canvas: new WeakRef(canvas) });
  return module;
}

// Gives the canvas's WebGL context back at once, rather than when the canvas is collected
// (a browser keeps only a few alive).
function release_canvas(canvas) {
  const gl = canvas.getContext("webgl2");
  const lose = gl && gl.getExtension("WEBGL_lose_context");
  if (lose) lose.loseContext();
}

window.qbMade = () => {
  let instances = 0, contexts = 0;
  for (const m of made) {
    if (m.module.deref()) instances++;
    const canvas = m.canvas.deref();
    if (canvas) {
      const gl = canvas.getContext("webgl2");
      if (gl && !gl.isContextLost()) contexts++;
    }
  }
  return { runs: made.length, instances, contexts };
};

// ---- The live show -------------------------------------------------------------------

let audio = null;        // the AudioContext of the run, null when there is none
let music_start_s = 0;   // context time of the music's first frame
let music_next_s = 0;    // context time where the next chunk starts
let sources = [];
let heard_ms = 0;        // the music's position at the output; never goes backwards
let silent_start_ms = 0; // performance.now() at the start of a silent run
let silent = true;
let fullscreen_run = false;
// How far the heard position is carried past the output's last timestamp: its stamps
// come every few ms while it plays, so a longer gap means the output has stalled, and the
// clock waits for it rather than run ahead of what is heard.
const max_carry_ms = 100;

// The music's position coming out of the speakers now, in ms.
function heard_position_ms() {
  let ms;
  if (silent) {
    ms = performance.now() - silent_start_ms;
  } else {
    // What is coming out of the speakers now: the context time of the output timestamp plus
    // the time since it was taken, while the output runs; a suspended context holds.
    const stamp = audio.getOutputTimestamp();
    let carry_ms = 0;
    if (audio.state === "running")
      carry_ms = Math.min(Math.max(performance.now() - stamp.performanceTime, 0), max_carry_ms);
    ms = (stamp.contextTime - music_start_s) * 1000 + carry_ms;
  }
  heard_ms = Math.max(heard_ms, ms);
  return heard_ms;
}

// The position the picture follows, in ms: what the ears hear, the sync offset later than
// what the output reports.
function picture_position_ms() {
  return heard_position_ms() - (silent ? 0 : audio_delay_ms);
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
  heard_ms: audio && !silent ? (audio.currentTime - music_start_s) * 1000 : null,
  passes: show ? show._qb_live_passes() : 0,
  pass_ms: show ? show._qb_live_pass_ms() : 0,
  music_queued_s: audio ? music_next_s - music_start_s : 0,
  running: show !== null,
});

// Ends the run: the instance, its canvas and context, its music and its fullscreen go;
// the start screen comes back with Start focused.
function end_show() {
  if (!show) return;
  const ending = show;
  show = null;
  try { ending._qb_stop_show(); } catch (e) {}
  for (const source of sources) source.stop();
  sources = [];
  if (audio) audio.close();
  audio = null;
  for (const canvas of stage.querySelectorAll("canvas")) release_canvas(canvas);
  stage.style.display = "none";
  stage.replaceChildren();
  start_screen.style.display = "";
  // Start takes the focus once the page is out of fullscreen, which moves the focus.
  const focus_start = () => go.focus();
  if (document.fullscreenElement) document.exitFullscreen().then(focus_start, focus_start);
  else focus_start();
}

async function start_show() {
  if (show) return;
  messages.textContent = "";
  show_lines = [];
  heard_ms = 0;
  silent = true;
  go.disabled = true;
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
  start_screen.style.display = "none";
  fullscreen_run = document.querySelector("input[name=where]:checked").value === "fullscreen";
  if (fullscreen_run) {
    try { await stage.requestFullscreen(); } catch (e) { fullscreen_run = false; }
  }
  const scale = window.devicePixelRatio || 1;
  const canvas = fresh_canvas();
  const module = await instantiate(canvas, Math.round(stage.clientWidth * scale), Math.round(stage.clientHeight * scale));
  go.disabled = false;
  show = module;
  module.qbEnded = end_show;
  module.qbHeardMs = heard_position_ms;
  module.qbPictureMs = picture_position_ms;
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
  module._qb_run_show();
}

// The output is the stage's size in device pixels; the show's frame target follows it at
// its next pass.
window.addEventListener("resize", () => {
  if (!show) return;
  show.qbOutputW = Math.round(stage.clientWidth * (window.devicePixelRatio || 1));
  show.qbOutputH = Math.round(stage.clientHeight * (window.devicePixelRatio || 1));
});
document.addEventListener("keydown", (event) => {
  if (event.key === "Escape") end_show();
});
document.addEventListener("fullscreenchange", () => {
  if (fullscreen_run && !document.fullscreenElement) end_show();
});
// Where there is no Esc key: a touch or a pen on the picture stops the show. The tap goes
// no further, so that it does not land on the start screen beneath and take the focus
// from Start.
stage.addEventListener("pointerdown", (event) => {
  if (event.pointerType === "mouse") return;
  event.preventDefault();
  end_show();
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

// The output as the page shows it, the canvas in its place and black around it, as a PNG
// data URL, top row first.
function output_png(module, canvas) {
  const place = module_placed.get(canvas);
  const w = canvas.width, h = canvas.height;
  const pointer = module._malloc(4 * w * h);
  module._qb_read_canvas(pointer, w, h);
  const rows = new Uint8ClampedArray(module.HEAPU8.buffer, pointer, 4 * w * h);
  const image = new ImageData(w, h);
  for (let y = 0; y < h; y++)
    image.data.set(rows.subarray((h - 1 - y) * 4 * w, (h - y) * 4 * w), y * 4 * w);
  module._free(pointer);
  for (let i = 3; i < image.data.length; i += 4) image.data[i] = 255;
  const flat = document.createElement("canvas");
  flat.width = place.ow;
  flat.height = place.oh;
  const context = flat.getContext("2d");
  context.fillStyle = "#000";
  context.fillRect(0, 0, place.ow, place.oh);
  context.putImageData(image, place.x, place.oh - place.y - place.h);
  return flat.toDataURL("image/png");
}

async function run_capture(query) {
  const p = capture_parameters(query);
  if (p.error) {
    window.qbCapture = { done: true, error: p.error };
    return;
  }
  stage.style.display = "block";
  start_screen.style.display = "none";
  const canvas = fresh_canvas();
  const module = await instantiate(canvas, p.w, p.h);
  let ended = false;
  module.qbEnded = () => { ended = true; };
  const frames = [];
  const timings = [];
  const issue_timings = [];
  const started = performance.now();
  let first_frame_ms = 0;
  try {
    if (!module._qb_open(0)) {
      window.qbCapture = { done: true, error: "the show could not be brought up: " + show_lines.join(" ") };
      return;
    }
    for (let pass = 0; pass < p.clocks.length && !ended; pass++) {
      if (p.resize && p.resize.pass === pass) {
        module.qbOutputW = p.resize.w;
        module.qbOutputH = p.resize.h;
      }
      timings.push(module._qb_capture_pass(pass, p.clocks[pass]));
      issue_timings.push(module._qb_capture_issue_ms());
      if (pass === 0) first_frame_ms = performance.now();
      if (p.emit.has(pass)) frames.push({ pass, clock: module._qb_clock_ms() >>> 0, png: output_png(module, canvas) });
    }
  } catch (e) {
    // The show's exit cue ends the instance; the frames so far stand.
    if (!(e && e.name === "ExitStatus") && !ended) {
      window.qbCapture = { done: true, error: String(e && e.message || e) };
      return;
    }
  }
  const result = { done: true, frames, messages: show_lines.slice() };
  if (p.timings) {
    result.timings_ms = timings;
    result.issue_timings_ms = issue_timings;
    result.wall_ms = performance.now() - started;
    result.draws = module._qb_draw_count();
    result.first_frame_ms = first_frame_ms;
  }
  window.qbCapture = result;
}

// Before the click: what cannot work is said, and Start stays off.
function prepare_start_page() {
  read_audio_delay();
  if (location.protocol === "file:") {
    tell("This page was opened as a file, and browsers do not let such a page load the show's " +
         "program and music. Serve the folder with any web server and open its address: " +
         "tools/serve-web.sh in the source tree, or python3 -m http.server in this folder, " +
         "then http://localhost:8000/.");
    go.textContent = "Cannot start";
    loading.hidden = true;
    window.qbReady = true;
    return;
  }
  if (typeof createShow !== "function") {
    tell("The show's program quillonbrasket.js could not be loaded. The show cannot run.");
    go.textContent = "Cannot start";
    loading.hidden = true;
    window.qbReady = true;
    return;
  }
  const webgl2 = has_webgl2();
  if (!webgl2)
    tell("This browser does not give the page WebGL 2, which the show draws with. Try a current " +
         "Firefox, Chrome, Edge or Safari, or turn on hardware acceleration in its settings.");
  load_page_files().then(() => {
    loading.hidden = true;
    if (query.has("capture")) {
      run_capture(query);
      return;
    }
    if (!wasm_module || !webgl2) {
      go.textContent = "Cannot start";
      window.qbReady = true;
      return;
    }
    go.textContent = "Start";
    go.disabled = false;
    go.addEventListener("click", start_show);
    go.focus();
    window.qbReady = true;
  });
}

prepare_start_page();
