// Stand-ins for the on-screen keyboard until it is built. Each does the
// least the entry points rely on.
#include "frontend/virezedo.h"
#include "frontend/virezedo_mapper.h"
#include "frontend/virezedo_options.h"
#include "frontend/vkbd.h"
#include "machine/cross.h"
#include "machine/setup.h"
#include "shell/shell.h"

// ---- On-screen keyboard ----

void VKBD_Present(uint32_t* buffer, bool newPicture, uint32_t width, uint32_t height, uint32_t pitch) {
    if (video_cb) video_cb(newPicture ? buffer : nullptr, width, height, pitch);
}

// It never shows, so it takes no input.
void VKBD_Input() {}
bool VKBD_Visible() { return false; }
