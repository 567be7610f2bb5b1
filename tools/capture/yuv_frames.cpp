// YUV 4:2:0 frames drawn by GL from the frame target, in two passes: one draws the Y plane
// into an RGBA texture whose texel holds four luma bytes of a row, the other draws U and V
// at once into two RGBA textures whose texels hold four chroma bytes each. The software
// renderer's cost goes by pixels drawn and texels fetched: four bytes a pixel cut the
// pixels drawn to a quarter and an eighth, and drawing U and V together fetches the frame
// target's pixels once for both. Read back row by row, the textures give ffmpeg's yuv420p
// bytes, 1.5 per pixel instead of the 3 or 4 of RGB, and ffmpeg has nothing left to
// convert. The rows are padded to a multiple of 8 pixels; the padding stays in GL's
// buffers. The read-back goes into pixel buffers, one per frame in flight, so that the
// next pass is drawn while the last is read.
#include "tools/capture/yuv_frames.h"
#include "host/gl_functions.h"

#include "support/support.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <algorithm>
#include <cstring>
#include <string>

// GL 2.0 and later functions, fetched from the context: the GL 1.1 library exports none.
static struct {
    PFNGLCREATESHADERPROC create_shader;
    PFNGLSHADERSOURCEPROC shader_source;
    PFNGLCOMPILESHADERPROC compile_shader;
    PFNGLGETSHADERIVPROC get_shader_iv;
    PFNGLGETSHADERINFOLOGPROC get_shader_info_log;
    PFNGLCREATEPROGRAMPROC create_program;
    PFNGLATTACHSHADERPROC attach_shader;
    PFNGLLINKPROGRAMPROC link_program;
    PFNGLGETPROGRAMIVPROC get_program_iv;
    PFNGLGETPROGRAMINFOLOGPROC get_program_info_log;
    PFNGLUSEPROGRAMPROC use_program;
    PFNGLGETUNIFORMLOCATIONPROC get_uniform_location;
    PFNGLUNIFORM1IPROC uniform_1i;
    PFNGLUNIFORM2IPROC uniform_2i;
    PFNGLUNIFORM4IPROC uniform_4i;
    PFNGLDRAWBUFFERSPROC draw_buffers;
    PFNGLGENFRAMEBUFFERSPROC gen_framebuffers;
    PFNGLDELETEFRAMEBUFFERSPROC delete_framebuffers;
    PFNGLBINDFRAMEBUFFERPROC bind_framebuffer;
    PFNGLFRAMEBUFFERTEXTURE2DPROC framebuffer_texture_2d;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC check_framebuffer_status;
    PFNGLGENBUFFERSPROC gen_buffers;
    PFNGLDELETEBUFFERSPROC delete_buffers;
    PFNGLBINDBUFFERPROC bind_buffer;
    PFNGLBUFFERDATAPROC buffer_data;
    PFNGLMAPBUFFERRANGEPROC map_buffer_range;
    PFNGLUNMAPBUFFERPROC unmap_buffer;
    PFNGLFENCESYNCPROC fence_sync;
    PFNGLCLIENTWAITSYNCPROC client_wait_sync;
    PFNGLDELETESYNCPROC delete_sync;
} gl;

// Fetches one function; false when the context has none of that name.
template <typename Function>
static bool fetch(Function* function, const char* name)
{
    *function = reinterpret_cast<Function>(gl_function_address(name));
    return *function != nullptr;
}

