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

// Whether this browser gives the page a WebGL 2 context. The trial context goes with its
// one-pixel canvas when that is collected: losing it on purpose would put a warning on
// some browsers' consoles.
function has_webgl2() {
  try {
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 1;
    return canvas.getContext("webgl2") !== null;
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
// The settings given to Emscripten become the instance; made, when given, has them while
// the instance is being made.
async function instantiate(canvas, w, h, made_settings) {
  const settings = {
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
  };
  if (made_settings) made_settings(settings);
  const module = await createShow(settings);
  made.push({ module: new WeakRef(module), canvas: new WeakRef(canvas) });
  return module;
}

// Gives back the drawing buffers of the canvas's WebGL context at once; the context itself
// goes with the canvas when that is collected. Losing it on purpose would put a warning on
// some browsers' consoles at every stop.
function release_canvas(canvas) {
  canvas.width = canvas.height = 1;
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

// Where the page is: "idle" on the start screen, "starting" from the click to the show's
// first pass (the audio resumed, fullscreen asked for, the instance made: each may take
// seconds on a slow device, and the visitor may stop it meanwhile), "running". Every
// start has a number; a start that finds it changed after one of its waits was stopped
// meanwhile and goes no further.
let run_state = "idle";
let start_number = 0;
let audio = null;         // the AudioContext of the run, null when there is none
let music_start_s = 0;    // context time of the music's first frame
let music_next_s = 0;     // context time where the next chunk starts
let sources = [];
let heard_clock = null;   // the heard position of a run with music (clock.js)
let silent_start_ms = 0;  // performance.now() at the start of a silent run
let fullscreen_run = false;
let starting_module = null;  // the settings of the instance being made, which become it

// The Fullscreen API, or Safari's prefixed one (the iPad's); null where a page cannot
// take the whole screen (the iPhone).
function fullscreen_api() {
  if (stage.requestFullscreen && document.exitFullscreen)
    return { request: () => stage.requestFullscreen(), exit: () => document.exitFullscreen(),
             element: () => document.fullscreenElement };
  if (stage.webkitRequestFullscreen && document.webkitExitFullscreen)
    return { request: () => Promise.resolve(stage.webkitRequestFullscreen()),
             exit: () => Promise.resolve(document.webkitExitFullscreen()),
             element: () => document.webkitFullscreenElement };
  return null;
}
const fullscreen = fullscreen_api();

// The music's position coming out of the speakers now, in ms.
function heard_position_ms() {
  if (!heard_clock) return performance.now() - silent_start_ms;
  return heard_ms(heard_clock, {
    now_ms: performance.now(),
    running: audio.state === "running",
    current_time_s: audio.currentTime,
    stamp: audio.getOutputTimestamp ? audio.getOutputTimestamp() : null,
    output_latency_s: audio.outputLatency,
    base_latency_s: audio.baseLatency,
  });
}

// The position the picture follows, in ms: what the ears hear, the sync offset later than
// what the output reports.
function picture_position_ms() {
  return heard_position_ms() - (heard_clock ? audio_delay_ms : 0);
}

// The show's music comes as 44.1 kHz stereo; the context runs at the device's rate (often
// 48 kHz) and each buffer source resamples it there.
const music_rate_hz = 44100;
function queue_music(module, pointer, frames) {
  const samples = new Float32Array(module.HEAPF32.buffer, pointer, 2 * frames);
  const buffer = audio.createBuffer(2, frames, music_rate_hz);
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
  music_next_s += frames / music_rate_hz;
}

// For the tests: the state of the live run.
window.qbState = () => ({
  state: run_state,
  audio: audio ? audio.state : null,
  sample_rate_hz: audio ? audio.sampleRate : 0,
  clock_ms: run_state === "running" ? show._qb_clock_ms() >>> 0 : 0,
  heard_ms: audio && heard_clock ? (audio.currentTime - music_start_s) * 1000 : null,
  passes: run_state === "running" ? show._qb_live_passes() : 0,
  pass_ms: run_state === "running" ? show._qb_live_pass_ms() : 0,
  music_queued_s: audio ? music_next_s - music_start_s : 0,
  running: run_state === "running",
  output: show ? [show.qbOutputW, show.qbOutputH] : null,
});

// The output is the stage's size in device pixels. The instance follows it from the
// moment it is being made, so that a change while it is (a fullscreen layout that comes
// after the promise) is not lost; the frame target follows at its next pass.
function output_size() {
  const scale = window.devicePixelRatio || 1;
  return [Math.round(stage.clientWidth * scale), Math.round(stage.clientHeight * scale)];
}
function follow_stage() {
  const instance = show || starting_module;
  if (instance) [instance.qbOutputW, instance.qbOutputH] = output_size();
}

// Ends the run, or the start on its way: the instance, its canvas, its music and its
// fullscreen go; the start screen comes back with Start focused.
function end_show() {
  if (run_state === "idle") return;
  const ending = show;
  run_state = "idle";
  start_number++;
  show = null;
  starting_module = null;
  heard_clock = null;
  if (ending) {
    try { ending._qb_stop_show(); } catch (e) {}
  }
  for (const source of sources) source.stop();
  sources = [];
  if (audio) audio.close();
  audio = null;
  for (const canvas of stage.querySelectorAll("canvas")) release_canvas(canvas);
  stage.style.display = "none";
  stage.classList.remove("fill");
  stage.replaceChildren();
  start_screen.style.display = "";
  go.disabled = false;
  leave_fullscreen();
}

// Out of fullscreen, if the page is in it, then Start takes the focus (leaving
// fullscreen moves the focus).
function leave_fullscreen() {
  const focus_start = () => go.focus();
  if (fullscreen && fullscreen.element()) fullscreen.exit().then(focus_start, focus_start);
  else focus_start();
}

// How long a start waits for the audio output before the show runs silent: Firefox on
// a busy PulseAudio took 2 s.
const resume_wait_ms = 8000;

async function start_show() {
  if (run_state !== "idle") return;
  run_state = "starting";
  const number = ++start_number;
  const stopped = () => number !== start_number;
  messages.textContent = "";
  show_lines = [];
  go.disabled = true;
  // The audio starts inside the click: browsers allow sound only after a gesture. On
  // Apple's devices it is playback, which the ring/silent switch does not mute. Resuming
  // it may take seconds (Firefox on PulseAudio: up to 2 s), so fullscreen and the
  // instance are brought up meanwhile.
  let resumed = Promise.resolve("");
  try {
    if (navigator.audioSession) navigator.audioSession.type = "playback";
    audio = new AudioContext({ latencyHint: "interactive" });
    resumed = audio.resume().then(() => "", (e) => String(e.message || e));
  } catch (e) {
    resumed = Promise.resolve(String(e.message || e));
  }
  stage.style.display = "block";
  start_screen.style.display = "none";
  const where = document.querySelector("input[name=where]:checked").value;
  fullscreen_run = where === "fullscreen" && fullscreen !== null;
  if (where === "fill") {
    stage.classList.add("fill");
    window.scrollTo(0, 0);
  }
  if (fullscreen_run) {
    try { await fullscreen.request(); } catch (e) { fullscreen_run = false; }
    // Stopped while the browser went fullscreen: out again, unless another start has
    // begun since.
    if (stopped()) {
      if (run_state === "idle") leave_fullscreen();
      return;
    }
  }
  const canvas = fresh_canvas();
  const [w, h] = output_size();
  const instance = instantiate(canvas, w, h, (settings) => { starting_module = settings; });
  // An output that never starts (no sound server) would hold the start for ever.
  const waited = new Promise((resolve) => setTimeout(resolve, resume_wait_ms, "the audio output did not start"));
  let audio_problem = await Promise.race([resumed, waited]);
  if (!stopped() && !audio_problem && audio.state !== "running") audio_problem = "the browser keeps the audio suspended";
  const module = stopped() ? null : await instance;
  if (stopped()) {
    instance.then(() => release_canvas(canvas));
    return;
  }
  starting_module = null;
  show = module;
  follow_stage();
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
  run_state = "running";
  go.disabled = false;
  if (!module._qb_open(audio ? 1 : 0)) {
    end_show();
    return;
  }
  heard_clock = audio && module._qb_has_music() ? new_heard_clock(music_start_s) : null;
  silent_start_ms = performance.now();
  module._qb_run_show();
}

new ResizeObserver(follow_stage).observe(stage);
window.addEventListener("resize", follow_stage);
document.addEventListener("keydown", (event) => {
  if (event.key === "Escape") end_show();
});
// Leaving fullscreen (the browser's own Esc, or its controls) ends the run or its start.
for (const type of ["fullscreenchange", "webkitfullscreenchange"])
  document.addEventListener(type, () => {
    if (fullscreen_run && run_state !== "idle" && !fullscreen.element()) end_show();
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

// Where a page cannot take the whole screen (the iPhone), the show can fill the browser's
// window instead, and the start page says why; from the Home Screen (the manifest) it has
// no browser bars around it.
function offer_fill() {
  const choice = document.querySelector("input[name=where][value=fullscreen]");
  choice.value = "fill";
  choice.nextSibling.textContent = " Fill the screen";
  const note = document.getElementById("where-note");
  note.textContent = "This browser does not let a page take the whole screen, so the show fills the " +
    "browser's window. Added to the Home Screen, it opens without the browser's bars.";
  note.hidden = false;
}

// Before the click: what cannot work is said, and Start stays off.
function prepare_start_page() {
  read_audio_delay();
  if (!fullscreen) offer_fill();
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
