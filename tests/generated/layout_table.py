#!/usr/bin/env python3
"""Checks every key of every built-in keyboard layout against the Debian keymap it comes from.

Writes the table of what each key should type, read from the keymaps themselves (console-data and
xkb-data), then runs the core's test program, which loads every entry of the built-in libraries for
each of its code pages, presses each key in each plane through the keyboard interrupt and compares
the BIOS buffer with the table. Every entry the libraries must carry is listed here, numbered ones
included, so that an entry missing from the libraries fails too.

usage: layout_table.py TABLE TEST-PROGRAM [RUNNER...]
Exits 77 (skipped) where the Debian data packages are not installed.
"""
import os
import subprocess
import sys
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "kbdgen"))

NEEDED = {"/usr/share/keymaps/i386": "console-data", "/usr/share/X11/xkb/symbols": "xkb-data",
          "/usr/include/X11/keysymdef.h": "x11proto-dev"}

# The entries of keyboard.sys, keybrd2.sys and keybrd3.sys: language codes and their number.
ENTRIES = {
    "keyboard.sys": "BE,FR 120; BR 275; BR 274; CF,CA 58; CF,CA 445; CF 501; CZ; CZ 243; DK 159; DV,USDV 103; "
                    "FR 189; GR,DE 129; GR,DE 453; HU; HU 208; IT 141; IT 142; JP,JP106; LA 171; LH,USDVL 103; "
                    "NL 143; NO 155; PL 457; PL 214; PO 163; RH,USDVR 103; SF 150; SG,SD 150; SK 245; "
                    "SP 172,ES 173; SU,SV,FI 153; UK 166; UK 168; US 103; YU,BA,HR,SI 234",
    "keybrd2.sys": "BG 442; BG 241; CE 441; CE 443; GK,EL 319; GK,EL 220; GK,EL 459; IS 458; IS 161,IS 197; "
                   "RO 333; RO 446; RU 441; RU 443; RX 441; RX 443; TR 179; TR 440; TT; TT 443; YC,SR 118; "
                   "YC,SR 450",
    "keybrd3.sys": "AZ; BL,BY 463; BN; ET,EE 454; FO; HY; KA; KK; KY; LT 212; LT 210; LT 211; LT 221; LT 456; "
                   "LV; LV 455; MK 449; MN,MO; MT,ML; MT,ML 47; NE; NG; PH; SQ 452; SQ 448; TJ; TM; UR,UA; "
                   "UR,UA 465; UX 103; UZ; VI 461",
}

# Entries that start on their Latin keys: none of their code pages holds a letter of their script.
LATIN_FIRST = {"BN", "HY", "KA", "NE"}


def listed(text):
    """[(code, number)...] per entry of a library's list above; a number stands for every code before it
    that has none."""
    out = []
    for entry in text.split("; "):
        codes, pending = [], []
        for part in entry.split(","):
            name, _, number = part.partition(" ")
            pending.append(name)
            if number:
                codes += [(n, int(number)) for n in pending]
                pending = []
        codes += [(n, 0) for n in pending]
        out.append(codes)
    return out


STATES = ("plain", "shift", "caps", "altgr", "shiftaltgr", "ctrlalt", "shiftctrlalt", "ctrl")


def main():
    missing = sorted({pkg for path, pkg in NEEDED.items() if not os.path.exists(path)})
    if missing:
        print("skipped: needs the Debian packages " + " ".join(missing))
        return 77
    table, program, runner = sys.argv[1], sys.argv[2], sys.argv[3:]
    del sys.argv[1:]  # the generator reads its own arguments when imported
    import kbdgen

    errors = []
    for lib, _, layouts in kbdgen.LIBRARIES:
        want = listed(ENTRIES[lib])
        have = [codes for codes, _, _, _ in layouts]
        if have != want:
            errors.append("%s: the generator has %s, the libraries carry %s" % (lib, have, want))
    if errors:
        print("\n".join(errors))
        return 1

    lines = []
    for lib, _, layouts in kbdgen.LIBRARIES:
        for codes, path, cps, opts in layouts:
            name = codes[0][0] + (str(codes[0][1]) if codes[0][1] else "")
            keymap = kbdgen.load_keymap(path, opts)
            national = opts.get("national")
            altgr = national != 2
            latin = kbdgen.View(keymap, 0, altgr=altgr)
            if national is None:
                modes = [("start", latin)]
            else:
                own = kbdgen.View(keymap, national, altgr=altgr)
                first = latin if codes[0][0] in LATIN_FIRST else own
                modes = [("start", first), ("latin", latin), ("national", own)]
            for cp in cps:
                for mode, view in modes:
                    lines += view_lines(name, cp, mode, view, latin, altgr)
    with open(table, "w") as f:
        f.write("\n".join(lines) + "\n")
    r = subprocess.run(runner + [program, "--gtest_filter=BuiltinLayouts.EveryKeyMatchesItsKeymap"],
                       env=dict(os.environ, KARVEL_LAYOUT_TABLE=table))
    return r.returncode