static bool fetch_functions()
{
    return fetch(&gl.create_shader, "glCreateShader") && fetch(&gl.shader_source, "glShaderSource")
           && fetch(&gl.compile_shader, "glCompileShader") && fetch(&gl.get_shader_iv, "glGetShaderiv")
           && fetch(&gl.get_shader_info_log, "glGetShaderInfoLog") && fetch(&gl.create_program, "glCreateProgram")
           && fetch(&gl.attach_shader, "glAttachShader") && fetch(&gl.link_program, "glLinkProgram")
           && fetch(&gl.get_program_iv, "glGetProgramiv") && fetch(&gl.get_program_info_log, "glGetProgramInfoLog")
           && fetch(&gl.use_program, "glUseProgram") && fetch(&gl.get_uniform_location, "glGetUniformLocation")
           && fetch(&gl.uniform_1i, "glUniform1i") && fetch(&gl.uniform_2i, "glUniform2i")
           && fetch(&gl.uniform_4i, "glUniform4i") && fetch(&gl.draw_buffers, "glDrawBuffers") && fetch(&gl.gen_framebuffers, "glGenFramebuffers")
           && fetch(&gl.delete_framebuffers, "glDeleteFramebuffers")
           && fetch(&gl.bind_framebuffer, "glBindFramebuffer")
           && fetch(&gl.framebuffer_texture_2d, "glFramebufferTexture2D")
           && fetch(&gl.check_framebuffer_status, "glCheckFramebufferStatus") && fetch(&gl.gen_buffers, "glGenBuffers")
           && fetch(&gl.delete_buffers, "glDeleteBuffers")
           && fetch(&gl.bind_buffer, "glBindBuffer") && fetch(&gl.buffer_data, "glBufferData")
           && fetch(&gl.map_buffer_range, "glMapBufferRange") && fetch(&gl.unmap_buffer, "glUnmapBuffer")
           && fetch(&gl.fence_sync, "glFenceSync") && fetch(&gl.client_wait_sync, "glClientWaitSync")
           && fetch(&gl.delete_sync, "glDeleteSync");
}

static const char vertex_source[] = R"(#version 130
void main()
{
    gl_Position = gl_Vertex;
}
)";

// What both planes' shaders share, after "#version 130" and "#define N n", n the
// supersampling factor: the frame's pixels as RGB. Integer arithmetic places each texel
// exactly; the colour arithmetic is single precision, far finer than the 8-bit result.
// BT.709: Y = 0.2126 R + 0.7152 G + 0.0722 B, Cb = (B - Y) / 1.8556, Cr = (R - Y) / 1.5748;
// limited range puts Y on 16..235 and Cb, Cr on 16..240 around 128. Shaders run on many
// pixels at once on the software renderer, so no branch depends on the pixel: the bars
// are the picture's edge texel times zero.
static const char common_source[] = R"(
uniform sampler2D picture;  // the frame target, box.zw * N texels
uniform ivec2 frame;        // frame width, height in pixels (even)
uniform ivec4 box;          // the picture in the frame: x, y from the bottom, width, height

const vec3 luma = vec3(0.2126, 0.7152, 0.0722);

// Frame pixel (x, y), y counted from the top row: the picture's pixel, its N x N texels
// averaged and rounded as 8-bit values; black outside the picture.
vec3 pixel(int x, int y)
{
    ivec2 at = ivec2(x - box.x, frame.y - 1 - y - box.y);
    bool inside = all(greaterThanEqual(at, ivec2(0))) && all(lessThan(at, box.zw));
    at = clamp(at, ivec2(0), box.zw - 1) * N;
#if N == 1
    vec3 rgb = texelFetch(picture, at, 0).rgb;
#else
    vec3 sum = vec3(0.0);
    for (int j = 0; j < N; j++)
        for (int i = 0; i < N; i++)
            sum += texelFetch(picture, at + ivec2(i, j), 0).rgb;
    vec3 rgb = vec3((ivec3(floor(sum * 255.0 + 0.5)) + N * N / 2) / (N * N)) / 255.0;
#endif
    return inside ? rgb : vec3(0.0);
}

// Four values in 0..255 as a texel's bytes, each rounded to nearest.
vec4 bytes(vec4 values)
{
    return floor(values + 0.5) / 255.0;
}
)";

// The Y plane: texel (x, row) holds the luma of pixels 4x to 4x + 3 of the frame's row,
// rows counted from the top.
static const char luma_source[] = R"(
float luma_at(int x, int y)
{
    return 16.0 + 219.0 * dot(pixel(x, y), luma);
}

void main()
{
    ivec2 at = ivec2(gl_FragCoord.xy);
    int x = 4 * at.x;
    gl_FragColor = bytes(vec4(luma_at(x, at.y), luma_at(x + 1, at.y), luma_at(x + 2, at.y), luma_at(x + 3, at.y)));
}
)";

