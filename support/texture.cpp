#include "support/support.h"

GLuint tex_logo;
GLuint tex_star;
GLuint tex_fog;
GLuint tex_fft;
GLuint tex_text;

bool load_texture(const char* path, GLuint* texture)
{
    (void)texture;
    log_line("texture: %s: picture loading is not built yet", path);
    return false;
}

void load_assets()
{
}
