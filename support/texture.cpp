// Picture files to textures, the show's five textures and the start-up drawing state.
#include "support/support.h"

#include "platform/process.h"
#include "platform/workers.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

GLuint tex_logo;
GLuint tex_star;
GLuint tex_fog;
GLuint tex_fft;
GLuint tex_text;

// Picture files are a few hundred KiB; anything this big is not one of ours, and reading it
// would take memory for nothing.
static const int64_t max_file_bytes = 64 * 1024 * 1024;

// Reads a whole regular file of at most max_file_bytes into *bytes. False, with the
// reason in failure_reason(), when it cannot.
static bool read_picture_file(const std::string& path, std::vector<uint8_t>* bytes)
{
    // In binary mode, and non-blocking, so a FIFO named like a picture cannot hang the
    // start-up.
    int fd = open_file_for_reading(path.c_str());
    if (fd < 0 && errno == EISDIR)
        return set_failure_reason("is a directory");
    if (fd < 0)
        return set_failure_reason("cannot open: %s", strerror(errno));
    bool ok = false;
    PathKind kind;
    int64_t size_bytes;
    if (!open_file_kind(fd, &kind, &size_bytes)) {
        set_failure_reason("cannot stat: %s", strerror(errno));
    } else if (kind == path_folder) {
        set_failure_reason("is a directory");
    } else if (kind != path_regular_file) {
        set_failure_reason("not a regular file");
    } else if (size_bytes > max_file_bytes) {
        set_failure_reason("file too large (%lld bytes, limit %lld)", (long long)size_bytes, (long long)max_file_bytes);
    } else {
        bytes->resize(size_t(size_bytes));
        // A file that shrank since it was looked at gives what is there.
        int64_t got = read_file_bytes(fd, bytes->data(), bytes->size());
        if (got < 0) {
            set_failure_reason("cannot read: %s", strerror(errno));
            bytes->clear();
        } else {
            bytes->resize(size_t(got));
            ok = true;
        }
    }
    close_file(fd);
    return ok;
}

// Where a local picture path is read from: the working directory, "/" and the path as
// passed, nothing normalised. False when the working directory cannot be had.
static bool full_picture_path(const char* path, std::string* full)
{
    std::string directory = working_directory();
    if (directory.empty())
        return false;
    *full = directory + "/" + path;
    return true;
}

// Reads and decodes a picture file for a texture of at most max_side texels a side. False
// with the line to log written to *message when it cannot.
static bool prepare_picture(const char* path, int max_side, Picture* picture, std::string* message)
{
    // A path with "http://" anywhere in it names a picture on the network: it is taken
    // as it is, not prefixed, and not fetched.
    if (strstr(path, "http://")) {
        *message = std::string("texture: ") + path + ": pictures are not fetched over the network";
        return false;
    }
    std::string full;
    if (!full_picture_path(path, &full)) {
        *message = std::string("texture: ") + path + ": cannot get the working directory: " + strerror(errno);
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!read_picture_file(full, &bytes) || !decode_picture(bytes.data(), bytes.size(), max_side, picture)) {
        *message = "texture: " + full + ": " + failure_reason();
        return false;
    }
    return true;
}