// The U and V planes: texel (x, row) of each holds chroma samples 4x to 4x + 3 of a row.
// Chroma sits as H.264's default (and MPEG-2's) has it: on the left luma column of each
// pair, between the pair's two rows; so each sample weighs the columns left of, at and
// right of it 1:2:1 (the first column stands in for the one left of the frame), and its
// two rows alike. The four samples of a texel lie on luma columns 8x to 8x + 6 and take
// columns 8x - 1 to 8x + 7.
static const char chroma_source[] = R"(
void main()
{
    ivec2 at = ivec2(gl_FragCoord.xy);
    int x = 8 * at.x, y = 2 * at.y;
    vec3 columns[9];  // columns x - 1 to x + 7, their two rows summed
    for (int i = 0; i < 9; i++) {
        int column = max(x - 1 + i, 0);
        columns[i] = pixel(column, y) + pixel(column, y + 1);
    }
    vec4 u, v;
    for (int k = 0; k < 4; k++) {
        vec3 rgb = (columns[2 * k] + 2.0 * columns[2 * k + 1] + columns[2 * k + 2]) / 8.0;
        float y_value = dot(rgb, luma);
        u[k] = 128.0 + 224.0 * (rgb.b - y_value) / 1.8556;
        v[k] = 128.0 + 224.0 * (rgb.r - y_value) / 1.5748;
    }
    gl_FragData[0] = bytes(u);
    gl_FragData[1] = bytes(v);
}
)";

// A program of one plane's shader and its uniforms.
struct PlaneProgram {
    GLuint program;
    GLint frame, box, picture;
};

struct InFlight {
    GLuint buffer;  // pixel pack buffer of one frame
    GLsync done;    // set once its read-back is queued
};

static int frame_width, frame_height;  // pixels
static int padded_width;               // frame_width rounded up to a multiple of 8
static PlaneProgram luma_program, chroma_program;
static FrameBox picture_box;
static GLuint luma_texture, chroma_textures[2];    // Y; U and V
static GLuint luma_framebuffer, chroma_framebuffer;
static InFlight in_flight[yuv_frames_in_flight];
static int first_pending;  // index in in_flight of the oldest frame not collected
static int pending;

// Compiles one stage from its pieces; 0 with failure_reason() set when the compiler
// refuses it.
static GLuint compile(GLenum stage, const char* const* pieces, int piece_count)
{
    GLuint shader = gl.create_shader(stage);
    gl.shader_source(shader, piece_count, pieces, nullptr);
    gl.compile_shader(shader);
    GLint ok = 0;
    gl.get_shader_iv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char text[512] = "";
        gl.get_shader_info_log(shader, sizeof text, nullptr, text);
        set_failure_reason("the YUV shader does not compile: %s", text);
        return 0;
    }
    return shader;
}

// Builds the program of one plane for supersampling factor n.
static bool make_program(const char* main_source, int n, PlaneProgram* made)
{
    const char* vertex_pieces[] = {vertex_source};
    std::string header = "#version 130\n#define N " + std::to_string(n) + "\n";
    const char* fragment_pieces[] = {header.c_str(), common_source, main_source};
    GLuint vertex = compile(GL_VERTEX_SHADER, vertex_pieces, 1);
    GLuint fragment = vertex ? compile(GL_FRAGMENT_SHADER, fragment_pieces, 3) : 0;
    if (!fragment)
        return false;
    GLuint program = gl.create_program();
    gl.attach_shader(program, vertex);
    gl.attach_shader(program, fragment);
    gl.link_program(program);
    GLint ok = 0;
    gl.get_program_iv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char text[512] = "";
        gl.get_program_info_log(program, sizeof text, nullptr, text);
        return set_failure_reason("the YUV shader does not link: %s", text);
    }
    *made = PlaneProgram{program, gl.get_uniform_location(program, "frame"), gl.get_uniform_location(program, "box"),
                         gl.get_uniform_location(program, "picture")};
    return true;
}

// Whether this context can draw the planes of frames of frame_w x frame_h; see yuv_frames.h.
bool yuv_frames_fit(int frame_w, int frame_h)
{
    GLint limit = 0, viewport_limit[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport_limit);
    // The Y plane's texture is the tallest: a quarter of the width, the frame's height.
    int planes_w = (frame_w + 7) / 8 * 2, planes_h = frame_h;
    if (planes_w > limit || planes_h > limit)
        return set_failure_reason("its YUV planes of %dx%d texels are beyond this GL's GL_MAX_TEXTURE_SIZE %d",
                                  planes_w, planes_h, limit);
    if (planes_w > viewport_limit[0] || planes_h > viewport_limit[1])
        return set_failure_reason("its YUV planes of %dx%d texels are beyond this GL's GL_MAX_VIEWPORT_DIMS %dx%d",
                                  planes_w, planes_h, viewport_limit[0], viewport_limit[1]);
    return true;
}

