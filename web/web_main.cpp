// The show in a browser page: start-up on a WebGL 2 canvas, one pass per animation frame
// with the clock from what Web Audio has played, the music decoded here and handed to the
// page, the capture passes of the page's test hook, and the end of the show.
#include "web/web.h"

#include "host/show.h"
#include "sound/sound.h"
#include "timeline/timeline.h"

#include <GLES3/gl3.h>
#include <emscripten.h>
#include <emscripten/html5.h>

#include <string>
#include <vector>

// Music handed to Web Audio per step, and how far ahead of what is heard it is kept.
static const int64_t music_chunk_frames = 44100;  // stereo frames, 1 s
static const double music_lead_s = 3.0;

static SoundStream* music_stream;
static Mp3Decoder* playback_decoder;  // feeds Web Audio; the sound layer has its own
static std::vector<float> music_chunk(2 * music_chunk_frames);
static int64_t music_frames_queued;  // stereo frames handed to the page
static bool music_done;
static int live_passes;      // passes of the live show so far
static double live_pass_ms;  // time spent in them, from the schedule to the present

// The output's size in device pixels, as the page keeps it: the stage the canvas is placed
// in, or the capture's frame.
static void output_size(int* w, int* h)
{
    *w = EM_ASM_INT({ return Module.qbOutputW; });
    *h = EM_ASM_INT({ return Module.qbOutputH; });
}

// Decodes the next second of music and hands it to the page, while less than the lead is
// queued ahead of what is heard.
static void feed_music(double heard_s)
{
    while (playback_decoder && !music_done && double(music_frames_queued) / sound_rate_hz < heard_s + music_lead_s) {
        int64_t got = mp3_read(playback_decoder, music_chunk.data(), music_chunk_frames);
        if (got <= 0) {
            music_done = true;
            break;
        }
        EM_ASM({ Module.qbQueueMusic($0, $1); }, music_chunk.data(), int(got));
        music_frames_queued += got;
    }
}

// Samples the clock the way the show's frame end does: the heard position goes to the
// sound layer, which refreshes the spectrum, and what it reports becomes the show clock.
static void sample_clock(double heard_ms)
{
    sound_set_offline_position_ms(heard_ms <= 0 ? 0 : heard_ms >= 4294967295.0 ? 4294967295u : uint32_t(heard_ms));
    set_show_clock(sound_stream_time_ms(music_stream));
}

// One pass of the live show: draw, sample the clock, present, keep the music fed. The
// clock follows the page's picture position (the heard one, later by the sync offset);
// the music is kept ahead of what the output has played.
static void show_pass()
{
    double begin_ms = emscripten_get_now();
    run_schedule();
    sample_clock(EM_ASM_DOUBLE({ return Module.qbPictureMs(); }));
    double heard_ms = EM_ASM_DOUBLE({ return Module.qbHeardMs(); });
    web_frame_present();
    // The target follows the page's stage for the next pass.
    int w = 0, h = 0;
    output_size(&w, &h);
    web_frame_make_for_output(w, h);
    feed_music(heard_ms / 1000);
    live_passes++;
    live_pass_ms += emscripten_get_now() - begin_ms;
}

// The end of the show (the exit cue) or of the page's run of it: the frame loop stops and
// the page goes back to its start screen.
void restore_and_exit()
{
    gl_layer_flush();
    emscripten_cancel_main_loop();
    EM_ASM({ Module.qbEnded(); });
    emscripten_force_exit(0);
}

