/*
 * Sends one textured rectangle in immediate mode; texture, matrices and current colour must be set
 * before the call.
 */
#include "scenes/scenes.h"

#include <GL/gl.h>

void draw_textured_quad(float left, float bottom, float right, float top)
{
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(left, bottom);
    glTexCoord2f(1, 0);
    glVertex2f(right, bottom);
    glTexCoord2f(1, 1);
    glVertex2f(right, top);
    glTexCoord2f(0, 1);
    glVertex2f(left, top);
    glEnd();
}
