// A GL context without a visible window, for the capture tool and the tests: the scenes
// draw into the frame target, never into a window's pixels. One file per platform and the
// build picks it: headless_gl.cpp (Linux: EGL on Mesa's surfaceless platform),
// windows_headless_gl.cpp (Windows: a hidden SDL window's context). gl_renderer_name is
// gl_functions.cpp's, for any current context.
#pragma once

// Makes a GL context current without showing anything: desktop GL with the compatibility
// profile, so the fixed-function calls of the scenes work. False, with the reason in
// failure_reason(), when it cannot be had.
bool headless_gl_open();
// The GL_RENDERER of the current context.
const char* gl_renderer_name();
