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
void emscripten_glTexImage2D(GLenum target, GLint level, GLint internal_format, GLsizei w, GLsizei h,
                             GLint border, GLenum format, GLenum type, const void* pixels);
void emscripten_glViewport(GLint x, GLint y, GLsizei w, GLsizei h);
void emscripten_glLineWidth(GLfloat width);
void emscripten_glPixelStorei(GLenum pname, GLint param);
}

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
    bool border_clamp;   // GL_CLAMP on both axes: edge texels blend with the black border
    bool linear;         // GL_LINEAR magnification and minification
    bool opaque;         // one to three components: alpha reads 1
    int width;           // texels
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
static LayerVertex pending[4];      // a quad's corners, or a line strip's last vertex
static int pending_count;
static Matrix4 begin_mvp;           // projection x model-view, fixed at glBegin
static Matrix4 begin_modelview;

// The batch: vertices of one kind drawn with one state.
static std::vector<LayerVertex> batch;
static DrawKind batch_kind = draw_none;
static int batch_texture_mode;      // 0 untextured, 1 border clamp, 2 sampler
static GLuint batch_texture;
static float batch_point_size;

static GLuint program;
static GLuint vertex_buffer;
static GLuint vertex_array;
static GLint uniform_point_size, uniform_mode, uniform_size, uniform_opaque;
static int draws_issued;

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

// GL_CLAMP with linear filtering: the coordinate is clamped to [0, 1] and the four
// texels around it are blended, those outside the picture being the black border; so
// past an edge the colour is half the edge texel, past a corner a quarter.
static const char fragment_source[] = R"(#version 300 es
precision highp float;
precision highp int;
uniform int u_mode;
uniform highp sampler2D u_texture;
uniform vec2 u_size;
uniform bool u_opaque;
in vec4 v_colour;
in vec2 v_st;
out vec4 o_colour;
vec4 texel(ivec2 p) {
    if (p.x < 0 || p.y < 0 || p.x >= int(u_size.x) || p.y >= int(u_size.y))
        return vec4(0.0);
    return texelFetch(u_texture, p, 0);
}
void main() {
    if (u_mode == 0) {
        o_colour = v_colour;
        return;
    }
    vec4 t;
    if (u_mode == 1) {
        vec2 c = clamp(v_st, 0.0, 1.0) * u_size - 0.5;
        vec2 c0 = floor(c);
        vec2 f = c - c0;
        ivec2 i = ivec2(c0);
        vec4 bottom = mix(texel(i), texel(i + ivec2(1, 0)), f.x);
        vec4 top = mix(texel(i + ivec2(0, 1)), texel(i + ivec2(1, 1)), f.x);
        t = mix(bottom, top, f.y);
    } else {
        t = texture(u_texture, v_st);
    }
    if (u_opaque)
        t.a = 1.0;
    o_colour = v_colour * t;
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

// Prepares the program, the vertex array and the initial state. Call once the WebGL 2
// context is current.
void gl_layer_open()
{
    set_identity(&modelview_stack[0]);
    set_identity(&projection_stack[0]);
    program = glCreateProgram();
    glAttachShader(program, compile_shader(GL_VERTEX_SHADER, vertex_source));
    glAttachShader(program, compile_shader(GL_FRAGMENT_SHADER, fragment_source));
    glBindAttribLocation(program, 0, "a_clip");
    glBindAttribLocation(program, 1, "a_colour");
    glBindAttribLocation(program, 2, "a_st");
    glLinkProgram(program);
    glUseProgram(program);
    uniform_point_size = glGetUniformLocation(program, "u_point_size");
    uniform_mode = glGetUniformLocation(program, "u_mode");
    uniform_size = glGetUniformLocation(program, "u_size");
    uniform_opaque = glGetUniformLocation(program, "u_opaque");
    glUniform1i(glGetUniformLocation(program, "u_texture"), 0);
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
}

// Sends the batch in one draw.
void gl_layer_flush()
{
    if (batch.empty())
        return;
    glUseProgram(program);
    glBindVertexArray(vertex_array);
    glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer);
    glBufferData(GL_ARRAY_BUFFER, batch.size() * sizeof(LayerVertex), batch.data(), GL_STREAM_DRAW);
    glUniform1i(uniform_mode, batch_texture_mode);
    glUniform1f(uniform_point_size, batch_point_size);
    if (batch_texture_mode != 0) {
        const LayerTexture& t = textures[batch_texture];
        glUniform2f(uniform_size, float(t.width), float(t.height));
        glUniform1i(uniform_opaque, t.opaque);
        emscripten_glBindTexture(GL_TEXTURE_2D, batch_texture);
    }
    GLenum mode = batch_kind == draw_triangles ? GL_TRIANGLES : batch_kind == draw_lines ? GL_LINES : GL_POINTS;
    glDrawArrays(mode, 0, GLsizei(batch.size()));
    draws_issued++;
    batch.clear();
}

