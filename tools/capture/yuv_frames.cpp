// The video's frames read back as RGBA, the frame target's own format, which GL copies out
// row by row without converting a pixel, and turned into YUV 4:2:0 on the processor. On
// the software renderer the conversion in a fragment shader cost more processor time than
// the read-back of 4 bytes a pixel and the conversion in plain vectorised code together
// (see docs/video.md); the conversion also leaves the GL thread, which is the one that
// bounds the drawing.
#include "tools/capture/yuv_frames.h"
#include "host/gl_functions.h"
#include "tools/capture/supersample.h"
#include "tools/capture/yuv_convert.h"

static int frame_width, frame_height;  // pixels
static FrameBox picture_box;
static int supersample_factor = 1;

void yuv_frames_open(int frame_w, int frame_h, FrameBox box, int supersample)
{
    frame_width = frame_w;
    frame_height = frame_h;
    picture_box = box;
    supersample_factor = supersample;
}

// With supersampling the target's n x n blocks are averaged into RGB pixels (as for the
// PNG frames, to the same bytes); without, the target's RGBA pixels are the picture.
static int picture_pixel_bytes()
{
    return supersample_factor == 1 ? 4 : 3;
}

size_t yuv_picture_bytes()
{
    return size_t(picture_box.w) * picture_box.h * picture_pixel_bytes();
}

void yuv_picture_read(uint8_t* picture)
{
    if (supersample_factor > 1) {
        // Top row first, as the PNG frames' path reads it.
        read_target_supersampled(supersample_factor, picture, size_t(picture_box.w) * 3);
        return;
    }
    // Bottom row first, as GL holds it; the conversion reads the rows upwards.
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    frame_target_bind();
    glReadPixels(0, 0, picture_box.w, picture_box.h, GL_RGBA, GL_UNSIGNED_BYTE, picture);
    glPopClientAttrib();
}

size_t yuv_frame_bytes()
{
    return yuv420_frame_bytes(frame_width, frame_height);
}

void yuv_frame_from_picture(const uint8_t* picture, uint8_t* yuv)
{
    const int pixel_bytes = picture_pixel_bytes();
    const ptrdiff_t row = ptrdiff_t(picture_box.w) * pixel_bytes;
    PictureRows rows =
        pixel_bytes == 4 ? PictureRows{picture + (picture_box.h - 1) * row, -row, 4} : PictureRows{picture, row, 3};
    yuv_from_picture(rows, frame_width, frame_height, picture_box, yuv);
}
