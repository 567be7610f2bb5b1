// The fixed-function GL the scenes call, on WebGL 2: matrix stacks, the current colour
// and texture coordinate, eye-linear texture coordinates, GL_CLAMP's border look, points
// with their size, line strips, the attribute stack. Vertices are transformed here, on
// the CPU, in single precision in the order the desktop driver uses, and collected into
// one vertex array that goes out in a single draw whenever the drawing state changes.
#include "web/web.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// ---- the WebGL calls underneath ------------------------------------------------------

// The WebGL calls underneath, by the names Emscripten gives them beside the plain ones
// (which this file defines for the scenes).
extern "C" {
void emscripten_glEnable(GLenum cap);
void emscripten_glDisable(GLenum cap);
void emscripten_glClear(GLbitfield mask);
void emscripten_glClearColor(GLfloat r, GLfloat g, GLfloat b, GLfloat a);
void emscripten_glScissor(GLint x, GLint y, GLsizei w, GLsizei h);
void emscripten_glFlush();
void emscripten_glFinish();
void emscripten_glGetIntegerv(GLenum pname, GLint* data);
void emscripten_glGenTextures(GLsizei n, GLuint* textures);
void emscripten_glBindTexture(GLenum target, GLuint texture);
void emscripten_glTexParameteri(GLenum target, GLenum pname, GLint param);
void emscripten_glTexImage2D(GLenum target, GLint level, GLint internal_format, GLsizei w, GLsizei h, GLint border,
                             GLenum format, GLenum type, const void* pixels);
void emscripten_glViewport(GLint x, GLint y, GLsizei w, GLsizei h);
void emscripten_glLineWidth(GLfloat width);
void emscripten_glPixelStorei(GLenum pname, GLint param);
}

// ---- the layer's records and state ---------------------------------------------------

// One vertex as the GPU gets it: clip-space position, colour, texture coordinate.
struct LayerVertex {
    float clip[4];
    float colour[4];
    float st[2];
};

enum DrawKind { draw_none, draw_triangles, draw_lines, draw_points };

// What a texture name holds, as far as drawing needs to know.
struct LayerTexture {
    bool has_image;
    bool border_clamp;  // GL_CLAMP on both axes: edge texels blend with the black border
    bool linear;        // GL_LINEAR magnification and minification
    bool bordered;      // uploaded with a one-texel border round the picture
    int width;          // texels of the picture, border aside
    int height;
};

struct Matrix4 {
    float m[16];  // column major, as GL keeps it
};

// Saved by glPushAttrib.
struct AttribRecord {
    GLbitfield mask;
    float colour[4];
    float st[4];
    bool texture_2d, gen_s, gen_t, scissor, cull;
    float point_size;
    int scissor_box[4];
    float clear_colour[4];
};

static const int stack_depth = 32;
static Matrix4 modelview_stack[stack_depth];
static Matrix4 projection_stack[stack_depth];
static int modelview_top;
static int projection_top;
static GLenum matrix_mode = GL_MODELVIEW;

static float current_colour[4] = {1, 1, 1, 1};
static float current_st[4] = {0, 0, 0, 1};
static bool texture_2d_on, gen_s_on, gen_t_on, scissor_on, cull_on;
static float point_size = 1;
static int scissor_box[4];
static float clear_colour[4];
static GLuint bound_texture;
static std::vector<LayerTexture> textures(1);
static std::vector<AttribRecord> attrib_stack;

// The viewport, for placing points on whole pixels.
static int viewport_x, viewport_y;
static int viewport_w = 800;
static int viewport_h = 600;

// The primitive under way between glBegin and glEnd.
static GLenum begin_mode;
static bool inside_begin;
static LayerVertex pending[4];  // a quad's corners, or a line strip's last vertex
static int pending_count;
static Matrix4 begin_mvp;  // projection x model-view, fixed at glBegin
static Matrix4 begin_modelview;

// The batch: vertices of one kind drawn with one state.
static std::vector<LayerVertex> batch;
static DrawKind batch_kind = draw_none;
static int batch_texture_mode;  // a TextureMode
static GLuint batch_texture;
static float batch_point_size;

// One program per kind of texturing, so that no fragment pays for a branch or a lookup it
// does not use.
enum TextureMode { texture_none, texture_border_clamp, texture_sampler, texture_mode_count };

// Shows a picture's texels as they are, opaque: the frame target on the canvas.
static GLuint present_program;
static GLuint present_vertex_array;

struct LayerProgram {
    GLuint name;
    GLint point_size;  // uniform locations
    GLint border_mapping;
    float set_point_size;  // what the uniforms hold now
    float set_mapping[4];
};

static LayerProgram programs[texture_mode_count];
static int program_in_use = -1;
static GLuint texture_in_use;
static GLuint vertex_buffer;
static GLuint vertex_array;
// The vertex buffer is filled front to back, one batch after the other, and orphaned when
// a batch no longer fits: no batch overwrites vertices an earlier draw may still read.
static size_t vertex_buffer_bytes;
static size_t vertex_buffer_used;  // bytes
static int draws_issued;

