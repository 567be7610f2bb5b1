// The music's position coming out of the speakers, from what a browser's Web Audio tells:
// the output's timestamps where they are there and sane, otherwise the context's own time
// less the output's latency. Pure over one reading, so each browser's way is a case of a
// table (tests/web/clock_test.js); the page reads the AudioContext into it.
"use strict";

// How far the heard position is carried past the output's last timestamp: its stamps
// come every few ms while it plays, so a longer gap means the output has stalled, and the
// clock waits for it rather than run ahead of what is heard.
const max_carry_ms = 100;
// The output's timestamps are trusted while they stay this close to the context's time:
// the output plays what the context rendered some latency ago, and no device reported
// more than a few hundred ms (Bluetooth). A stamp further off, or one that goes back, is
// not what is heard (some browsers report stale or wrongly based stamps), and the run then
// follows the context's time instead.
const max_stamp_gap_ms = 500;
// The output's buffering where the browser reports none (outputLatency 0 or missing): a
// system mixer's usual period and buffer, rather than none at all.
const assumed_output_latency_ms = 40;

// A fresh clock for one run whose music's first frame is at music_start_s of context time.
function new_heard_clock(music_start_s) {
  return { music_start_s, heard_ms: 0, last_stamp_s: -Infinity, stamps_trusted: true };
}

// The output's latency in ms: what the browser reports, or the assumed one over the
// context's own where it reports none.
function output_latency_ms(reading) {
  if (reading.output_latency_s > 0) return reading.output_latency_s * 1000;
  return (reading.base_latency_s > 0 ? reading.base_latency_s * 1000 : 0) + assumed_output_latency_ms;
}

// The music's position at the output in ms, never going backwards, from one reading:
//   now_ms            performance.now()
//   running           whether the context runs (a suspended one holds)
//   current_time_s    the context's currentTime
//   stamp             getOutputTimestamp()'s { contextTime, performanceTime }, or null
//   output_latency_s, base_latency_s   as the context reports them, or undefined
function heard_ms(clock, reading) {
  const stamp = reading.stamp;
  if (clock.stamps_trusted) {
    const usable = stamp && Number.isFinite(stamp.contextTime) && Number.isFinite(stamp.performanceTime) &&
      stamp.contextTime >= clock.last_stamp_s;
    let carry_ms = 0;
    if (usable && reading.running)
      carry_ms = Math.min(Math.max(reading.now_ms - stamp.performanceTime, 0), max_carry_ms);
    const stamp_ms = usable ? stamp.contextTime * 1000 + carry_ms : NaN;
    if (!usable || Math.abs(reading.current_time_s * 1000 - stamp_ms) > max_stamp_gap_ms) {
      clock.stamps_trusted = false;
    } else {
      clock.last_stamp_s = stamp.contextTime;
      clock.heard_ms = Math.max(clock.heard_ms, stamp_ms - clock.music_start_s * 1000);
      return clock.heard_ms;
    }
  }
  const ms = (reading.current_time_s - clock.music_start_s) * 1000 - output_latency_ms(reading);
  clock.heard_ms = Math.max(clock.heard_ms, ms);
  return clock.heard_ms;
}

if (typeof module !== "undefined") module.exports = { new_heard_clock, heard_ms, max_carry_ms, max_stamp_gap_ms, assumed_output_latency_ms };