def byte(ch, cp):
    """The byte of a character in a code page (None: the page lacks it). Where a page lacks a letter,
    the layouts type what DOS users typed for it."""
    import kbdgen
    return kbdgen.to_byte(ch, cp)


def ascii(sym):
    return sym and sym.char and len(sym.char) == 1 and 0x20 <= ord(sym.char) < 0x7F


def view_lines(name, cp, mode, view, latin, altgr):
    """Lines "NAME CP MODE KEY STATE EXPECTED": EXPECTED the key words in the BIOS buffer (hex, comma
    separated), "-" for none, "bios" for what the BIOS gives without a layout. A dead key's line is
    followed by lines for the dead key then space, and then each key that types a character. Where a
    national mode leaves a plane empty, the Latin mode's ASCII character stands (the entry's base)."""
    import kbdgen
    out = []

    def words(sym, code, latin_sym):
        if sym is None or not (sym.char or sym.dead):
            sym = latin_sym if ascii(latin_sym) else None
        if sym is None:
            return "bios"
        if sym.dead:
            return "-"
        b = byte(sym.char, cp) if len(sym.char) == 1 else None
        return "%04x" % (code << 8 | b) if b else "-"

    typed = {}  # key -> byte of its plain character in this page
    for code in kbdgen.PRINTABLE_KEYS:
        plain = view.keys[code][0]
        if plain and plain.char and len(plain.char) == 1 and byte(plain.char, cp):
            typed[code] = plain.char
    chars = set(s.char for syms in view.keys.values() for s in syms if s and s.char and len(s.char) == 1)
    for code in kbdgen.PRINTABLE_KEYS:
        plain, shift, ag, sag = view.keys[code]
        lplain, lshift, lag, lsag = latin.keys[code]
        if not altgr:
            ag = sag = lag = lsag = None
        letter = view.letter(code)
        control = "bios"
        for p in (plain, lplain):
            if p and p.char and "a" <= p.char <= "z":
                control = "%04x" % (code << 8 | (ord(p.char) & 0x1F))
                break
        expect = {"plain": words(plain, code, lplain), "shift": words(shift, code, lshift),
                  "caps": words(shift, code, lshift) if letter else words(plain, code, lplain),
                  "altgr": words(ag, code, lag), "shiftaltgr": words(sag, code, lsag),
                  "ctrlalt": words(ag, code, lag), "shiftctrlalt": words(sag, code, lsag), "ctrl": control}
        for state in STATES:
            out.append("%s %d %s %02x %s %s" % (name, cp, mode, code, state, expect[state]))
        for state, sym in (("plain", plain), ("shift", shift), ("altgr", ag), ("shiftaltgr", sag)):
            if sym and sym.dead:
                out += dead_lines(name, cp, mode, code, state, sym.dead, typed, chars)
    return out


def dead_lines(name, cp, mode, code, state, mark, typed, chars):
    """A dead key followed by space and by each key typing a character: the composition where the page
    holds it, else the accent and the key's character; a dead key the page gives no use gives
    nothing, and the next key types as it stands."""
    import kbdgen
    spacing = next(forms for accent, forms in kbdgen.DEAD.values() if accent == mark)
    own = next((b for b in (byte(c, cp) for c in spacing) if b), None)
    pairs = {}
    for ch in sorted(chars):
        result = unicodedata.normalize("NFC", ch + mark)
        if ch != " " and len(result) == 1 and byte(ch, cp) and byte(result, cp):
            pairs.setdefault(byte(ch, cp), byte(result, cp))
    usable = own is not None or pairs
    out = []
    after = [(0x39, " ")] + sorted(typed.items())
    for key, ch in after:
        b = byte(ch, cp)
        if not usable:
            seq = [key << 8 | b]
        elif key == 0x39 and own:
            seq = [key << 8 | own]
        elif key != 0x39 and b in pairs and b != 0x20:
            seq = [key << 8 | pairs[b]]
        else:
            seq = [key << 8 | (own or 0x20), key << 8 | b]
        out.append("%s %d %s %02x dead-%s-%02x %s" % (name, cp, mode, code, state, key,
                                                      ",".join("%04x" % w for w in seq)))
    return out


if __name__ == "__main__":
    sys.exit(main())