// ---- shaders and programs ------------------------------------------------------------

static const char vertex_source[] = R"(#version 300 es
in vec4 a_clip;
in vec4 a_colour;
in vec2 a_st;
uniform float u_point_size;
out vec4 v_colour;
out vec2 v_st;
void main() {
    gl_Position = a_clip;
    gl_PointSize = u_point_size;
    v_colour = a_colour;
    v_st = a_st;
}
)";

static const char untextured_source[] = R"(#version 300 es
precision mediump float;
in vec4 v_colour;
out vec4 o_colour;
void main() {
    o_colour = v_colour;
}
)";

// GL_CLAMP with linear filtering: the coordinate is clamped to [0, 1] and the four texels
// around it are blended, those outside the picture being the black border; so past an
// edge the colour is half the edge texel, past a corner a quarter. The texture holds the
// picture inside a one-texel border of that black, so the clamped coordinate, moved onto
// the picture's texels inside it (u_border_mapping: scale s, scale t, offset s, offset t),
// is one bilinear lookup clamped to the edge.
static const char border_clamp_source[] = R"(#version 300 es
precision highp float;
uniform mediump sampler2D u_texture;
uniform vec4 u_border_mapping;
in vec4 v_colour;
in vec2 v_st;
out vec4 o_colour;
void main() {
    vec2 st = clamp(v_st, 0.0, 1.0) * u_border_mapping.xy + u_border_mapping.zw;
    o_colour = v_colour * texture(u_texture, st);
}
)";

static const char sampler_source[] = R"(#version 300 es
precision highp float;
uniform mediump sampler2D u_texture;
in vec4 v_colour;
in vec2 v_st;
out vec4 o_colour;
void main() {
    o_colour = v_colour * texture(u_texture, v_st);
}
)";

// A quad over the whole viewport from four vertices numbered 0 to 3, with the texture's
// corners on the viewport's corners.
static const char present_vertex_source[] = R"(#version 300 es
out vec2 v_st;
void main() {
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    v_st = corner;
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

static const char present_fragment_source[] = R"(#version 300 es
precision mediump float;
uniform mediump sampler2D u_texture;
in vec2 v_st;
out vec4 o_colour;
void main() {
    o_colour = vec4(texture(u_texture, v_st).rgb, 1.0);
}
)";

static GLuint compile_shader(GLenum kind, const char* source)
{
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char text[1024] = "";
        glGetShaderInfoLog(shader, sizeof text, nullptr, text);
        log_line("web: shader: %s", text);
    }
    return shader;
}

static LayerProgram link_program(GLuint vertex_shader, const char* fragment_source)
{
    LayerProgram p = {};
    p.name = glCreateProgram();
    glAttachShader(p.name, vertex_shader);
    glAttachShader(p.name, compile_shader(GL_FRAGMENT_SHADER, fragment_source));
    glBindAttribLocation(p.name, 0, "a_clip");
    glBindAttribLocation(p.name, 1, "a_colour");
    glBindAttribLocation(p.name, 2, "a_st");
    glLinkProgram(p.name);
    glUseProgram(p.name);
    p.point_size = glGetUniformLocation(p.name, "u_point_size");
    p.border_mapping = glGetUniformLocation(p.name, "u_border_mapping");
    GLint sampler = glGetUniformLocation(p.name, "u_texture");
    if (sampler >= 0)
        glUniform1i(sampler, 0);
    p.set_point_size = 1;
    glUniform1f(p.point_size, 1);
    return p;
}

// ---- matrix arithmetic ---------------------------------------------------------------

static void set_identity(Matrix4* m)
{
    static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    memcpy(m->m, identity, sizeof identity);
}

// product = a x b, each element summed left to right in single precision.
static void multiply(float* product, const float* a, const float* b)
{
    float p[16];
    for (int i = 0; i < 4; i++) {
        const float ai0 = a[i], ai1 = a[4 + i], ai2 = a[8 + i], ai3 = a[12 + i];
        for (int j = 0; j < 4; j++)
            p[4 * j + i] = ai0 * b[4 * j] + ai1 * b[4 * j + 1] + ai2 * b[4 * j + 2] + ai3 * b[4 * j + 3];
    }
    memcpy(product, p, sizeof p);
}

static Matrix4* current_matrix()
{
    return matrix_mode == GL_PROJECTION ? &projection_stack[projection_top] : &modelview_stack[modelview_top];
}

static void multiply_current(const float* m)
{
    Matrix4* top = current_matrix();
    multiply(top->m, top->m, m);
}

// ---- the layer's own calls (web.h) ---------------------------------------------------

