// The heard position of web/clock.js over the ways browsers report their output: a run
// of readings per case, as a page would take them every 10 ms, with what the ears hear at
// each known, and the clock checked against it.
//   node clock_test.js
"use strict";

const path = require("path");
const { new_heard_clock, heard_ms, max_carry_ms, assumed_output_latency_ms } =
  require(path.join(__dirname, "../../web/clock.js"));

// An output that plays the context's time latency_s later, read at now_ms. The context
// time advances in render quanta (128 frames at 48 kHz); the output's timestamp is taken
// once per quantum. stamp(t) gives the browser's (possibly wrong) timestamp for the true
// one, null for none.
function reading_at(now_ms, c) {
  const quantum_s = 128 / 48000;
  const true_s = now_ms / 1000;  // the context started at performance time 0
  const current_time_s = Math.floor(true_s / quantum_s) * quantum_s;
  const output_s = Math.max(current_time_s - c.latency_s, 0);
  const true_stamp = { contextTime: output_s, performanceTime: current_time_s * 1000 };
  return {
    now_ms,
    running: true,
    current_time_s,
    stamp: c.stamp ? c.stamp(true_stamp, now_ms) : null,
    output_latency_s: c.output_latency_s,
    base_latency_s: c.base_latency_s,
    heard_true_ms: (true_s - c.latency_s) * 1000,
  };
}

const cases = [
  // A browser whose timestamps are right, with a Bluetooth latency.
  { what: "sane timestamps", latency_s: 0.25, output_latency_s: 0.25, base_latency_s: 0.01,
    stamp: (t) => t, within_ms: 4 },
  // No getOutputTimestamp: the context's time less the latency it reports.
  { what: "no timestamps, outputLatency reported", latency_s: 0.06, output_latency_s: 0.06,
    base_latency_s: 0.005, stamp: null, within_ms: 4 },
  // No timestamps and an outputLatency of 0 (WebKit outside Apple's systems): the base
  // latency and the assumed output buffer.
  { what: "no timestamps, outputLatency 0", latency_s: 0.005 + assumed_output_latency_ms / 1000, output_latency_s: 0,
    base_latency_s: 0.005, stamp: null, within_ms: 4 },
  { what: "no timestamps, no latencies", latency_s: assumed_output_latency_ms / 1000, output_latency_s: undefined,
    base_latency_s: undefined, stamp: null, within_ms: 4 },
  // Timestamps that never move from 0: the clock leaves them once they are far off.
  { what: "timestamps stuck at 0", latency_s: 0.06, output_latency_s: 0.06, base_latency_s: 0,
    stamp: () => ({ contextTime: 0, performanceTime: 0 }), within_ms: 4 },
  // Timestamps based wrongly, a second ahead of the context (as a browser with a wrong
  // time base reports them): followed, they would run the picture ahead of the sound.
  { what: "timestamps a second ahead", latency_s: 0.06, output_latency_s: 0.06, base_latency_s: 0,
    stamp: (t) => ({ contextTime: t.contextTime + 1, performanceTime: t.performanceTime }), within_ms: 4 },
  // Timestamps that jump back now and then.
  { what: "timestamps that go back", latency_s: 0.06, output_latency_s: 0.06, base_latency_s: 0,
    stamp: (t, now_ms) => ({ contextTime: now_ms % 700 < 10 ? t.contextTime - 0.3 : t.contextTime,
                              performanceTime: t.performanceTime }), within_ms: 4 },
  // NaN in the stamp (a context that has not rendered yet in some browsers).
  { what: "timestamps of NaN", latency_s: 0.06, output_latency_s: 0.06, base_latency_s: 0,
    stamp: () => ({ contextTime: NaN, performanceTime: NaN }), within_ms: 4 },
];

let failures = 0;
function check(ok, what) {
  console.log((ok ? "ok      " : "FAILED  ") + what);
  if (!ok) failures++;
}

const music_start_s = 0.1;
for (const c of cases) {
  const clock = new_heard_clock(music_start_s);
  let worst_ms = 0, previous = -Infinity, backwards = 0;
  for (let now_ms = 0; now_ms <= 5000; now_ms += 10) {
    const r = reading_at(now_ms, c);
    const ms = heard_ms(clock, r);
    if (ms < previous) backwards++;
    previous = ms;
    // From a second in, once any wrong stamps have shown themselves, the clock is
    // what is heard (held at 0 before the music starts).
    if (now_ms >= 1000) worst_ms = Math.max(worst_ms, Math.abs(ms - (r.heard_true_ms - music_start_s * 1000)));
  }
  check(worst_ms <= c.within_ms && backwards === 0,
        `${c.what}: at most ${worst_ms.toFixed(1)} ms from what is heard, ${backwards} steps back`);
}

// A suspended context holds, and its stale stamp is not carried on; once it runs again
// the stamps carry the clock at most max_carry_ms past the last one.
{
  const clock = new_heard_clock(0);
  const stamp = { contextTime: 2, performanceTime: 2000 };
  const base = { current_time_s: 2.05, output_latency_s: 0.05, base_latency_s: 0, stamp };
  const held = [3000, 6000].map((now_ms) => heard_ms(clock, { ...base, now_ms, running: false }));
  const carried = heard_ms(clock, { ...base, now_ms: 9000, running: true });
  check(held[0] === 2000 && held[1] === 2000 && carried === 2000 + max_carry_ms,
        `suspended: holds at ${held.join(" and ")} ms; running on a stale stamp: ${carried} ms`);
}

console.log(failures === 0 ? "all clock cases passed" : failures + " clock case(s) failed");
process.exit(failures === 0 ? 0 : 1);
