#!/usr/bin/env python3
"""Regenerates the generated sources from their tools and Debian's data and compares them byte for
byte with the committed ones, so that a change to either side shows.

usage: regenerate.py OUTDIR      (the regenerated files and their differences go there)
Exits 77 (skipped) where the Debian data packages are not installed.
"""
import difflib
import os
import subprocess
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

NEEDED = {"/usr/share/keymaps/i386": "console-data", "/usr/share/X11/xkb/symbols": "xkb-data",
          "/usr/include/X11/keysymdef.h": "x11proto-dev",
          "/usr/share/consolefonts/default8x16.psf.gz": "console-data",
          "/usr/share/consolefonts/Uni2-VGA16.psf.gz": "console-setup-linux",
          "/usr/share/unifont/unifont.hex": "unifont"}

# Committed file, the tool that writes it.
GENERATED = [
    ("src/dos/keyboard_libraries.cpp", "tools/kbdgen/kbdgen.py"),
    ("src/dos/codepage_fonts.cpp", "tools/fontgen/cpfontgen.py"),
    ("src/bios/fonts.cpp", "tools/fontgen/fontgen.py"),
    ("src/video/scalers/scaler_hq_cases.h", "tools/hqcases/hqcases.py"),
]


def main():
    missing = sorted({pkg for path, pkg in NEEDED.items() if not os.path.exists(path)})
    if missing:
        print("skipped: needs the Debian packages " + " ".join(missing))
        return 77
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    runs = []
    for target, tool in GENERATED:
        out = open(os.path.join(out_dir, os.path.basename(target)), "wb")
        runs.append((target, tool, out, subprocess.Popen([sys.executable, os.path.join(ROOT, tool)], stdout=out,
                                                         stderr=subprocess.PIPE)))
    failed = False
    for target, tool, out, run in runs:
        _, err = run.communicate()
        out.close()
        if run.returncode:
            print("%s failed:\n%s" % (tool, err.decode(errors="replace")))
            failed = True
            continue
        made = open(out.name, "rb").read()
        kept = open(os.path.join(ROOT, target), "rb").read()
        if made != kept:
            diff = list(difflib.unified_diff(kept.decode(errors="replace").splitlines(),
                                             made.decode(errors="replace").splitlines(),
                                             target, "%s now" % tool, lineterm="", n=1))
            print("%s differs from what %s writes now (%d diff lines, first ones below; regenerate it with "
                  "python3 %s > %s):" % (target, tool, len(diff), tool, target))
            print("\n".join(diff[:40]))
            failed = True
        else:
            print("%s: as %s writes it" % (target, tool))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