// Prepares the programs, the vertex array and the initial state. Call once the WebGL 2
// context is current.
void gl_layer_open()
{
    set_identity(&modelview_stack[0]);
    set_identity(&projection_stack[0]);
    GLuint vertex_shader = compile_shader(GL_VERTEX_SHADER, vertex_source);
    programs[texture_none] = link_program(vertex_shader, untextured_source);
    programs[texture_border_clamp] = link_program(vertex_shader, border_clamp_source);
    programs[texture_sampler] = link_program(vertex_shader, sampler_source);
    present_program = glCreateProgram();
    glAttachShader(present_program, compile_shader(GL_VERTEX_SHADER, present_vertex_source));
    glAttachShader(present_program, compile_shader(GL_FRAGMENT_SHADER, present_fragment_source));
    glLinkProgram(present_program);
    glUseProgram(present_program);
    glUniform1i(glGetUniformLocation(present_program, "u_texture"), 0);
    glGenVertexArrays(1, &present_vertex_array);
    program_in_use = -1;
    glGenVertexArrays(1, &vertex_array);
    glBindVertexArray(vertex_array);
    glGenBuffers(1, &vertex_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(LayerVertex), (void*)offsetof(LayerVertex, clip));
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(LayerVertex), (void*)offsetof(LayerVertex, colour));
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(LayerVertex), (void*)offsetof(LayerVertex, st));
    batch.reserve(65536);
    // Room for several spiral frames (8,640 vertices each) before the buffer is orphaned.
    vertex_buffer_bytes = 4 << 20;
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertex_buffer_bytes), nullptr, GL_STREAM_DRAW);
    vertex_buffer_used = 0;
}

// Sends the batch in one draw.
void gl_layer_flush()
{
    if (batch.empty())
        return;
    const size_t bytes = batch.size() * sizeof(LayerVertex);
    glBindVertexArray(vertex_array);
    glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer);
    if (vertex_buffer_used + bytes > vertex_buffer_bytes) {
        vertex_buffer_bytes = std::max(vertex_buffer_bytes, bytes);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertex_buffer_bytes), nullptr, GL_STREAM_DRAW);
        vertex_buffer_used = 0;
    }
    glBufferSubData(GL_ARRAY_BUFFER, GLintptr(vertex_buffer_used), GLsizeiptr(bytes), batch.data());
    const GLint first_vertex = GLint(vertex_buffer_used / sizeof(LayerVertex));
    vertex_buffer_used += bytes;

    LayerProgram& p = programs[batch_texture_mode];
    if (program_in_use != batch_texture_mode) {
        glUseProgram(p.name);
        program_in_use = batch_texture_mode;
    }
    if (p.set_point_size != batch_point_size) {
        glUniform1f(p.point_size, batch_point_size);
        p.set_point_size = batch_point_size;
    }
    if (batch_texture_mode != texture_none) {
        if (texture_in_use != batch_texture) {
            emscripten_glBindTexture(GL_TEXTURE_2D, batch_texture);
            texture_in_use = batch_texture;
        }
        if (batch_texture_mode == texture_border_clamp) {
            const LayerTexture& t = textures[batch_texture];
            // The picture's texels sit one texel in from each side of the stored texture.
            const float mapping[4] = {float(t.width) / float(t.width + 2), float(t.height) / float(t.height + 2),
                                      1.0f / float(t.width + 2), 1.0f / float(t.height + 2)};
            if (memcmp(mapping, p.set_mapping, sizeof mapping) != 0) {
                glUniform4fv(p.border_mapping, 1, mapping);
                memcpy(p.set_mapping, mapping, sizeof mapping);
            }
        }
    }
    GLenum mode = batch_kind == draw_triangles ? GL_TRIANGLES : batch_kind == draw_lines ? GL_LINES : GL_POINTS;
    glDrawArrays(mode, first_vertex, GLsizei(batch.size()));
    draws_issued++;
    batch.clear();
}

// A new w x h texture of one level in format, clamped to its edge and left bound.
static GLuint new_clamped_texture(GLenum format, int w, int h)
{
    GLuint texture = 0;
    emscripten_glGenTextures(1, &texture);
    emscripten_glBindTexture(GL_TEXTURE_2D, texture);
    texture_in_use = texture;
    glTexStorage2D(GL_TEXTURE_2D, 1, format, w, h);
    emscripten_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    emscripten_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

// A w x h RGBA8 texture to draw into, clamped to its edge; 0 when WebGL refuses it.
GLuint gl_layer_make_texture(int w, int h)
{
    GLuint texture = new_clamped_texture(GL_RGBA8, w, h);
    emscripten_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    emscripten_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return texture;
}

// A w x h texture holding the lower left w x h pixels of the framebuffer bound for reading.
// RGB: a copy may not add a channel the framebuffer lacks, and the canvas has no alpha.
GLuint gl_layer_copy_framebuffer(int w, int h)
{
    GLuint texture = new_clamped_texture(GL_RGB8, w, h);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, w, h);
    return texture;
}

// Deletes a texture gl_layer_make_texture made.
void gl_layer_delete_texture(GLuint texture)
{
    gl_layer_flush();
    if (texture_in_use == texture)
        texture_in_use = 0;
    glDeleteTextures(1, &texture);
}

