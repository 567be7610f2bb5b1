// The GL driver's libraries, loaded on a worker thread at launch. Loading Mesa's driver and
// the LLVM it links costs about 100 ms of relocations on the thread that makes the first
// GL window; done here it overlaps the sound layer, SDL's start and the picture decoding,
// and SDL's own loading later finds the libraries in place.
#include "host/host.h"
#include "support/support.h"

#include <dlfcn.h>
#include <link.h>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

// The library GLVND hands GLX calls to for Mesa, and the driver Mesa's loader opens (every
// Mesa driver of the DRI folder is one file under several names, so loading one loads the
// one a GPU would use too).
static const char glx_vendor_library[] = "libGLX_mesa.so.0";
static const char dri_driver[] = "swrast_dri.so";

static void load_gl_driver()
{
    void* vendor = dlopen(glx_vendor_library, RTLD_LAZY | RTLD_LOCAL);
    if (!vendor)
        return;
    // The DRI folder lies beside the vendor library, as Mesa was built.
    link_map* map = nullptr;
    if (dlinfo(vendor, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name)
        return;
    std::string path = map->l_name;
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return;
    path = path.substr(0, slash) + "/dri/" + dri_driver;
    // Mesa's own flags, so that its dlopen of the same file only counts a reference.
    if (access(path.c_str(), R_OK) == 0 && dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL))
        trace_step("GL driver loaded ahead");
}

// Starts loading the GL driver beside the start-up; see host.h.
void start_loading_gl_driver()
{
    // A driver folder of the user's own choosing is Mesa's to find.
    if (getenv("LIBGL_DRIVERS_PATH") || getenv("LIBGL_DRIVERS_DIR"))
        return;
    std::thread(load_gl_driver).detach();
}
