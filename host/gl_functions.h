// The GL functions beyond version 1.1 that the frame target and the capture call. Windows'
// opengl32 exports only GL 1.1 and other drivers need not export more, so on every platform
// they are asked of the current context's driver once it is made, and called through
// pointers under their usual names.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#define QB_GL_FUNCTIONS(X)                                                                                             \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                                                                     \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                                                               \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                                                                     \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)                                                     \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)                                                           \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)                                                       \
    X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                                                                     \
    X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)                                                                   \
    X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)                                                             \
    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)                                                                   \
    X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)                                                             \
    X(PFNGLFENCESYNCPROC, glFenceSync)                                                                                 \
    X(PFNGLCLIENTWAITSYNCPROC, glClientWaitSync)                                                                       \
    X(PFNGLDELETESYNCPROC, glDeleteSync)

#define QB_GL_DECLARE(type, name) extern type qb_##name;
QB_GL_FUNCTIONS(QB_GL_DECLARE)
#undef QB_GL_DECLARE

#define glGenFramebuffers qb_glGenFramebuffers
#define glDeleteFramebuffers qb_glDeleteFramebuffers
#define glBindFramebuffer qb_glBindFramebuffer
#define glFramebufferRenderbuffer qb_glFramebufferRenderbuffer
#define glFramebufferTexture2D qb_glFramebufferTexture2D
#define glCheckFramebufferStatus qb_glCheckFramebufferStatus
#define glBlitFramebuffer qb_glBlitFramebuffer
#define glGenRenderbuffers qb_glGenRenderbuffers
#define glDeleteRenderbuffers qb_glDeleteRenderbuffers
#define glBindRenderbuffer qb_glBindRenderbuffer
#define glRenderbufferStorage qb_glRenderbufferStorage
#define glFenceSync qb_glFenceSync
#define glClientWaitSync qb_glClientWaitSync
#define glDeleteSync qb_glDeleteSync

// Asks the current context's driver for every function above through get_address (SDL's
// or EGL's lookup); one the driver lacks stays null.
void gl_functions_load(void* (*get_address)(const char* name));
// Whether the framebuffer-object functions are there to call; false before the load.
bool gl_framebuffer_functions_loaded();
// Whether the fence functions are there to call.
bool gl_sync_functions_loaded();