// Draws texture (texels as they are, opaque) over the box at (x, y) of size w x h in the
// framebuffer bound for drawing, with no scissor, filtered linearly when linear is set;
// the layer's drawing state is restored.
void gl_layer_present_texture(GLuint texture, int x, int y, int w, int h, bool linear)
{
    gl_layer_flush();
    if (scissor_on)
        emscripten_glDisable(GL_SCISSOR_TEST);
    if (cull_on)
        emscripten_glDisable(GL_CULL_FACE);
    emscripten_glViewport(x, y, w, h);
    glUseProgram(present_program);
    program_in_use = -1;
    glBindVertexArray(present_vertex_array);
    emscripten_glBindTexture(GL_TEXTURE_2D, texture);
    texture_in_use = texture;
    const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    emscripten_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    emscripten_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    draws_issued++;
    glBindVertexArray(vertex_array);
    emscripten_glViewport(viewport_x, viewport_y, viewport_w, viewport_h);
    if (scissor_on)
        emscripten_glEnable(GL_SCISSOR_TEST);
    if (cull_on)
        emscripten_glEnable(GL_CULL_FACE);
}

// Draw calls sent since the layer was opened.
int gl_layer_draw_count()
{
    return draws_issued;
}

// ---- batches and vertices ------------------------------------------------------------

// The texturing that applies now. A name without a picture leaves the fragments in the
// current colour, as an incomplete texture does.
static int texture_mode_now()
{
    if (!texture_2d_on || bound_texture >= textures.size() || !textures[bound_texture].has_image)
        return texture_none;
    return textures[bound_texture].bordered ? texture_border_clamp : texture_sampler;
}

// Makes the batch fit a primitive of this kind under the present state.
static void prepare_batch(DrawKind kind)
{
    int mode = texture_mode_now();
    float size = kind == draw_points ? point_size : 1;
    if (batch_kind != kind || batch_texture_mode != mode || (mode != texture_none && batch_texture != bound_texture)
        || batch_point_size != size)
        gl_layer_flush();
    batch_kind = kind;
    batch_texture_mode = mode;
    batch_texture = bound_texture;
    batch_point_size = size;
}

static void transform(const float* m, const float* v, float* out)
{
    for (int i = 0; i < 4; i++)
        out[i] = m[i] * v[0] + m[4 + i] * v[1] + m[8 + i] * v[2] + m[12 + i] * v[3];
}

// A point is drawn whole or not at all, by where its centre falls; its square sits on
// whole pixels as the desktop rasteriser puts it.
static void emit_point(LayerVertex v)
{
    const float* c = v.clip;
    if (!(c[0] >= -c[3] && c[0] <= c[3] && c[1] >= -c[3] && c[1] <= c[3] && c[2] >= -c[3] && c[2] <= c[3]))
        return;
    float x = (c[0] / c[3] * 0.5f + 0.5f) * viewport_w + viewport_x;
    float y = (c[1] / c[3] * 0.5f + 0.5f) * viewport_h + viewport_y;
    int size = std::max(1, int(point_size + 0.5f));
    // Even sizes centre on the nearest pixel corner, odd ones on the pixel's centre.
    float cx = size % 2 == 0 ? std::floor(x + 0.5f) : std::floor(x) + 0.5f;
    float cy = size % 2 == 0 ? std::floor(y + 0.5f) : std::floor(y) + 0.5f;
    v.clip[0] = (cx - viewport_x) / viewport_w * 2 - 1;
    v.clip[1] = (cy - viewport_y) / viewport_h * 2 - 1;
    v.clip[2] = c[2] / c[3];
    v.clip[3] = 1;
    batch.push_back(v);
}

static void emit_vertex(float x, float y, float z)
{
    const float object[4] = {x, y, z, 1};
    LayerVertex v;
    transform(begin_mvp.m, object, v.clip);
    // The colour is kept as given and clamped to [0, 1] per vertex, before the texture
    // modulates it.
    for (int i = 0; i < 4; i++)
        v.colour[i] = std::min(1.0f, std::max(0.0f, current_colour[i]));
    v.st[0] = current_st[0];
    v.st[1] = current_st[1];
    if (gen_s_on || gen_t_on) {
        // Eye-linear generation with the initial eye planes: s is the eye x, t the eye y.
        float eye[4];
        transform(begin_modelview.m, object, eye);
        if (gen_s_on)
            v.st[0] = eye[0];
        if (gen_t_on)
            v.st[1] = eye[1];
    }
    switch (begin_mode) {
    case GL_TRIANGLES:
        batch.push_back(v);
        break;
    case GL_QUADS:
        pending[pending_count++] = v;
        if (pending_count == 4) {
            const int order[6] = {0, 1, 2, 0, 2, 3};
            for (int i : order)
                batch.push_back(pending[i]);
            pending_count = 0;
        }
        break;
    case GL_LINE_STRIP:
        if (pending_count == 1) {
            batch.push_back(pending[0]);
            batch.push_back(v);
        }
        pending[0] = v;
        pending_count = 1;
        break;
    case GL_POINTS:
        emit_point(v);
        break;
    default:
        break;
    }
}