extern "C" {

// The picture: a WebGL 2 context on the canvas #qb-canvas that keeps its drawing between
// passes, the layer under the scenes and the frame target for the output's size.
static bool open_canvas_picture()
{
    EmscriptenWebGLContextAttributes attributes;
    emscripten_webgl_init_context_attributes(&attributes);
    attributes.majorVersion = 2;
    attributes.alpha = false;
    attributes.depth = false;
    attributes.antialias = false;
    attributes.premultipliedAlpha = false;
    attributes.preserveDrawingBuffer = true;
    EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context = emscripten_webgl_create_context("#qb-canvas", &attributes);
    if (context <= 0 || emscripten_webgl_make_context_current(context) != EMSCRIPTEN_RESULT_SUCCESS) {
        log_line("web: no WebGL 2 context on this page; the show cannot be drawn");
        return false;
    }
    gl_layer_open();
    int w = 0, h = 0;
    output_size(&w, &h);
    if (!web_frame_make_for_output(w, h)) {
        log_line("web: no frame target for a page of %dx%d pixels", w, h);
        return false;
    }
    return true;
}

// Brings the show up on the canvas in the show's order, with the sound layer on the clock
// the page feeds it. With music set, a second decoder is opened to feed the page's audio.
// 0 when there is no picture (said on the log).
EMSCRIPTEN_KEEPALIVE int qb_open(int music)
{
    sound_use_offline_clock();
    if (!start_show(open_canvas_picture, &music_stream))
        return 0;
    if (music && music_stream) {
        std::string path = std::string(show_data_dir) + "/" + music_file_name;
        playback_decoder = mp3_open(path.c_str());
        feed_music(0);
    }
    return 1;
}

// Whether a music decoder feeds the page.
EMSCRIPTEN_KEEPALIVE int qb_has_music()
{
    return playback_decoder != nullptr;
}

// Starts the live show: one pass per animation frame.
EMSCRIPTEN_KEEPALIVE void qb_run_show()
{
    emscripten_set_main_loop(show_pass, 0, 0);
}

// Stops the live show where it is (Esc, leaving fullscreen).
EMSCRIPTEN_KEEPALIVE void qb_stop_show()
{
    emscripten_cancel_main_loop();
}

static double capture_issue_ms;  // of the last capture pass

// One capture pass at clock_ms, like the capture tool's: the show's first pass sees clock 0
// without a position query, every later one samples the sound layer. Then the frame is
// drawn and finished in the canvas. Returns the drawing time in ms, from the schedule to
// the finished frame.
EMSCRIPTEN_KEEPALIVE double qb_capture_pass(int pass, double clock_ms)
{
    // The target follows the output, as in the live show.
    int w = 0, h = 0;
    output_size(&w, &h);
    web_frame_make_for_output(w, h);
    if (pass == 0 && clock_ms == 0)
        set_show_clock(0);
    else
        sample_clock(clock_ms);
    double begin_ms = emscripten_get_now();
    run_schedule();
    gl_layer_flush();
    capture_issue_ms = emscripten_get_now() - begin_ms;
    // Reading one pixel waits for the drawing, which a finish does not promise in WebGL.
    uint8_t pixel[4];
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    return emscripten_get_now() - begin_ms;
}

// Of the last capture pass's drawing time, the part spent issuing it (the schedule, the
// layer's transforms and the WebGL calls) before waiting for WebGL to draw it, in ms.
EMSCRIPTEN_KEEPALIVE double qb_capture_issue_ms()
{
    return capture_issue_ms;
}

// Reads the canvas (w x h, its whole size), RGBA rows bottom first, into rgba (4 * w * h
// bytes).
EMSCRIPTEN_KEEPALIVE void qb_read_canvas(uint8_t* rgba, int w, int h)
{
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
}

// The show clock as the last pass saw it.
EMSCRIPTEN_KEEPALIVE unsigned qb_clock_ms()
{
    return clock_ms;
}

// Passes of the live show so far.
EMSCRIPTEN_KEEPALIVE int qb_live_passes()
{
    return live_passes;
}

// Time spent in the passes of the live show so far, in ms (what the page's thread spends;
// the drawing itself may finish later).
EMSCRIPTEN_KEEPALIVE double qb_live_pass_ms()
{
    return live_pass_ms;
}

// Draw calls sent so far.
EMSCRIPTEN_KEEPALIVE int qb_draw_count()
{
    return gl_layer_draw_count();
}

}  // extern "C"

// Nothing happens until the page calls in.
int main()
{
    return 0;
}
