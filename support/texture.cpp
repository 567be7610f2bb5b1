// Picture files to textures, the show's five textures and the start-up drawing state.
#include "support/support.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

GLuint tex_logo;
GLuint tex_star;
GLuint tex_fog;
GLuint tex_fft;
GLuint tex_text;

// Picture files are a few hundred KiB; anything this big is not one of ours, and reading it
// would take memory for nothing.
static const off_t max_file_bytes = 64 * 1024 * 1024;

// Reads a whole regular file of at most max_file_bytes into *bytes. False with the
// reason written to why when it cannot.
static bool read_picture_file(const std::string& path, std::vector<uint8_t>* bytes, std::string* why)
{
    // Non-blocking, so a FIFO named like a picture cannot hang the start-up.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *why = std::string("cannot open: ") + strerror(errno);
        return false;
    }
    bool ok = false;
    struct stat info;
    if (fstat(fd, &info) != 0) {
        *why = std::string("cannot stat: ") + strerror(errno);
    } else if (S_ISDIR(info.st_mode)) {
        *why = "is a directory";
    } else if (!S_ISREG(info.st_mode)) {
        *why = "not a regular file";
    } else if (info.st_size > max_file_bytes) {
        *why = "file too large (" + std::to_string((long long)info.st_size) + " bytes, limit "
               + std::to_string((long long)max_file_bytes) + ")";
    } else {
        bytes->resize(size_t(info.st_size));
        size_t got = 0;
        ok = true;
        while (got < bytes->size()) {
            ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                *why = std::string("cannot read: ") + strerror(errno);
                ok = false;
                break;
            }
            if (n == 0)  // shrank since fstat: take what is there
                break;
            got += size_t(n);
        }
        bytes->resize(got);
    }
    close(fd);
    return ok;
}

// Where a local picture path is read from: the working directory, "/" and the path as
// passed, nothing normalised. False when the working directory cannot be had.
static bool full_picture_path(const char* path, std::string* full)
{
    char* directory = getcwd(nullptr, 0);  // sized to fit, however deep
    if (!directory)
        return false;
    *full = std::string(directory) + "/" + path;
    free(directory);
    return true;
}

// Loads a picture file into a new texture at its texture size and leaves it bound; true
// and *texture written only on success, otherwise one log line naming the file and why
// (none when there is no GL context).
bool load_texture(const char* path, GLuint* texture)
{
    // Without a GL context (the window could not be made, and that was said then) there is
    // nothing to load into and nothing will be drawn: no line per picture on top of it.
    GLint max_side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
    if (max_side < 1)
        return false;
    // A path with "http://" anywhere in it names a picture on the network: it is taken
    // as it is, not prefixed, and not fetched.
    if (strstr(path, "http://")) {
        log_line("texture: %s: pictures are not fetched over the network", path);
        return false;
    }
    std::string full;
    if (!full_picture_path(path, &full)) {
        log_line("texture: %s: cannot get the working directory: %s", path, strerror(errno));
        return false;
    }
    std::vector<uint8_t> bytes;
    std::string why;
    if (!read_picture_file(full, &bytes, &why)) {
        log_line("texture: %s: %s", full.c_str(), why.c_str());
        return false;
    }
    Picture picture;
    const char* reason = "";
    if (!decode_picture(bytes.data(), bytes.size(), max_side, &picture, &reason)) {
        log_line("texture: %s: %s", full.c_str(), reason);
        return false;
    }
    glGenTextures(1, texture);
    glBindTexture(GL_TEXTURE_2D, *texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    // Internal format 3: three components, the alpha of 255 is dropped. No mipmaps.
    glTexImage2D(GL_TEXTURE_2D, 0, 3, picture.width, picture.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 picture.rgba.data());
    return true;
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
    static const struct {
        const char* file_name;
        GLuint* texture;
    } pictures[] = {
        {"logo.jpg", &tex_logo}, {"star.jpg", &tex_star}, {"fog.jpg", &tex_fog},
        {"fft.jpg", &tex_fft},   {"text.jpg", &tex_text},
    };
    for (const auto& picture : pictures)
        load_texture((std::string(show_data_dir) + "/" + picture.file_name).c_str(), picture.texture);
}