// ---- the scenes' GL: primitives and current values -----------------------------------

// The GL 1.1 and GLU entry points the scenes call, with GL's meaning; what GL would refuse
// or ignore is ignored here too.
extern "C" {

// Starts a primitive: triangles, quads, a line strip or points.
void glBegin(GLenum mode)
{
    DrawKind kind = mode == GL_POINTS                ? draw_points
        : mode == GL_LINE_STRIP                      ? draw_lines
        : (mode == GL_TRIANGLES || mode == GL_QUADS) ? draw_triangles
                                                     : draw_none;
    if (kind == draw_none) {
        log_line("web: glBegin: primitive 0x%x is not drawn by this layer", mode);
        return;
    }
    prepare_batch(kind);
    begin_mode = mode;
    inside_begin = true;
    pending_count = 0;
    begin_modelview = modelview_stack[modelview_top];
    multiply(begin_mvp.m, projection_stack[projection_top].m, begin_modelview.m);
}

// Ends the primitive under way.
void glEnd()
{
    inside_begin = false;
}

// One vertex of the primitive under way, with the current colour and coordinates.
void glVertex3f(GLfloat x, GLfloat y, GLfloat z)
{
    if (inside_begin)
        emit_vertex(x, y, z);
}

// One vertex at z = 0.
void glVertex2f(GLfloat x, GLfloat y)
{
    glVertex3f(x, y, 0);
}

// Sets the current colour, alpha 1, unclamped.
void glColor3f(GLfloat r, GLfloat g, GLfloat b)
{
    current_colour[0] = r;
    current_colour[1] = g;
    current_colour[2] = b;
    current_colour[3] = 1;
}

// Sets the current texture coordinate.
void glTexCoord2f(GLfloat s, GLfloat t)
{
    current_st[0] = s;
    current_st[1] = t;
    current_st[2] = 0;
    current_st[3] = 1;
}

// A rectangle at z = 0 as a quad, counter-clockwise from (x1, y1).
void glRectf(GLfloat x1, GLfloat y1, GLfloat x2, GLfloat y2)
{
    glBegin(GL_QUADS);
    glVertex2f(x1, y1);
    glVertex2f(x2, y1);
    glVertex2f(x2, y2);
    glVertex2f(x1, y2);
    glEnd();
}

// ---- the scenes' GL: matrices, GLU's projection and view -----------------------------

// Selects the model-view or the projection stack.
void glMatrixMode(GLenum mode)
{
    matrix_mode = mode;
}

// Replaces the current matrix with the identity.
void glLoadIdentity()
{
    set_identity(current_matrix());
}

// Pushes a copy of the current matrix.
void glPushMatrix()
{
    int* top = matrix_mode == GL_PROJECTION ? &projection_top : &modelview_top;
    Matrix4* stack = matrix_mode == GL_PROJECTION ? projection_stack : modelview_stack;
    if (*top + 1 >= stack_depth)
        return;  // stack overflow: GL ignores the call
    stack[*top + 1] = stack[*top];
    ++*top;
}

// Pops the current matrix.
void glPopMatrix()
{
    int* top = matrix_mode == GL_PROJECTION ? &projection_top : &modelview_top;
    if (*top > 0)
        --*top;
}

// Multiplies the current matrix by a translation.
void glTranslatef(GLfloat x, GLfloat y, GLfloat z)
{
    float* m = current_matrix()->m;
    m[12] = m[0] * x + m[4] * y + m[8] * z + m[12];
    m[13] = m[1] * x + m[5] * y + m[9] * z + m[13];
    m[14] = m[2] * x + m[6] * y + m[10] * z + m[14];
    m[15] = m[3] * x + m[7] * y + m[11] * z + m[15];
}

// Multiplies the current matrix by a scale.
void glScalef(GLfloat x, GLfloat y, GLfloat z)
{
    float* m = current_matrix()->m;
    for (int i = 0; i < 4; i++) {
        m[i] *= x;
        m[4 + i] *= y;
        m[8 + i] *= z;
    }
}

// Multiplies the current matrix by a rotation of angle_deg about (x, y, z).
void glRotatef(GLfloat angle_deg, GLfloat x, GLfloat y, GLfloat z)
{
    // Sine and cosine of the angle taken in double, rounded to single.
    const float s = std::sin(float(angle_deg * M_PI / 180.0));
    const float c = std::cos(float(angle_deg * M_PI / 180.0));
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
#define M(row, col) m[(col)*4 + (row)]
    // Rotations about one axis are written out directly, with no normalising.
    if (x == 0 && y == 0 && z != 0) {
        M(0, 0) = c;
        M(1, 1) = c;
        M(0, 1) = z < 0 ? s : -s;
        M(1, 0) = z < 0 ? -s : s;
    } else if (x == 0 && z == 0 && y != 0) {
        M(0, 0) = c;
        M(2, 2) = c;
        M(0, 2) = y < 0 ? -s : s;
        M(2, 0) = y < 0 ? s : -s;
    } else if (y == 0 && z == 0 && x != 0) {
        M(1, 1) = c;
        M(2, 2) = c;
        M(1, 2) = x < 0 ? s : -s;
        M(2, 1) = x < 0 ? -s : s;
    } else {
        const float mag = std::sqrt(x * x + y * y + z * z);
        if (mag <= 1.0e-4f)
            return;
        x /= mag;
        y /= mag;
        z /= mag;
        const float xx = x * x, yy = y * y, zz = z * z;
        const float xy = x * y, yz = y * z, zx = z * x;
        const float xs = x * s, ys = y * s, zs = z * s;
        const float one_c = 1.0f - c;
        M(0, 0) = (one_c * xx) + c;
        M(0, 1) = (one_c * xy) - zs;
        M(0, 2) = (one_c * zx) + ys;
        M(1, 0) = (one_c * xy) + zs;
        M(1, 1) = (one_c * yy) + c;
        M(1, 2) = (one_c * yz) - xs;
        M(2, 0) = (one_c * zx) - ys;
        M(2, 1) = (one_c * yz) + xs;
        M(2, 2) = (one_c * zz) + c;
    }
#undef M
    multiply_current(m);
}

// Multiplies the current matrix by an orthographic projection, in single precision.
void glOrtho(GLdouble left_d, GLdouble right_d, GLdouble bottom_d, GLdouble top_d, GLdouble near_d, GLdouble far_d)
{
    const float left = float(left_d), right = float(right_d), bottom = float(bottom_d), top = float(top_d);
    const float near = float(near_d), far = float(far_d);
    float m[16] = {0};
    m[0] = 2.0f / (right - left);
    m[12] = -(right + left) / (right - left);
    m[5] = 2.0f / (top - bottom);
    m[13] = -(top + bottom) / (top - bottom);
    m[10] = -2.0f / (far - near);
    m[14] = -(far + near) / (far - near);
    m[15] = 1;
    multiply_current(m);
}

// Multiplies the current matrix by m, rounded to single precision.
void glMultMatrixd(const GLdouble* md)
{
    float m[16];
    for (int i = 0; i < 16; i++)
        m[i] = float(md[i]);
    multiply_current(m);
}

// Multiplies the current matrix by m.
void glMultMatrixf(const GLfloat* m)
{
    multiply_current(m);
}

// A translation given in double, applied in single precision.
void glTranslated(GLdouble x, GLdouble y, GLdouble z)
{
    glTranslatef(float(x), float(y), float(z));
}

// GLU's perspective projection, multiplied onto the current matrix.
void gluPerspective(GLdouble fovy_deg, GLdouble aspect, GLdouble near, GLdouble far)
{
    // In double, then multiplied onto the current matrix in single precision.
    const double radians = fovy_deg / 2 * M_PI / 180;
    const double delta_z = far - near;
    const double sine = std::sin(radians);
    if (delta_z == 0 || sine == 0 || aspect == 0)
        return;
    const double cotangent = std::cos(radians) / sine;
    double m[16] = {0};
    m[0] = cotangent / aspect;
    m[5] = cotangent;
    m[10] = -(far + near) / delta_z;
    m[11] = -1;
    m[14] = -2 * near * far / delta_z;
    glMultMatrixd(m);
}

static void normalise(float* v)
{
    const double r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (r == 0.0)
        return;
    for (int i = 0; i < 3; i++)
        v[i] = float(v[i] / r);
}

static void cross(const float* a, const float* b, float* out)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// GLU's look-at view, multiplied onto the current matrix.
void gluLookAt(GLdouble eye_x, GLdouble eye_y, GLdouble eye_z, GLdouble centre_x, GLdouble centre_y, GLdouble centre_z,
               GLdouble up_x, GLdouble up_y, GLdouble up_z)
{
    // The axes in single precision, then the eye moved to the origin.
    float forward[3] = {float(centre_x - eye_x), float(centre_y - eye_y), float(centre_z - eye_z)};
    float up[3] = {float(up_x), float(up_y), float(up_z)};
    float side[3];
    normalise(forward);
    cross(forward, up, side);
    normalise(side);
    cross(side, forward, up);
    float m[16] = {side[0], up[0], -forward[0], 0, side[1], up[1], -forward[1], 0,
                   side[2], up[2], -forward[2], 0, 0,       0,     0,           1};
    multiply_current(m);
    glTranslated(-eye_x, -eye_y, -eye_z);
}

// ---- the scenes' GL: capabilities, sizes, boxes and clears ---------------------------

static bool* enable_flag(GLenum cap)
{
    switch (cap) {
    case GL_TEXTURE_2D:
        return &texture_2d_on;
    case GL_TEXTURE_GEN_S:
        return &gen_s_on;
    case GL_TEXTURE_GEN_T:
        return &gen_t_on;
    case GL_SCISSOR_TEST:
        return &scissor_on;
    case GL_CULL_FACE:
        return &cull_on;
    default:
        return nullptr;
    }
}

static void set_enabled(GLenum cap, bool on)
{
    bool* flag = enable_flag(cap);
    if (!flag) {
        log_line("web: glEnable: capability 0x%x is not kept by this layer", cap);
        return;
    }
    if (*flag == on)
        return;
    // Texturing and texture coordinate generation are settled per primitive (glBegin
    // starts a new batch when the texturing differs); the rest is WebGL state the
    // collected vertices must be drawn under first.
    if (cap == GL_SCISSOR_TEST || cap == GL_CULL_FACE)
        gl_layer_flush();
    *flag = on;
    if (cap == GL_SCISSOR_TEST || cap == GL_CULL_FACE)
        on ? emscripten_glEnable(cap) : emscripten_glDisable(cap);
}

// Switches a capability on.
void glEnable(GLenum cap)
{
    set_enabled(cap, true);
}

// Switches a capability off.
void glDisable(GLenum cap)
{
    set_enabled(cap, false);
}

// Whether a capability is on.
GLboolean glIsEnabled(GLenum cap)
{
    bool* flag = enable_flag(cap);
    return flag && *flag;
}

// Texture coordinate generation: eye-linear with the initial planes is what is kept.
void glTexGenf(GLenum, GLenum pname, GLfloat param)
{
    if (pname != GL_TEXTURE_GEN_MODE || GLenum(param) != GL_EYE_LINEAR)
        log_line("web: glTexGen: only eye-linear generation with the initial planes is kept");
}

// Sets the size of points, in pixels.
void glPointSize(GLfloat size)
{
    point_size = size;
}

// Sets the scissor box.
void glScissor(GLint x, GLint y, GLsizei w, GLsizei h)
{
    gl_layer_flush();
    scissor_box[0] = x;
    scissor_box[1] = y;
    scissor_box[2] = w;
    scissor_box[3] = h;
    emscripten_glScissor(x, y, w, h);
}

// Sets the viewport.
void glViewport(GLint x, GLint y, GLsizei w, GLsizei h)
{
    gl_layer_flush();
    viewport_x = x;
    viewport_y = y;
    viewport_w = w;
    viewport_h = h;
    emscripten_glViewport(x, y, w, h);
}

// Sets the line width, as far as WebGL draws wide lines.
void glLineWidth(GLfloat width)
{
    gl_layer_flush();
    emscripten_glLineWidth(width);
}

// Sets the clear colour.
void glClearColor(GLfloat r, GLfloat g, GLfloat b, GLfloat a)
{
    clear_colour[0] = r;
    clear_colour[1] = g;
    clear_colour[2] = b;
    clear_colour[3] = a;
    emscripten_glClearColor(r, g, b, a);
}

// Clears the buffers named in mask, inside the scissor box when it is on.
void glClear(GLbitfield mask)
{
    gl_layer_flush();
    emscripten_glClear(mask);
}

// Sends what is collected.
void glFlush()
{
    gl_layer_flush();
    emscripten_glFlush();
}

// Sends what is collected and waits for it.
void glFinish()
{
    gl_layer_flush();
    emscripten_glFinish();
}

// Reads WebGL's value of pname; the largest texture leaves room for the border a
// GL_CLAMP texture is stored with.
void glGetIntegerv(GLenum pname, GLint* data)
{
    emscripten_glGetIntegerv(pname, data);
    if (pname == GL_MAX_TEXTURE_SIZE)
        data[0] -= 2;
}

// ---- the scenes' GL: the attribute stack ---------------------------------------------

// Saves the state groups in mask: current, enable, point, scissor, colour buffer.
void glPushAttrib(GLbitfield mask)
{
    AttribRecord r;
    r.mask = mask;
    memcpy(r.colour, current_colour, sizeof r.colour);
    memcpy(r.st, current_st, sizeof r.st);
    r.texture_2d = texture_2d_on;
    r.gen_s = gen_s_on;
    r.gen_t = gen_t_on;
    r.scissor = scissor_on;
    r.cull = cull_on;
    r.point_size = point_size;
    memcpy(r.scissor_box, scissor_box, sizeof r.scissor_box);
    memcpy(r.clear_colour, clear_colour, sizeof r.clear_colour);
    attrib_stack.push_back(r);
}

// Restores the groups the matching glPushAttrib saved.
void glPopAttrib()
{
    if (attrib_stack.empty())
        return;  // stack underflow: GL ignores the call
    AttribRecord r = attrib_stack.back();
    attrib_stack.pop_back();
    if (r.mask & GL_CURRENT_BIT) {
        memcpy(current_colour, r.colour, sizeof r.colour);
        memcpy(current_st, r.st, sizeof r.st);
    }
    if (r.mask & GL_ENABLE_BIT) {
        set_enabled(GL_TEXTURE_2D, r.texture_2d);
        set_enabled(GL_TEXTURE_GEN_S, r.gen_s);
        set_enabled(GL_TEXTURE_GEN_T, r.gen_t);
        set_enabled(GL_SCISSOR_TEST, r.scissor);
        set_enabled(GL_CULL_FACE, r.cull);
    }
    if (r.mask & GL_POINT_BIT)
        point_size = r.point_size;
    if (r.mask & GL_SCISSOR_BIT) {
        set_enabled(GL_SCISSOR_TEST, r.scissor);
        glScissor(r.scissor_box[0], r.scissor_box[1], r.scissor_box[2], r.scissor_box[3]);
    }
    if (r.mask & GL_COLOR_BUFFER_BIT)
        glClearColor(r.clear_colour[0], r.clear_colour[1], r.clear_colour[2], r.clear_colour[3]);
}

// ---- the scenes' GL: textures --------------------------------------------------------

// Makes n texture names.
void glGenTextures(GLsizei n, GLuint* names)
{
    emscripten_glGenTextures(n, names);
    for (GLsizei i = 0; i < n; i++) {
        if (names[i] >= textures.size())
            textures.resize(names[i] + 1);
        textures[names[i]] = LayerTexture{false, false, true, false, 0, 0};
    }
}

// Binds a texture name to the 2D target; WebGL sees it when something is drawn with it or
// done to it.
void glBindTexture(GLenum, GLuint name)
{
    bound_texture = name;
    if (name >= textures.size())
        textures.resize(name + 1);
}

// Makes WebGL's bound texture the one the scenes bound.
static void bind_bound_texture()
{
    if (texture_in_use != bound_texture) {
        emscripten_glBindTexture(GL_TEXTURE_2D, bound_texture);
        texture_in_use = bound_texture;
    }
}

// Sets a texture parameter; GL_CLAMP is kept by the layer.
void glTexParameteri(GLenum target, GLenum pname, GLint param)
{
    gl_layer_flush();
    bind_bound_texture();
    LayerTexture& t = textures[bound_texture];
    // WebGL has no GL_CLAMP: the sampler clamps to the edge and a black border stored round
    // the picture gives the edge its look (see the border clamp program).
    if (pname == GL_TEXTURE_WRAP_S || pname == GL_TEXTURE_WRAP_T) {
        if (t.has_image && t.bordered != (param == GL_CLAMP))
            log_line("web: glTexParameteri: texture %u keeps the wrap mode it was uploaded with", bound_texture);
        t.border_clamp = param == GL_CLAMP;
        emscripten_glTexParameteri(target, pname, param == GL_CLAMP ? GL_CLAMP_TO_EDGE : param);
        return;
    }
    if (pname == GL_TEXTURE_MAG_FILTER)
        t.linear = param == GL_LINEAR;
    emscripten_glTexParameteri(target, pname, param);
}

// Uploads a picture as RGBA8; one to three components read alpha as 1. A GL_CLAMP texture
// with linear filtering is stored inside a one-texel border of black (transparent black,
// or opaque black when alpha reads 1).
void glTexImage2D(GLenum target, GLint level, GLint internal_format, GLsizei w, GLsizei h, GLint border, GLenum format,
                  GLenum type, const void* pixels)
{
    gl_layer_flush();
    bind_bound_texture();
    LayerTexture& t = textures[bound_texture];
    const bool opaque =
        internal_format == 3 || internal_format == GL_RGB || internal_format == 1 || internal_format == 2;
    const bool rgba_bytes = format == GL_RGBA && type == GL_UNSIGNED_BYTE && pixels && border == 0;
    t.width = w;
    t.height = h;
    t.has_image = level == 0 && w > 0 && h > 0;
    t.bordered = t.has_image && rgba_bytes && t.border_clamp && t.linear;
    emscripten_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (!rgba_bytes || !t.has_image) {
        // WebGL takes sized formats only.
        emscripten_glTexImage2D(target, level, GL_RGBA8, w, h, border, format, type, pixels);
        return;
    }
    const int edge = t.bordered ? 1 : 0;
    const int stored_w = w + 2 * edge;
    const int stored_h = h + 2 * edge;
    std::vector<uint8_t> stored(size_t(stored_w) * size_t(stored_h) * 4, 0);
    const uint8_t* source = static_cast<const uint8_t*>(pixels);
    for (int y = 0; y < h; y++)
        memcpy(&stored[(size_t(y + edge) * stored_w + edge) * 4], source + size_t(y) * w * 4, size_t(w) * 4);
    if (opaque)
        for (size_t i = 3; i < stored.size(); i += 4)
            stored[i] = 255;
    emscripten_glTexImage2D(target, level, GL_RGBA8, stored_w, stored_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, stored.data());
}

}  // extern "C"
