// The GL functions beyond version 1.1, asked of the current context's driver: see
// gl_functions.h.
#include "host/gl_functions.h"
#include "host/headless_gl.h"

#define QB_GL_DEFINE(type, name) type qb_##name;
QB_GL_FUNCTIONS(QB_GL_DEFINE)
#undef QB_GL_DEFINE

// Every function of the list, looked up by its name.
void gl_functions_load(void* (*get_address)(const char* name))
{
#define QB_GL_LOAD(type, name) qb_##name = reinterpret_cast<type>(get_address(#name));
    QB_GL_FUNCTIONS(QB_GL_LOAD)
#undef QB_GL_LOAD
}

// What the frame target calls.
bool gl_framebuffer_functions_loaded()
{
    return qb_glGenFramebuffers && qb_glDeleteFramebuffers && qb_glBindFramebuffer && qb_glFramebufferRenderbuffer
        && qb_glFramebufferTexture2D && qb_glCheckFramebufferStatus && qb_glBlitFramebuffer && qb_glGenRenderbuffers
        && qb_glDeleteRenderbuffers && qb_glBindRenderbuffer && qb_glRenderbufferStorage;
}

// What the capture's overlapped passes call.
bool gl_sync_functions_loaded()
{
    return qb_glFenceSync && qb_glClientWaitSync && qb_glDeleteSync;
}

// The GL_RENDERER of the current context.
const char* gl_renderer_name()
{
    const GLubyte* name = glGetString(GL_RENDERER);
    return name ? reinterpret_cast<const char*>(name) : "unknown";
}