// Makes a new texture of a decoded picture and leaves it bound.
static void upload_picture(const Picture& picture, GLuint* texture)
{
    glGenTextures(1, texture);
    glBindTexture(GL_TEXTURE_2D, *texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    // Internal format 3: three components, the alpha of 255 is dropped. No mipmaps.
    glTexImage2D(GL_TEXTURE_2D, 0, 3, picture.width, picture.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, picture.rgba.data());
}

// The largest texture side of the current GL context; below 1 without a context.
static GLint max_texture_side()
{
    GLint max_side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
    return max_side;
}

// Loads a picture file into a new texture at its texture size and leaves it bound; true
// and *texture written only on success, otherwise one log line naming the file and why
// (none when there is no GL context).
bool load_texture(const char* path, GLuint* texture)
{
    // Without a GL context (the window could not be made, and that was said then) there is
    // nothing to load into and nothing will be drawn: no line per picture on top of it.
    GLint max_side = max_texture_side();
    if (max_side < 1)
        return false;
    Picture picture;
    std::string message;
    if (!prepare_picture(path, max_side, &picture, &message)) {
        log_line("%s", message.c_str());
        return false;
    }
    trace_step("texture: %s decoded", path);
    upload_picture(picture, texture);
    return true;
}

// The show's five pictures, in the order they are loaded.
static const struct {
    const char* file_name;
    GLuint* texture;
} asset_pictures[] = {
    {"logo.jpg", &tex_logo}, {"star.jpg", &tex_star}, {"fog.jpg", &tex_fog},
    {"fft.jpg", &tex_fft},   {"text.jpg", &tex_text},
};
constexpr int asset_count = sizeof asset_pictures / sizeof asset_pictures[0];

// Where picture i of the set is read from, relative to the working directory.
static std::string asset_path(int i)
{
    return std::string(show_data_dir) + "/" + asset_pictures[i].file_name;
}

// Pictures decoded ahead of load_assets, before there is a GL context to say how large a
// texture may be: decoded for the largest side the decoder takes, which is the texture
// the context will want whenever both sides of the picture fit its limit.
struct AheadPicture {
    bool done;  // the worker is finished with it
    bool ok;
    Picture picture;
};
static AheadPicture ahead[asset_count];
static std::mutex ahead_lock;
static std::condition_variable ahead_done;
static std::atomic<int> ahead_next;
static bool ahead_started;  // start_loading_assets ran and load_assets has not yet

// Workers for the decoding ahead; two keep both cores busy while the main thread waits on
// the window system.
constexpr int ahead_worker_count = 2;

static void decode_ahead()
{
    for (int i = ahead_next++; i < asset_count; i = ahead_next++) {
        Picture picture;
        std::string message;  // a failure is loaded again, and said, in load_assets
        bool ok = prepare_picture(asset_path(i).c_str(), max_picture_side, &picture, &message);
        std::lock_guard<std::mutex> hold(ahead_lock);
        ahead[i].ok = ok;
        ahead[i].picture = std::move(picture);
        ahead[i].done = true;
        ahead_done.notify_all();
    }
}

// Starts decoding the five pictures on worker threads; see support.h.
void start_loading_assets()
{
    if (ahead_started)
        return;
    for (AheadPicture& picture : ahead)
        picture = AheadPicture{};
    ahead_next = 0;
    ahead_started = true;
    for (int i = 0; i < ahead_worker_count; i++)
        start_worker(decode_ahead);
}

// Loads picture i of the set into its texture: the one decoded ahead when it is what a
// load now would make, otherwise loaded now (which also says why a picture failed).
static void load_asset(int i)
{
    GLuint* texture = asset_pictures[i].texture;
    std::string path = asset_path(i);
    if (!ahead_started) {
        load_texture(path.c_str(), texture);
        return;
    }
    GLint max_side = max_texture_side();
    if (max_side < 1)
        return;
    std::unique_lock<std::mutex> hold(ahead_lock);
    ahead_done.wait(hold, [i] { return ahead[i].done; });
    hold.unlock();
    const Picture& picture = ahead[i].picture;
    bool fits = picture.source_width <= max_side && picture.source_height <= max_side;
    if (ahead[i].ok && fits) {
        trace_step("texture: %s decoded ahead", path.c_str());
        upload_picture(picture, texture);
    } else {
        load_texture(path.c_str(), texture);
    }
    ahead[i].picture = Picture{};
}

// Sets the start-up drawing state (black clear colour, the whole target cleared, then the
// letterbox scissor) and loads the five pictures; a failed load leaves its name 0.
void load_assets()
{
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);  // scissor still off: everything
    glFlush();
    glEnable(GL_SCISSOR_TEST);
    set_letterbox_scissor();
    for (int i = 0; i < asset_count; i++)
        load_asset(i);
    join_workers();
    ahead_started = false;
}

// Back to the drawing state of load_assets; see support.h.
void reset_drawing_state()
{
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    set_letterbox_scissor();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    glDisable(GL_CULL_FACE);
    glColor3f(1, 1, 1);  // the alpha was never changed from 1
    glPointSize(1);      // the scatter sets its own before each draw
}