// One RGBA texture of w x h texels for the planes, one level, read texel by texel.
static GLuint make_plane_texture(int w, int h)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return texture;
}

// A framebuffer drawing into the textures as colour attachments 0, 1, ...; true when complete.
static bool make_plane_framebuffer(GLuint* framebuffer, const GLuint* textures, int count)
{
    gl.gen_framebuffers(1, framebuffer);
    gl.bind_framebuffer(GL_FRAMEBUFFER, *framebuffer);
    for (int i = 0; i < count; i++)
        gl.framebuffer_texture_2d(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, textures[i], 0);
    const GLenum attachments[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    gl.draw_buffers(count, attachments);
    return gl.check_framebuffer_status(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// Bytes GL reads back for one frame: the planes with their padded rows.
static size_t padded_frame_bytes()
{
    return size_t(padded_width) * frame_height * 3 / 2;
}

// The planes' textures and framebuffers, and the pixel buffers; the bindings are put back.
static bool make_planes()
{
    if (!yuv_frames_fit(frame_width, frame_height))
        return false;
    GLint old_texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &old_texture);
    luma_texture = make_plane_texture(padded_width / 4, frame_height);
    for (GLuint& texture : chroma_textures)
        texture = make_plane_texture(padded_width / 8, frame_height / 2);
    glBindTexture(GL_TEXTURE_2D, GLuint(old_texture));
    bool complete = make_plane_framebuffer(&luma_framebuffer, &luma_texture, 1)
                    && make_plane_framebuffer(&chroma_framebuffer, chroma_textures, 2);
    frame_target_bind();
    if (!complete)
        return set_failure_reason("GL cannot draw into two RGBA textures at once");
    for (InFlight& frame : in_flight) {
        gl.gen_buffers(1, &frame.buffer);
        gl.bind_buffer(GL_PIXEL_PACK_BUFFER, frame.buffer);
        gl.buffer_data(GL_PIXEL_PACK_BUFFER, GLsizeiptr(padded_frame_bytes()), nullptr, GL_STREAM_READ);
    }
    gl.bind_buffer(GL_PIXEL_PACK_BUFFER, 0);
    return glGetError() == GL_NO_ERROR || set_failure_reason("GL cannot hold %d frames of %zu bytes to read back",
                                                             yuv_frames_in_flight, yuv_frame_bytes());
}

// Deletes the planes and the pixel buffers of an earlier size, with any frames in them.
static void delete_planes()
{
    if (!gl.create_shader)
        return;
    for (InFlight& frame : in_flight) {
        if (frame.done)
            gl.delete_sync(frame.done);
        if (frame.buffer)
            gl.delete_buffers(1, &frame.buffer);
        frame = InFlight{};
    }
    first_pending = pending = 0;
    for (GLuint* framebuffer : {&luma_framebuffer, &chroma_framebuffer})
        if (*framebuffer)
            gl.delete_framebuffers(1, framebuffer);
    glDeleteTextures(1, &luma_texture);
    glDeleteTextures(2, chroma_textures);
    luma_framebuffer = chroma_framebuffer = luma_texture = chroma_textures[0] = chroma_textures[1] = 0;
}

// Sets up the conversion; see yuv_frames.h.
bool yuv_frames_open(int frame_w, int frame_h, FrameBox box, int supersample)
{
    delete_planes();
    frame_width = frame_w;
    frame_height = frame_h;
    padded_width = (frame_w + 7) / 8 * 8;
    picture_box = box;
    if (!gl.create_shader && !fetch_functions())
        return set_failure_reason("GL offers no shaders, framebuffers or pixel buffers (GL 3.0 is needed)");
    while (glGetError() != GL_NO_ERROR) {
    }
    return make_program(luma_source, supersample, &luma_program)
           && make_program(chroma_source, supersample, &chroma_program) && make_planes();
}

// Bytes of one frame.
size_t yuv_frame_bytes()
{
    return size_t(frame_width) * frame_height * 3 / 2;
}

// Draws the planes from the frame target and queues their read-back into the next free
// pixel buffer.
void yuv_frames_start()
{
    InFlight& frame = in_flight[(first_pending + pending) % yuv_frames_in_flight];
    pending++;

    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    for (GLenum capability : {GL_SCISSOR_TEST, GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_ALPHA_TEST, GL_CULL_FACE,
                              GL_DITHER, GL_COLOR_LOGIC_OP, GL_POLYGON_STIPPLE})
        glDisable(capability);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glBindTexture(GL_TEXTURE_2D, frame_target_texture());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    gl.bind_buffer(GL_PIXEL_PACK_BUFFER, frame.buffer);
    // Drawn, then read into the pixel buffer at its plane's place: Y, then U and V.
    struct Plane {
        const PlaneProgram* shader;
        GLuint framebuffer;
        int w, h;  // texels
    };
    const Plane planes[] = {{&luma_program, luma_framebuffer, padded_width / 4, frame_height},
                            {&chroma_program, chroma_framebuffer, padded_width / 8, frame_height / 2}};
    size_t offset = 0;
    for (const Plane& plane : planes) {
        gl.bind_framebuffer(GL_FRAMEBUFFER, plane.framebuffer);
        glViewport(0, 0, plane.w, plane.h);
        gl.use_program(plane.shader->program);
        gl.uniform_2i(plane.shader->frame, frame_width, frame_height);
        gl.uniform_4i(plane.shader->box, picture_box.x, picture_box.y, picture_box.w, picture_box.h);
        gl.uniform_1i(plane.shader->picture, 0);
        glBegin(GL_TRIANGLE_STRIP);
        glVertex2f(-1, -1);
        glVertex2f(1, -1);
        glVertex2f(-1, 1);
        glVertex2f(1, 1);
        glEnd();
        for (GLenum attachment : {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1}) {
            if (plane.framebuffer == luma_framebuffer && attachment != GL_COLOR_ATTACHMENT0)
                break;
            glReadBuffer(attachment);
            glReadPixels(0, 0, plane.w, plane.h, GL_RGBA, GL_UNSIGNED_BYTE, reinterpret_cast<void*>(offset));
            offset += size_t(plane.w) * plane.h * 4;
        }
    }
    gl.use_program(0);
    gl.bind_buffer(GL_PIXEL_PACK_BUFFER, 0);
    frame.done = gl.fence_sync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    frame_target_bind();
    glPopClientAttrib();
    glPopAttrib();
    glFlush();
}

// Frames started and not collected.
int yuv_frames_pending()
{
    return pending;
}

// Copies the oldest frame out of its pixel buffer.
bool yuv_frames_collect(uint8_t* yuv)
{
    InFlight& frame = in_flight[first_pending];
    gl.client_wait_sync(frame.done, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
    gl.delete_sync(frame.done);
    frame.done = nullptr;
    gl.bind_buffer(GL_PIXEL_PACK_BUFFER, frame.buffer);
    const uint8_t* bytes = static_cast<const uint8_t*>(
        gl.map_buffer_range(GL_PIXEL_PACK_BUFFER, 0, GLsizeiptr(padded_frame_bytes()), GL_MAP_READ_BIT));
    if (bytes) {
        // The Y rows, then the U and V rows, each without its padding.
        const size_t padded_rows[3] = {size_t(frame_height), size_t(frame_height / 2), size_t(frame_height / 2)};
        const size_t row_bytes[3] = {size_t(frame_width), size_t(frame_width / 2), size_t(frame_width / 2)};
        for (int plane = 0; plane < 3; plane++) {
            const size_t padded_row = plane == 0 ? size_t(padded_width) : size_t(padded_width / 2);
            for (size_t row = 0; row < padded_rows[plane]; row++, bytes += padded_row, yuv += row_bytes[plane])
                memcpy(yuv, bytes, row_bytes[plane]);
        }
        gl.unmap_buffer(GL_PIXEL_PACK_BUFFER);
    }
    gl.bind_buffer(GL_PIXEL_PACK_BUFFER, 0);
    first_pending = (first_pending + 1) % yuv_frames_in_flight;
    pending--;
    return bytes != nullptr || set_failure_reason("GL cannot map a frame's pixel buffer for reading");
}
