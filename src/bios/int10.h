// Video BIOS state (stand-in until the video BIOS is built): only the flags the machine type sets.
#pragma once

struct Int10State {
    bool vesaNoLfb;   // linear frame buffer modes refused
    bool vesaOldVbe;  // VESA 1.2 reported, modes 120h and above hidden
};

extern Int10State int10;
