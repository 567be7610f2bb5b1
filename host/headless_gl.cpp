// A GL context without a window: EGL on Mesa's surfaceless platform, desktop GL with the
// compatibility profile so the fixed-function calls of the scenes work.
#include "host/gl_functions.h"
#include "host/headless_gl.h"
#include "support/log.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

// Makes a headless GL context current; see headless_gl.h.
bool headless_gl_open()
{
    auto get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!get_platform_display)
        return set_failure_reason("EGL has no eglGetPlatformDisplayEXT");
    EGLDisplay display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr))
        return set_failure_reason("no EGL display on Mesa's surfaceless platform");
    if (!eglBindAPI(EGL_OPENGL_API))
        return set_failure_reason("EGL offers no desktop OpenGL");
    const EGLint context_attributes[] = {
        EGL_CONTEXT_OPENGL_PROFILE_MASK,
        EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
        EGL_NONE,
    };
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, context_attributes);
    if (context == EGL_NO_CONTEXT)
        return set_failure_reason("EGL cannot create a compatibility-profile GL context");
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
        return set_failure_reason("EGL cannot make the GL context current");
    gl_functions_load([](const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); });
    return true;
}
