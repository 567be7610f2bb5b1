// A GL context without a window: EGL on Mesa's surfaceless platform, desktop GL with the
// compatibility profile so the fixed-function calls of the scenes work.
#include "host/host.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

bool headless_gl_open(const char** reason)
{
    auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!get_platform_display) {
        *reason = "EGL has no eglGetPlatformDisplayEXT";
        return false;
    }
    EGLDisplay display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) {
        *reason = "no EGL display on Mesa's surfaceless platform";
        return false;
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
        *reason = "EGL offers no desktop OpenGL";
        return false;
    }
    const EGLint context_attributes[] = {
        EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
        EGL_NONE,
    };
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, context_attributes);
    if (context == EGL_NO_CONTEXT) {
        *reason = "EGL cannot create a compatibility-profile GL context";
        return false;
    }
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        *reason = "EGL cannot make the GL context current";
        return false;
    }
    return true;
}

const char* gl_renderer_name()
{
    const GLubyte* name = glGetString(GL_RENDERER);
    return name ? reinterpret_cast<const char*>(name) : "unknown";
}