// Draw calls sent since the layer was opened.
int gl_layer_draw_count()
{
    return draws_issued;
}

// The texturing that applies now: 0 none, 1 border clamp, 2 sampler. A name without a
// picture leaves the fragments in the current colour, as an incomplete texture does.
static int texture_mode_now()
{
    if (!texture_2d_on || bound_texture >= textures.size() || !textures[bound_texture].has_image)
        return 0;
    const LayerTexture& t = textures[bound_texture];
    return t.border_clamp && t.linear ? 1 : 2;
}

// Makes the batch fit a primitive of this kind under the present state.
static void prepare_batch(DrawKind kind)
{
    int mode = texture_mode_now();
    float size = kind == draw_points ? point_size : 1;
    if (batch_kind != kind || batch_texture_mode != mode || (mode != 0 && batch_texture != bound_texture)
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

// The GL 1.1 and GLU entry points the scenes call, with GL's meaning; what GL would refuse
// or ignore is ignored here too.
extern "C" {

// Starts a primitive: triangles, quads, a line strip or points.
void glBegin(GLenum mode)
{
    DrawKind kind = mode == GL_POINTS ? draw_points : mode == GL_LINE_STRIP ? draw_lines
                  : (mode == GL_TRIANGLES || mode == GL_QUADS) ? draw_triangles : draw_none;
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
#define M(row, col) m[(col) * 4 + (row)]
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
void gluLookAt(GLdouble eye_x, GLdouble eye_y, GLdouble eye_z, GLdouble centre_x, GLdouble centre_y,
               GLdouble centre_z, GLdouble up_x, GLdouble up_y, GLdouble up_z)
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
                   side[2], up[2], -forward[2], 0, 0, 0, 0, 1};
    multiply_current(m);
    glTranslated(-eye_x, -eye_y, -eye_z);
}

static bool* enable_flag(GLenum cap)
{
    switch (cap) {
    case GL_TEXTURE_2D: return &texture_2d_on;
    case GL_TEXTURE_GEN_S: return &gen_s_on;
    case GL_TEXTURE_GEN_T: return &gen_t_on;
    case GL_SCISSOR_TEST: return &scissor_on;
    case GL_CULL_FACE: return &cull_on;
    default: return nullptr;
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
    // Texture coordinate generation is done here on the CPU and needs no flush.
    if (cap != GL_TEXTURE_GEN_S && cap != GL_TEXTURE_GEN_T)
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

// Reads WebGL's value of pname.
void glGetIntegerv(GLenum pname, GLint* data)
{
    emscripten_glGetIntegerv(pname, data);
}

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

// Binds a texture name to the 2D target.
void glBindTexture(GLenum, GLuint name)
{
    bound_texture = name;
    if (name >= textures.size())
        textures.resize(name + 1);
    emscripten_glBindTexture(GL_TEXTURE_2D, name);
}

// Sets a texture parameter; GL_CLAMP is kept by the layer.
void glTexParameteri(GLenum target, GLenum pname, GLint param)
{
    gl_layer_flush();
    LayerTexture& t = textures[bound_texture];
    // WebGL has no GL_CLAMP: the sampler clamps to the edge and the shader adds the border.
    if (pname == GL_TEXTURE_WRAP_S || pname == GL_TEXTURE_WRAP_T) {
        t.border_clamp = param == GL_CLAMP;
        emscripten_glTexParameteri(target, pname, param == GL_CLAMP ? GL_CLAMP_TO_EDGE : param);
        return;
    }
    if (pname == GL_TEXTURE_MAG_FILTER)
        t.linear = param == GL_LINEAR;
    emscripten_glTexParameteri(target, pname, param);
}

// Uploads a picture as RGBA8; one to three components read alpha as 1.
void glTexImage2D(GLenum target, GLint level, GLint internal_format, GLsizei w, GLsizei h, GLint border,
                  GLenum format, GLenum type, const void* pixels)
{
    gl_layer_flush();
    LayerTexture& t = textures[bound_texture];
    t.opaque = internal_format == 3 || internal_format == GL_RGB || internal_format == 1 || internal_format == 2;
    t.width = w;
    t.height = h;
    t.has_image = level == 0 && w > 0 && h > 0;
    // WebGL takes sized formats only; the pixels come as RGBA bytes.
    emscripten_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    emscripten_glTexImage2D(target, level, GL_RGBA8, w, h, border, format, type, pixels);
}

}  // extern "C"
