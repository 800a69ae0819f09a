#!/usr/bin/env python3
"""Writes src/dos/keyboard_libraries.cpp, the three keyboard layout libraries built into the core
(keyboard.sys, keybrd2.sys, keybrd3.sys), in the library format the layout reader takes.

Sources, both Debian's keyboard data:
  - the Linux console keymaps of console-data (/usr/share/keymaps/i386/*/*.kmap.gz and the files
    they include), GPL-2, see /usr/share/doc/console-data/copyright. Their keycodes 1-88 are the PC
    scan codes 01h-58h.
  - for the layouts console-data lacks, the X keyboard layouts of xkb-data
    (/usr/share/X11/xkb/symbols, the sections named in LIBRARIES and what they include), MIT/X11
    style permissive licences, see /usr/share/doc/xkb-data/copyright. Their key names (<AE01>,
    <AC10>...) stand for the PC keys; keysym names become characters through the Unicode notes of
    X's keysymdef.h (x11proto-dev). Only the first group is read. Includes merge as X merges them:
    a later definition replaces the levels it gives, NoSymbol keeps a level, VoidSymbol empties it.

What the generator takes from a keymap, per key: the plain, shift, AltGr and shift+AltGr characters
(console: named keysyms, U+xxxx, numbers in the keymap's charset; X: levels 1 to 4), its dead keys,
and whether it follows Caps Lock (the keymap marks it a letter, or its plain and shift characters
are the two cases of one letter). Control characters are those of the letters, where the layout moved
them. Characters become bytes of each code page of the layout through Python's codecs (808 and 872
are 866 and 855 with the euro sign; 853 comes from ../fontgen/cp853.py). Dead-key combinations are
the Unicode compositions of the dead key's accent with every character the layout types, as far as
the code page holds the result; a dead key followed by space gives the accent. A dead key that does
nothing in a code page (no form of its accent, no composition there: hook, horn, dot below) gives
nothing there.

A layout entry holds submapping 0 (code page 0) with the ASCII characters, then one submapping per
code page with the rest: its own characters, dead keys (commands 200+), characters the code page
lacks (command 160: the key gives nothing) and its dead-key table. Additional planes: 0 AltGr,
1 Shift+AltGr, 2 Ctrl+Alt, 3 Shift+Ctrl+Alt (the same characters, for keyboards without AltGr),
4 Ctrl (only where the control character differs from the US keyboard's).

Layouts whose keymaps switch between Latin and national letters (Cyrillic, Greek, and the X layouts
of other scripts, whose Latin mode is X's US layout) get two submappings per code page, national
first: Ctrl+Left Shift selects the Latin one and Ctrl+Right Shift the national one (commands 120+
reloading the layout with that submapping). Where none of the entry's code pages holds a letter of
the national mode (BN, HY, KA, NE), the Latin submappings come first, so that the layout starts on
its Latin keys.

Code pages: an entry gets the DOS code pages, among those the code-page loader knows, that hold most
of its letters, the ones with built-in fonts first. Where no such page holds some of its letters,
the keys that type them give nothing; the generated file's header lists every such character per
entry. For the layouts from xkb-data (and console-data's kk and kg, which earlier had no entry):
  - TT (ru(tt)): Tatar's ә ө ү җ ң һ and their capitals (its AltGr Russian letters are kept);
  - AZ (az(latin), 857 and 850): ə Ə, and the roman numeral on Shift+3;
  - KK (kk): ә ң ғ ү ұ қ ө һ and their capitals (і types i, as in the Ukrainian layouts);
  - KY (kg): ң ө ү and their capitals;
  - MN/MO (mn(basic)): ө ү and their capitals;
  - TJ (tj(basic)): ғ ӣ қ ӯ ҳ ҷ and their capitals;
  - UZ (uz(cyrillic)): ғ қ ҳ and their capitals (ў is in 866);
  - MT/ML (mt(basic), 853 first): no Maltese letter; the euro sign (Shift+3) only in 858;
  - VI (vn(basic), 850): ă ơ ư đ and their capitals, the dong sign, the combining tone marks of
    the number row, the hook and dot-below dead keys (the grave, acute and tilde dead keys on
    AltGr work, and â ê ô are in 850);
  - NG (ng(basic)): the naira sign on Shift+4;
  - PH (ph(basic)): ə ı İ œ, the peso sign and the combining marks on AltGr;
  - FO (fo(basic)), SQ (al(basic)), TM (tm(basic), 852 holds every Turkmen letter): no letter of
    the language, only some AltGr symbols of X's Latin set (arrows, fractions, quotation marks);
  - BN (bd(basic): Bengali), HY (am(basic): Armenian), KA (ge(basic): Georgian), NE (np(basic):
    Nepali): every letter of the script, which no DOS code page here holds: the national mode types
    only the layout's ASCII and Latin-1 punctuation; these entries start on the Latin layout
    (Ctrl+Right Shift gives the national mode).
Where two numbered entries have one Debian layout (MT and MT 47, SQ 452 and 448, TT and TT 443), both
come from it. Neither console-data nor xkb-data has a Chechen layout: CE 441 and CE 443 are the Russian
keymaps of RU 441 and RU 443 (ru and ru-ms), as Chechen keyboards are the Russian one with the letter
Ӏ (palochka) added. Ӏ is left out: no DOS code page holds it, so its key could only give nothing.

Run by hand, output committed: regenerating needs the Debian packages console-data, xkb-data and
x11proto-dev; the build does not. Where they are installed, the tests regenerate the file and compare
(tests/generated/regenerate.py), and check every key of every entry against the keymaps
(tests/generated/layout_table.py).

usage: kbdgen.py [KEYMAPDIR] > src/dos/keyboard_libraries.cpp   (KEYMAPDIR default
/usr/share/keymaps)
       kbdgen.py --dump KEYMAP [CHARSET [MODE]]   the keys a keymap gives, to check a layout by eye
                 (KEYMAP a path under KEYMAPDIR/i386 or xkb:FILE(SECTION); MODE 2, 16... for the
                 national mode of a console keymap, any for an X layout's)
"""
import codecs
import gzip
import os
import re
import sys
import unicodedata

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fontgen"))
import cp853  # noqa: E402,F401  (code page 853's codec, which Python lacks)
from fontgen import comment_lines  # noqa: E402

KEYMAPS = sys.argv[1] if len(sys.argv) > 1 and sys.argv[1] != "--dump" else "/usr/share/keymaps"

# ---- Keysym names ----

ASCII_NAMES = (
    "space exclam quotedbl numbersign dollar percent ampersand apostrophe parenleft parenright asterisk "
    "plus comma minus period slash zero one two three four five six seven eight nine colon semicolon less "
    "equal greater question at").split()
ASCII_NAMES2 = "bracketleft backslash bracketright asciicircum underscore grave".split()
ASCII_NAMES3 = "braceleft bar braceright asciitilde".split()
LATIN1_NAMES = (
    "nobreakspace exclamdown cent sterling currency yen brokenbar section diaeresis copyright ordfeminine "
    "guillemotleft notsign hyphen registered macron degree plusminus twosuperior threesuperior acute mu "
    "paragraph periodcentered cedilla onesuperior masculine guillemotright onequarter onehalf threequarters "
    "questiondown Agrave Aacute Acircumflex Atilde Adiaeresis Aring AE Ccedilla Egrave Eacute Ecircumflex "
    "Ediaeresis Igrave Iacute Icircumflex Idiaeresis ETH Ntilde Ograve Oacute Ocircumflex Otilde Odiaeresis "
    "multiply Ooblique Ugrave Uacute Ucircumflex Udiaeresis Yacute THORN ssharp agrave aacute acircumflex "
    "atilde adiaeresis aring ae ccedilla egrave eacute ecircumflex ediaeresis igrave iacute icircumflex "
    "idiaeresis eth ntilde ograve oacute ocircumflex otilde odiaeresis division oslash ugrave uacute "
    "ucircumflex udiaeresis yacute thorn ydiaeresis").split()

NAMES = {}
for i, n in enumerate(ASCII_NAMES):
    NAMES[n] = chr(0x20 + i)
for i, n in enumerate(ASCII_NAMES2):
    NAMES[n] = chr(0x5B + i)
for i, n in enumerate(ASCII_NAMES3):
    NAMES[n] = chr(0x7B + i)
for i, n in enumerate(LATIN1_NAMES):
    NAMES[n] = chr(0xA0 + i)
for c in "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz":
    NAMES[c] = c
NAMES.update({
    "multiplication": "×", "pound": "£", "pilcrow": "¶", "Oslash": "Ø", "tilde": "~", "circumflex": "^",
    "no-break_space": "\u00a0", "paragraph_sign": "§", "soft_hyphen": "\u00ad", "rightanglequote": "»",
    "euro": "€", "caron": "ˇ", "breve": "˘", "ogonek": "˛", "doubleacute": "˝", "abovedot": "˙",
    "lstroke": "ł", "Lstroke": "Ł", "dstroke": "đ", "Dstroke": "Đ", "hstroke": "ħ", "Hstroke": "Ħ",
    "tslash": "ŧ", "Tslash": "Ŧ", "dotlessi": "ı", "idotless": "ı", "Idotabove": "İ", "Iabovedot": "İ",
    "oe": "œ", "OE": "Œ", "eng": "ŋ", "ENG": "Ŋ", "kra": "ĸ", "overscore": "‾", "doubleunderscore": "‗",
    "Ooblique": "Ø", "oslash": "ø", "terminalsigma": "ς", "finalsmallsigma": "ς", "ydiaeresis": "ÿ",
    "Ydiaeresis": "Ÿ", "lamda": "λ", "Lamda": "Λ", "ksi": "ξ", "Ksi": "Ξ", "khi": "χ", "Khi": "Χ",
    "accent": "΄", "dialytika": "΅",
})
GREEK = ("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho sigma tau "
         "upsilon phi chi psi omega").split()
HEBREW = {"alef": "א", "bet": "ב", "gimel": "ג", "dalet": "ד", "he": "ה", "vav": "ו", "zayin": "ז",
          "het": "ח", "tet": "ט", "yod": "י", "finalkaf": "ך", "kaf": "כ", "lamed": "ל", "finalmem": "ם",
          "mem": "מ", "finalnun": "ן", "nun": "נ", "samekh": "ס", "ayin": "ע", "finalpe": "ף", "pe": "פ",
          "finaltsadi": "ץ", "tsadi": "צ", "qof": "ק", "resh": "ר", "shin": "ש", "tav": "ת"}
ACCENTS = {"acute": "ACUTE", "grave": "GRAVE", "circumflex": "CIRCUMFLEX", "diaeresis": "DIAERESIS",
           "tilde": "TILDE", "ring": "RING ABOVE", "cedilla": "CEDILLA", "caron": "CARON", "ogonek": "OGONEK",
           "breve": "BREVE", "doubleacute": "DOUBLE ACUTE", "abovedot": "DOT ABOVE", "macron": "MACRON",
           "stroke": "STROKE"}

# Dead keys: accent (combining mark), their spacing forms in order of preference.
DEAD = {
    "dead_grave": ("\u0300", "`"), "dead_acute": ("\u0301", "´'"), "dead_circumflex": ("\u0302", "^"),
    "dead_tilde": ("\u0303", "~"), "dead_diaeresis": ("\u0308", "¨\""), "dead_cedilla": ("\u0327", "¸,"),
    "dead_macron": ("\u0304", "¯-"), "dead_breve": ("\u0306", "˘^"), "dead_kbreve": ("\u0306", "˘^"),
    "dead_abovedot": ("\u0307", "˙."), "dead_abovering": ("\u030a", "°˚"), "dead_caron": ("\u030c", "ˇ^"),
    "dead_kcaron": ("\u030c", "ˇ^"), "dead_doubleacute": ("\u030b", "˝\""),
    "dead_kdoubleacute": ("\u030b", "˝\""),
    "dead_ogonek": ("\u0328", "˛,"), "dead_kogonek": ("\u0328", "˛,"),
    "dead_belowdot": ("\u0323", ""), "dead_hook": ("\u0309", ""), "dead_horn": ("\u031b", ""),
}
DEAD_ORDER = ["\u0300", "\u0301", "\u0302", "\u0303", "\u0308", "\u0327", "\u0304", "\u0306", "\u0307",
              "\u030a", "\u030b", "\u030c", "\u0328", "\u0323", "\u0309", "\u031b"]


def keysym_char(name):
    """The character of a named keysym, or None."""
    if name in NAMES:
        return NAMES[name]
    if name in HEBREW:
        return HEBREW[name]
    low = name.lower()
    if low in GREEK:
        case = "SMALL" if name[0].islower() else "CAPITAL"
        return unicodedata.lookup("GREEK %s LETTER %s" % (case, low.replace("lambda", "lamda").upper()))
    if low.startswith(("cyrillic_", "ukrainian_cyrillic_", "bielorussian_cyrillic_")):
        n = re.sub(r"^(ukrainian|bielorussian)_", "", low)
        n = re.sub(r"letter_(short_)?ii$", r"letter_\1i", n)
        for old, new in (("_kha", "_ha"), ("_ge", "_ghe"), ("_ia", "_ya"), ("_iu", "_yu"), ("_yeri", "_yeru"),
                         ("_reversed_e", "_e")):
            if n.endswith(old):
                n = n[:-len(old)] + new
        if low.startswith(("ukrainian", "bielorussian")) and n.endswith("letter_i"):
            n = n[:-1] + "byelorussian-ukrainian_i"
        try:
            return unicodedata.lookup(n.replace("_", " ").upper())
        except KeyError:
            return None
    m = re.fullmatch(r"([A-Za-z])(" + "|".join(ACCENTS) + r")", name)
    if m:
        case = "SMALL" if m.group(1).islower() else "CAPITAL"
        try:
            return unicodedata.lookup("LATIN %s LETTER %s WITH %s" %
                                      (case, m.group(1).upper(), ACCENTS[m.group(2)]))
        except KeyError:
            return None
    return None


# ---- Keymap files ----

MODIFIERS = {"plain": 0, "shift": 1, "altgr": 2, "control": 4, "alt": 8, "shiftl": 16, "shiftr": 32,
             "ctrll": 64, "ctrlr": 128, "capsshift": 256}


class Sym:
    """One keysym: a character (`char`), a dead key (`dead`: its combining mark) or a control code
    (`control`, for the control plane)."""

    def __init__(self, char=None, dead=None, control=None, letter=False):
        self.char, self.dead, self.control, self.letter = char, dead, control, letter


def parse_sym(token, charset, euro_file):
    letter = token.startswith("+")
    if letter:
        token = token[1:]
    if token.startswith("U+"):
        return Sym(char=chr(int(token[2:], 16)), letter=letter)
    if re.fullmatch(r"0x[0-9a-fA-F]+|[0-9]+", token):
        if token.startswith("0x"):
            value = int(token, 16)
        else:
            value = int(token, 8) if token.startswith("0") and len(token) > 1 else int(token)
        kind, value = value >> 8, value & 0xFF
        if kind == 0x0B:
            letter = True
        elif kind != 0:
            return None
        if value < 0x20:
            return None
        if charset == "mik":
            # The Bulgarian DOS page: the Cyrillic alphabet in 80h-BFh.
            return Sym(char=chr(0x410 + value - 0x80) if 0x80 <= value < 0xC0 else chr(value), letter=letter)
        return Sym(char=bytes([value]).decode(charset), letter=letter)
    if token in DEAD:
        return Sym(dead=DEAD[token][0])
    if token == "currency" and euro_file:
        return Sym(char="€")  # that include file puts the euro sign where keyboards show it
    ch = keysym_char(token)
    if charset == "iso8859_7" and token.lower() in GREEK:
        ch = unicodedata.lookup("GREEK %s LETTER %s" % ("SMALL" if token[0].islower() else "CAPITAL",
                                                         token.upper().replace("LAMBDA", "LAMDA")))
    if ch is None:
        return None
    return Sym(char=ch, letter=letter or (len(ch) == 1 and "a" <= ch.lower() <= "z" and len(token) == 1))


def find_include(name, where):
    dirs = [where, os.path.join(KEYMAPS, "i386", "include"), os.path.join(KEYMAPS, "include")]
    for d in dirs:
        for suffix in ("", ".gz", ".inc.gz", ".kmap.gz", ".map.gz"):
            path = os.path.join(d, name + suffix)
            if os.path.isfile(path):
                return path
    sys.exit("include %s not found (from %s)" % (name, where))


CHARSETS = {"iso-8859-1": "latin-1", "iso-8859-2": "iso8859_2", "iso-8859-4": "iso8859_4",
            "iso-8859-5": "iso8859_5", "iso-8859-7": "iso8859_7", "iso-8859-9": "iso8859_9",
            "iso-8859-15": "iso8859_15",
            "iso-8859-16": "iso8859_16", "iso-8859-13": "iso8859_13", "koi8-r": "koi8_r", "koi8-u": "koi8_u",
            "cp1251": "cp1251", "unicode": "latin-1"}


class Keymap:
    def __init__(self, path, charset=None, base=None):
        self.keys = {}  # keycode -> {modifier mask: Sym}
        self.forced = charset is not None
        self.charset = charset or "iso-8859-1"
        if self.charset != "mik":
            codecs.lookup(CHARSETS.get(self.charset, self.charset))
        self.columns = list(range(256))
        if base:
            # A keymap made to be loaded over another one.
            self.read(os.path.join(KEYMAPS, "i386", base))
        self.read(path)

    def read(self, path):
        raw = gzip.open(path).read() if path.endswith(".gz") else open(path, "rb").read()
        text = raw.decode("latin-1")
        text = text.replace("\\\n", " ")
        euro = os.path.basename(path).startswith("euro")
        for line in text.split("\n"):
            line = re.sub(r"(^|\s)[#!].*", "", line).strip()
            if not line:
                continue
            words = line.split()
            head = words[0].lower()
            if head == "include":
                columns = self.columns  # an included file's column list is its own
                self.read(find_include(line.split('"')[1], os.path.dirname(path)))
                self.columns = columns
            elif head == "charset":
                if not self.forced:
                    self.charset = line.split('"')[1]
            elif head == "keymaps":
                cols = []
                for part in words[1].split(","):
                    a, _, b = part.partition("-")
                    cols.extend(range(int(a), int(b or a) + 1))
                self.columns = cols
            elif "keycode" in [w.lower() for w in words] and "=" in line:
                left, right = line.split("=", 1)
                lw = left.split()
                k = [w.lower() for w in lw].index("keycode")
                code = int(lw[k + 1], 0)
                mods = [w.lower() for w in lw[:k]]
                cs = CHARSETS.get(self.charset, self.charset)
                syms = [parse_sym(t, cs, euro) for t in right.split()]
                key = self.keys.setdefault(code, {})
                if mods:
                    mask = sum(MODIFIERS[m] for m in mods)
                    if syms:
                        key[mask] = syms[0]
                elif len(syms) == 1:
                    s = syms[0]
                    key.clear()
                    if s and s.char and s.letter and s.char.lower() != s.char.upper():
                        # A lone letter: its two cases.
                        key[0] = Sym(char=s.char.lower(), letter=True)
                        key[1] = Sym(char=s.char.upper(), letter=True)
                    else:
                        for m in self.columns:
                            key[m] = s
                else:
                    for m, s in zip(self.columns, syms):
                        key[m] = s


# ---- X keyboard data ----

XKB_SYMBOLS = "/usr/share/X11/xkb/symbols"
KEYSYMDEF = "/usr/include/X11/keysymdef.h"
# Where an XkbKeymap keeps a national layout's four levels, above the US layout's at 0-3.
XKB_NATIONAL = 0x200
# The X key names of the PC keys the layouts set.
XKB_KEYS = {"TLDE": 0x29, "BKSL": 0x2B, "AC12": 0x2B, "LSGT": 0x56, "SPCE": 0x39}
for _row, _start, _count in (("AE", 0x02, 12), ("AD", 0x10, 12), ("AC", 0x1E, 11), ("AB", 0x2C, 10)):
    for _i in range(_count):
        XKB_KEYS["%s%02d" % (_row, _i + 1)] = _start + _i
EMPTY = object()  # NoSymbol: the level keeps what it had
_keysyms = []
unknown_keysyms = set()


def xkb_keysyms():
    """Keysym names and values to characters, from the Unicode notes of X's keysymdef.h."""
    if not _keysyms:
        names, values = {}, {}
        for line in open(KEYSYMDEF, encoding="latin-1"):
            m = re.match(r"#define XK_(\w+)\s+0x([0-9a-fA-F]+)\s*/\*\s*\(?U\+([0-9A-Fa-f]+)", line)
            if m:
                names.setdefault(m.group(1), chr(int(m.group(3), 16)))
                values.setdefault(int(m.group(2), 16), chr(int(m.group(3), 16)))
        _keysyms.extend((names, values))
    return _keysyms


def xkb_sym(token):
    """A level's keysym as a Sym; None for VoidSymbol (nothing), EMPTY for NoSymbol."""
    if token == "NoSymbol":
        return EMPTY
    if token.lower() == "voidsymbol":
        return None
    if token in DEAD:
        return Sym(dead=DEAD[token][0])
    names, values = xkb_keysyms()
    ch = None
    if re.fullmatch(r"U[0-9A-Fa-f]{4,6}", token):
        ch = chr(int(token[1:], 16))
    elif re.fullmatch(r"0x[0-9a-fA-F]+", token):
        value = int(token, 16)
        ch = chr(value - 0x1000000) if value >= 0x1000000 else values.get(value)
    else:
        ch = names.get(token)
    if ch is None:
        unknown_keysyms.add(token)
        return None
    return Sym(char=ch)


def split_top(text, sep):
    """Splits at sep outside brackets, braces and parentheses."""
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c in "{[(":
            depth += 1
        elif c in "}])":
            depth -= 1
        elif c == sep and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    parts.append(text[start:])
    return [p.strip() for p in parts if p.strip()]


_sections = {}


def xkb_sections(name):
    """The symbol sections of an X symbols file: {section: body}, and the default section's name."""
    if name not in _sections:
        text = open(os.path.join(XKB_SYMBOLS, name), encoding="utf-8").read()
        text = re.sub(r"//.*", "", re.sub(r"/\*.*?\*/", " ", text, flags=re.S))
        sections, default = {}, None
        for m in re.finditer(r'((?:\w+\s+)*)xkb_symbols\s+"([^"]+)"\s*\{', text):
            depth, i = 1, m.end()
            while depth:
                depth += {"{": 1, "}": -1}.get(text[i], 0)
                i += 1
            sections.setdefault(m.group(2), text[m.end():i - 1])
            if default is None and "default" in m.group(1).split():
                default = m.group(2)
        _sections[name] = sections, default or next(iter(sections))
    return _sections[name]


def merge_keys(into, keys, mode):
    """Merges key levels as X does: override replaces the levels given, augment fills only empty
    ones, replace takes the new key whole."""
    for code, levels in keys.items():
        if mode == "replace" or code not in into:
            into[code] = {}
        key = into[code]
        for n, sym in levels.items():
            if mode != "augment" or n not in key:
                key[n] = sym


def xkb_layout(section):
    """The first group of an X symbols section ("file" or "file(section)"), includes resolved:
    {scan code: {level index: Sym or None}}."""
    m = re.fullmatch(r"([\w-]+)(?:\(([\w-]+)\))?", section)
    sections, default = xkb_sections(m.group(1))
    # Includes end at their string, without a semicolon.
    body = re.sub(r'\b(include|augment|override|replace)(\s+"[^"]*")', r"\1\2;", sections[m.group(2) or default])
    keys = {}
    for st in split_top(body, ";"):
        inc = re.fullmatch(r'(include|augment|override|replace)\s+"([^"]*)"', st)
        if inc:
            mode = "override" if inc.group(1) == "include" else inc.group(1)
            for join, part in re.findall(r"([+|]?)([^+|]+)", inc.group(2)):
                part, _, group = part.partition(":")
                if group in ("", "1"):
                    merge_keys(keys, xkb_layout(part), "augment" if join == "|" else mode if not join else "override")
            continue
        key = re.fullmatch(r"(?:(override|augment|replace)\s+)?key\s+<(\w+)>\s*\{(.*)\}", st, re.S)
        if not key or key.group(2) not in XKB_KEYS:
            continue
        lists, unnamed = {}, 0
        for item in split_top(key.group(3), ","):
            named = re.fullmatch(r"symbols\s*\[\s*group(\d)\s*\]\s*=\s*(\[.*\])", item, re.I | re.S)
            if named:
                lists[int(named.group(1))] = named.group(2)
            elif item.startswith("["):
                unnamed += 1
                lists.setdefault(unnamed, item)
        if 1 not in lists:
            continue
        levels = {}
        for n, token in enumerate(split_top(lists[1][1:-1], ",")):
            if token.startswith("{"):
                token = split_top(token[1:-1], ",")[0]  # several keysyms on one level: the first
            levels[n] = xkb_sym(token)
        levels = {n: s for n, s in levels.items() if s is not EMPTY}
        merge_keys(keys, {XKB_KEYS[key.group(2)]: levels}, key.group(1) or "override")
    return keys


class XkbKeymap:
    """A layout of the X keyboard data in Keymap's form: levels 1-4 at the modifier masks 0-3 (plain,
    shift, AltGr, shift+AltGr). A national layout keeps its levels at XKB_NATIONAL + 0-3, over the US
    layout at 0-3 for its Latin mode."""

    def __init__(self, section, national=False):
        self.keys = {}
        for layer, base in ([("us", 0), (section, XKB_NATIONAL)] if national else [(section, 0)]):
            for code, levels in xkb_layout(layer).items():
                key = self.keys.setdefault(code, {})
                for n, sym in levels.items():
                    if n < 4 and sym is not None:
                        key[base + n] = sym
                plain = levels.get(0)
                if len(levels) == 1 and plain and plain.char and plain.char.upper() != plain.char:
                    key[base + 1] = Sym(char=plain.char.upper())  # a lone letter: its two cases
            # The space bar comes from X's pc symbols, which the layouts leave out.
            space = self.keys.setdefault(0x39, {})
            space.setdefault(base, Sym(char=" "))
            space.setdefault(base + 1, Sym(char=" "))


# ---- Code pages ----

def codec_for(cp):
    if cp == 808:
        return lambda ch: b"\xfd" if ch == "€" else ch.encode("cp866")
    if cp == 872:
        return lambda ch: b"\xcf" if ch == "€" else ch.encode("cp855")
    name = "cp%d" % cp
    codecs.lookup(name)
    return lambda ch: ch.encode(name)


# Graphic characters of the IBM code pages below 20h that keyboards type.
LOW_GLYPHS = {"¶": 0x14, "§": 0x15}
# Where the page lacks a letter, what DOS users typed for it.
APPROXIMATE = {"і": "i", "І": "I", "ґ": "г", "Ґ": "Г"}


def to_byte(ch, cp):
    enc = codec_for(cp)
    for c in (ch, APPROXIMATE.get(ch)):
        if c is None:
            continue
        try:
            b = enc(c)
            if len(b) == 1 and b[0] != 0:
                return b[0]
        except UnicodeEncodeError:
            pass
        if c in LOW_GLYPHS:
            return LOW_GLYPHS[c]
    return None


# ---- Layout data ----

SWALLOW = 160
PRINTABLE_KEYS = list(range(2, 14)) + list(range(16, 28)) + list(range(30, 42)) + list(range(43, 54)) + [57, 86]
US_CONTROL = {}
for row, start in (("qwertyuiop", 0x10), ("asdfghjkl", 0x1E), ("zxcvbnm", 0x2C)):
    for i, c in enumerate(row):
        US_CONTROL[start + i] = ord(c) & 0x1F
US_CONTROL.update({0x1A: 0x1B, 0x1B: 0x1D, 0x2B: 0x1C, 0x0C: 0x1F, 0x07: 0x1E})
PLANES = [(0x0800, 0x5000), (0x4800, 0x1000), (0x000C, 0x5000), (0x400C, 0x1000), (0x0004, 0x1008)]
LSHIFT, RSHIFT = 0x2A, 0x36


class View:
    """One mode of a keymap: per key, the symbols of its plain, shift, AltGr and shift+AltGr columns,
    and whether it follows Caps Lock."""

    def __init__(self, keymap, base, altgr=True):
        self.keys = {}
        for code in PRINTABLE_KEYS:
            cols = keymap.keys.get(code, {})
            plain, shift = cols.get(base), cols.get(base | 1)
            ag = cols.get(base | 2) if altgr else None
            sag = cols.get(base | 3) if altgr else None
            self.keys[code] = (plain, shift, ag, sag)

    def letter(self, code):
        # Marked a letter by the keymap, or (for keymaps that leave the mark out) an upper and lower
        # case pair on the plain and shift columns.
        plain, shift = self.keys[code][:2]
        if plain and plain.letter:
            return True
        return bool(plain and shift and plain.char and shift.char and plain.char.isalpha() and
                    plain.char != shift.char and plain.char.upper() == shift.char)

    def dead_keys(self):
        found = set()
        for syms in self.keys.values():
            for s in syms[:4]:
                if s and s.dead:
                    found.add(s.dead)
        return [d for d in DEAD_ORDER if d in found]


def plane_values(view, code):
    """Symbols for the key table's words 0-6, None where the plane gives nothing."""
    plain, shift, ag, sag = view.keys[code]

    # Every plane the keymap fills, even with a character another plane of the key has too
    # (Shift+AltGr+4 giving the $ of Shift+4).
    if ag and not (ag.char or ag.dead):
        ag = None
    if sag and not (sag.char or sag.dead):
        sag = None
    # Control characters of the letters, where the layout moved them.
    control = None
    if plain and plain.char and "a" <= plain.char <= "z" and (ord(plain.char) & 0x1F) != US_CONTROL.get(code):
        control = Sym(control=ord(plain.char) & 0x1F)
    vals = [plain if plain and (plain.char or plain.dead) else None,
            shift if shift and (shift.char or shift.dead) else None, ag, sag, ag, sag, control]
    return vals


def encode_entry(code, vals, flags):
    """A key table entry from (value, is_command) per word (None: nothing)."""
    while vals and vals[-1] is None:
        vals.pop()
    if not vals:
        return b""
    commands = 0
    chars = bytearray()
    for n, v in enumerate(vals):
        if v is None:
            chars.append(0)
        else:
            chars.append(v[0])
            if v[1]:
                commands |= 1 << n
    return bytes([code, (len(vals) - 1) | flags, commands]) + bytes(chars)


def base_table(view, caps_keys):
    """Submapping 0: the ASCII characters, the same in every code page. Only the keys that follow Caps
    Lock in every mode say so here: a submapping can add the flag but not take it away."""
    out = bytearray()
    for code in PRINTABLE_KEYS:
        vals = []
        for s in plane_values(view, code):
            if s and s.char and len(s.char) == 1 and 0x20 <= ord(s.char) < 0x7F:
                vals.append((ord(s.char), False))
            elif s and s.control is not None:
                vals.append((s.control, False))
            else:
                vals.append(None)
        out += encode_entry(code, vals, 0x40 if code in caps_keys else 0)
    return out


def codepage_table(view, base, cp, dead, caps_keys, extra=()):
    """A code page's submapping: what differs from the base view in this code page, and the keys that
    follow Caps Lock in this view only."""
    out = bytearray()
    base_bytes = {}
    for code in PRINTABLE_KEYS:
        base_bytes[code] = [(ord(s.char) if s and s.char and len(s.char) == 1 and 0x20 <= ord(s.char) < 0x7F
                             else s.control if s and s.control is not None else None)
                            for s in plane_values(base, code)]
    for code in PRINTABLE_KEYS:
        vals = []
        for n, s in enumerate(plane_values(view, code)):
            v = None
            if s is None:
                pass
            elif s.dead:
                v = (200 + dead.index(s.dead), True) if s.dead in dead else (SWALLOW, True)
            elif s.control is not None:
                v = (s.control, False)
            elif s.char:
                b = to_byte(s.char, cp) if len(s.char) == 1 else None
                v = (b, False) if b else (SWALLOW, True)
            if v and not v[1] and v[0] == base_bytes[code][n]:
                v = None
            vals.append(v)
        entry = encode_entry(code, vals, 0x40 if view.letter(code) else 0)
        if not entry and view.letter(code) and code not in caps_keys:
            entry = encode_entry(code, [(0, False)], 0x40)  # no character: the flag alone
        out += entry
    for code, vals in extra:
        out += encode_entry(code, vals, 0)
    return out


def dead_pairs(view, cp, mark):
    """A dead key's own character in a code page (None when the page has no form of the accent) and
    its (key character, result) pairs: space gives the accent, the layout's characters their
    compositions where the page holds both."""
    typed = set()
    for syms in view.keys.values():
        for s in syms[:4]:
            if s and s.char and len(s.char) == 1:
                typed.add(s.char)
    spacing = next(name for name, d in DEAD.items() if d[0] == mark)
    own = next((b for b in (to_byte(c, cp) for c in DEAD[spacing][1]) if b), None)
    pairs = [(0x20, own)] if own else []
    for ch in sorted(typed):
        if any(p[0] == to_byte(ch, cp) for p in pairs):
            continue
        if ch == " ":
            continue
        result = unicodedata.normalize("NFC", ch + mark)
        if len(result) != 1:
            continue
        k, r = to_byte(ch, cp), to_byte(result, cp)
        if k and r:
            pairs.append((k, r))
    return own, pairs


def usable_dead_keys(view, cp):
    """The view's dead keys that do something in the code page: the others give nothing there."""
    return [mark for mark in view.dead_keys() if dead_pairs(view, cp, mark)[1]]


def diacritics_table(view, cp, dead):
    if not dead:
        return None
    out = bytearray()
    for mark in dead:
        own, pairs = dead_pairs(view, cp, mark)
        out += bytes([own or 0x20, len(pairs)]) + b"".join(bytes(p) for p in pairs)
    out.append(0)
    return bytes(out)


def load_keymap(path, opts):
    """A console keymap (a path under KEYMAPS/i386) or, for "xkb:FILE(SECTION)", an X layout."""
    if path.startswith("xkb:"):
        return XkbKeymap(path[4:], national=opts.get("national") is not None)
    return Keymap(os.path.join(KEYMAPS, "i386", path), opts.get("charset"), opts.get("base"))


latin_start = []  # the entries whose Latin submappings come first


def holds_letters(view, cps):
    """Whether some code page holds a letter of the view beyond ASCII."""
    return any(s and s.char and s.char.isalpha() and ord(s.char) > 0x7F and to_byte(s.char, cp)
               for code in PRINTABLE_KEYS for s in view.keys[code] for cp in cps)


def layout_block(layout):
    codes, path, cps, opts = layout
    keymap = load_keymap(path, opts)
    national = opts.get("national")
    if national is None:
        base = View(keymap, 0)
        views = [base]
    else:
        own, base = View(keymap, national, altgr=national != 2), View(keymap, 0, altgr=national != 2)
        # The submapping a load takes is the first of its code page.
        views = [own, base]
        if not holds_letters(own, cps):
            views = [base, own]
            latin_start.append(codes[0][0])
    code_list = bytearray()
    for i, (name, number) in enumerate(codes):
        if i:
            code_list += b","
        code_list += bytes([number & 0xFF, number >> 8]) + name.encode()
    block = bytearray([len(code_list)]) + code_list
    k = len(block)
    subs = []  # (code page, key table, diacritics)
    caps_keys = set(code for code in PRINTABLE_KEYS if all(view.letter(code) for view in views))
    subs.append((0, base_table(base, caps_keys), None))
    n = len(cps)
    for v_index, view in enumerate(views):
        for c_index, cp in enumerate(cps):
            dead = usable_dead_keys(view, cp)
            extra = ()
            if national is not None:
                latin_sub = 1 + n * views.index(base) + c_index
                national_sub = 1 + n * (1 - views.index(base)) + c_index
                extra = [(LSHIFT, [None] * 6 + [(119 + latin_sub, True)]),
                         (RSHIFT, [None] * 6 + [(119 + national_sub, True)])]
            subs.append((cp, codepage_table(view, base, cp, dead, caps_keys, extra),
                         diacritics_table(view, cp, dead)))
    header = bytearray([len(subs), len(PLANES)]) + bytes(18)
    tables = bytearray()
    table_at = 0x14 + 8 * len(subs) + 8 * len(PLANES)
    sub_records = bytearray()
    for cp, keys, dia in subs:
        keys_off = table_at + len(tables)
        tables += keys + b"\x00"
        dia_off = 0
        if dia:
            dia_off = table_at + len(tables)
            tables += dia
        sub_records += bytes([cp & 0xFF, cp >> 8, keys_off & 0xFF, keys_off >> 8,
                              dia_off & 0xFF, dia_off >> 8, 0, 0])
    planes = bytearray()
    for req, forb in PLANES:
        planes += bytes([req & 0xFF, req >> 8, forb & 0xFF, forb >> 8, 0, 0, 0, 0])
    assert table_at + len(tables) < 0x10000
    block += header + sub_records + planes + tables
    assert len(block) - k == table_at + len(tables)
    return bytes(block)


def library(description, layouts):
    data = bytearray(b"KCF\x01\x00\x00") + bytes([len(description)]) + description.encode()
    for layout in layouts:
        block = layout_block(layout)
        data += bytes([(len(block) - 1) & 0xFF, (len(block) - 1) >> 8]) + block
    return bytes(data)


# ---- The libraries ----

WEST = [850, 437, 858]
US = [437, 850, 858]
CENTRAL = [852, 850]
CYRILLIC = [866, 808, 855, 872]
CYRILLIC_SERBIAN = [855, 872]
GREEK_CPS = [737, 869]
OVER_US = {"base": "qwerty/us.kmap.gz"}
SERBIAN_MODE = {"national": 2, "charset": "iso8859_5"}
ALTGR_MODE = {"national": 2, "charset": "koi8_r"}
XKB_MODE = {"national": XKB_NATIONAL}
TURKIC = [857, 850]
MALTESE = [853, 850, 858]


def c(*codes):
    return [(name, num) for name, num in codes]


LIBRARIES = [
    ("keyboard.sys", "Karvel keyboard layouts: Western and Central Europe, the Americas", [
        (c(("BE", 120), ("FR", 120)), "azerty/be-latin1.kmap.gz", WEST, {}),
        (c(("BR", 275)), "qwerty/br-abnt2.kmap.gz", [850, 437, 858, 860], {}),
        (c(("BR", 274)), "qwerty/br-latin1.kmap.gz", [850, 437, 858, 860], {}),
        (c(("CF", 58), ("CA", 58)), "qwerty/cf.kmap.gz", [850, 863, 437, 858], {}),
        (c(("CF", 445), ("CA", 445)), "qwerty/ca-multi.kmap.gz", [850, 863, 437, 858], {}),
        (c(("CF", 501)), "qwerty/cf.kmap.gz", [850, 863, 437, 858], {}),
        (c(("CZ", 0)), "qwerty/cz-lat2.kmap.gz", CENTRAL, {}),
        (c(("CZ", 243)), "qwertz/cz-us-qwertz.kmap.gz", CENTRAL, {}),
        (c(("DK", 159)), "qwerty/dk-latin1.kmap.gz", [850, 865, 437, 858], {}),
        (c(("DV", 103), ("USDV", 103)), "dvorak/dvorak.kmap.gz", US, {}),
        (c(("FR", 189)), "azerty/fr-latin1.kmap.gz", WEST, {}),
        (c(("GR", 129), ("DE", 129)), "qwertz/de-latin1.kmap.gz", WEST, {}),
        (c(("GR", 453), ("DE", 453)), "qwertz/de-latin1.kmap.gz", WEST, {}),
        (c(("HU", 0)), "qwerty/hu101.kmap.gz", CENTRAL, {}),
        (c(("HU", 208)), "qwertz/hu.kmap.gz", CENTRAL, {}),
        (c(("IT", 141)), "qwerty/it.kmap.gz", WEST, {}),
        (c(("IT", 142)), "qwerty/it2.kmap.gz", WEST, {}),
        (c(("JP", 0), ("JP106", 0)), "qwerty/jp106.kmap.gz", US, {}),
        (c(("LA", 171)), "qwerty/la-latin1.kmap.gz", WEST, {}),
        (c(("LH", 103), ("USDVL", 103)), "dvorak/dvorak-l.kmap.gz", US, {}),
        (c(("NL", 143)), "qwerty/nl.kmap.gz", WEST, {}),
        (c(("NO", 155)), "qwerty/no-latin1.kmap.gz", [850, 865, 437, 858], {}),
        (c(("PL", 457)), "qwerty/pl.kmap.gz", CENTRAL, {}),
        (c(("PL", 214)), "qwertz/pl-qwertz.kmap.gz", CENTRAL, {}),
        (c(("PO", 163)), "qwerty/pt-latin1.kmap.gz", [850, 860, 437, 858], {}),
        (c(("RH", 103), ("USDVR", 103)), "dvorak/dvorak-r.kmap.gz", US, {}),
        (c(("SF", 150)), "qwertz/fr_CH-latin1.kmap.gz", WEST, {}),
        (c(("SG", 150), ("SD", 150)), "qwertz/sg-latin1.kmap.gz", WEST, {}),
        (c(("SK", 245)), "qwertz/sk-qwertz.kmap.gz", CENTRAL, {}),
        (c(("SP", 172), ("ES", 173)), "qwerty/es.kmap.gz", WEST, {}),
        (c(("SU", 153), ("SV", 153), ("FI", 153)), "qwerty/fi-latin1.kmap.gz", WEST, {}),
        (c(("UK", 166)), "qwerty/uk.kmap.gz", WEST, {}),
        (c(("UK", 168)), "qwerty/uk.kmap.gz", WEST, {}),
        (c(("US", 103)), "qwerty/us.kmap.gz", US, {}),
        (c(("YU", 234), ("BA", 234), ("HR", 234), ("SI", 234)), "qwertz/croat.kmap.gz", CENTRAL, {}),
    ]),
    ("keybrd2.sys", "Karvel keyboard layouts: Eastern Europe, Greece, Turkey, Iceland", [
        (c(("BG", 442)), "qwerty/bg.kmap.gz", CYRILLIC, {"national": 2, "charset": "mik"}),
        (c(("BG", 241)), "qwerty/bg-cp1251.kmap.gz", CYRILLIC, {"national": 2, "charset": "cp1251"}),
        (c(("CE", 441)), "qwerty/ru.kmap.gz", CYRILLIC, ALTGR_MODE),
        (c(("CE", 443)), "qwerty/ru-ms.kmap.gz", CYRILLIC, ALTGR_MODE),
        (c(("GK", 319), ("EL", 319)), "qwerty/gr.kmap.gz", GREEK_CPS, {"national": 64}),
        (c(("GK", 220), ("EL", 220)), "qwerty/gr.kmap.gz", GREEK_CPS, {"national": 64}),
        (c(("GK", 459), ("EL", 459)), "qwerty/gr.kmap.gz", GREEK_CPS, {"national": 64}),
        (c(("IS", 458)), "qwerty/is-latin1.kmap.gz", [850, 861, 437, 858], {}),
        (c(("IS", 161), ("IS", 197)), "qwerty/is-latin1.kmap.gz", [850, 861, 437, 858], {}),
        (c(("RO", 333)), "qwerty/ro.kmap.gz", CENTRAL, {}),
        (c(("RO", 446)), "qwerty/ro-academic.kmap.gz", CENTRAL, {}),
        (c(("RU", 441)), "qwerty/ru.kmap.gz", CYRILLIC, ALTGR_MODE),
        (c(("RU", 443)), "qwerty/ru-ms.kmap.gz", CYRILLIC, ALTGR_MODE),
        (c(("RX", 441)), "qwerty/ru.kmap.gz", CYRILLIC, ALTGR_MODE),
        (c(("RX", 443)), "qwerty/ru-ms.kmap.gz", CYRILLIC, ALTGR_MODE),
        (c(("TR", 179)), "fgGIod/trf.kmap.gz", TURKIC, {}),
        (c(("TR", 440)), "qwerty/trq.kmap.gz", TURKIC, {}),
        (c(("TT", 0)), "xkb:ru(tt)", CYRILLIC, XKB_MODE),
        (c(("TT", 443)), "xkb:ru(tt)", CYRILLIC, XKB_MODE),
        (c(("YC", 118), ("SR", 118)), "qwerty/sr-cy.kmap.gz", CYRILLIC_SERBIAN, SERBIAN_MODE),
        (c(("YC", 450), ("SR", 450)), "qwerty/sr-cy.kmap.gz", CYRILLIC_SERBIAN, SERBIAN_MODE),
    ]),
    ("keybrd3.sys", "Karvel keyboard layouts: the Baltic, the Caucasus, Central Asia", [
        (c(("AZ", 0)), "xkb:az(latin)", TURKIC, {}),
        (c(("BL", 463), ("BY", 463)), "qwerty/by.kmap.gz", [866, 808, 855, 872], {"national": 16}),
        (c(("BN", 0)), "xkb:bd(basic)", US, XKB_MODE),
        (c(("ET", 454), ("EE", 454)), "qwerty/et.kmap.gz", [775, 850], {}),
        (c(("FO", 0)), "xkb:fo(basic)", [850, 865, 437, 858], {}),
        (c(("HY", 0)), "xkb:am(basic)", US, XKB_MODE),
        (c(("KA", 0)), "xkb:ge(basic)", US, XKB_MODE),
        (c(("KK", 0)), "qwerty/kk.kmap.gz", CYRILLIC, {"national": 2}),
        (c(("KY", 0)), "qwerty/kg.kmap.gz", CYRILLIC, {"national": 2}),
        (c(("LT", 212)), "qwerty/lt.kmap.gz", [775], {}),
        (c(("LT", 210)), "qwerty/lt.kmap.gz", [775], {}),
        (c(("LT", 211)), "qwerty/lt.l4.kmap.gz", [775], OVER_US),
        (c(("LT", 221)), "qwerty/lt.l4.kmap.gz", [775], OVER_US),
        (c(("LT", 456)), "qwerty/lt.kmap.gz", [775], {}),
        (c(("LV", 0)), "qwerty/lv-latin4.kmap.gz", [775], OVER_US),
        (c(("LV", 455)), "qwerty/lv-latin7.kmap.gz", [775], dict(OVER_US, charset="iso8859_13")),
        (c(("MK", 449)), "qwerty/mk.kmap.gz", CYRILLIC_SERBIAN, {"national": 2}),
        (c(("MN", 0), ("MO", 0)), "xkb:mn(basic)", CYRILLIC, XKB_MODE),
        (c(("MT", 0), ("ML", 0)), "xkb:mt(basic)", MALTESE, {}),
        (c(("MT", 47), ("ML", 47)), "xkb:mt(basic)", MALTESE, {}),
        (c(("NE", 0)), "xkb:np(basic)", US, XKB_MODE),
        (c(("NG", 0)), "xkb:ng(basic)", WEST, {}),
        (c(("PH", 0)), "xkb:ph(basic)", US, {}),
        (c(("SQ", 452)), "xkb:al(basic)", CENTRAL, {}),
        (c(("SQ", 448)), "xkb:al(basic)", CENTRAL, {}),
        (c(("TJ", 0)), "xkb:tj(basic)", CYRILLIC, XKB_MODE),
        (c(("TM", 0)), "xkb:tm(basic)", [852, 857], {}),
        (c(("UR", 0), ("UA", 0)), "qwerty/ua-utf.kmap.gz", [866, 808, 1125], {"national": 192}),
        (c(("UR", 465), ("UA", 465)), "qwerty/ua-utf.kmap.gz", [866, 808, 1125], {"national": 192}),
        (c(("UX", 103)), "qwerty/us-intl.iso01.kmap.gz", WEST, {}),
        (c(("UZ", 0)), "xkb:uz(cyrillic)", CYRILLIC, XKB_MODE),
        (c(("VI", 461)), "xkb:vn(basic)", WEST, {}),
    ]),
]



def left_out(layout):
    """The characters and dead keys a layout types that none of its code pages holds."""
    codes, path, cps, opts = layout
    keymap = load_keymap(path, opts)
    national = opts.get("national")
    views = [View(keymap, 0)] if national is None else [View(keymap, national, altgr=national != 2)]
    chars, dead = set(), set()
    for view in views:
        for code in PRINTABLE_KEYS:
            for sym in view.keys[code]:
                if sym and sym.char and not any(to_byte(sym.char, cp) for cp in cps):
                    chars.add(sym.char)
                if sym and sym.dead and not any(sym.dead in usable_dead_keys(view, cp) for cp in cps):
                    dead.add(sym.dead)
    return sorted(chars), sorted(dead)


def code_ranges(chars):
    """Characters as U+ code points, runs of neighbours as ranges."""
    points = sorted(set(ord(ch) for ch in chars))
    runs = []
    for p in points:
        if runs and p == runs[-1][1] + 1:
            runs[-1][1] = p
        else:
            runs.append([p, p])
    return " ".join("U+%04X" % a if a == b else "U+%04X-%04X" % (a, b) for a, b in runs)


def cpp_array(name, data):
    lines = ["const uint8_t %s[%d] = {" % (name, len(data))]
    for i in range(0, len(data), 16):
        lines.append("    " + " ".join("0x%02x," % b for b in data[i:i + 16]))
    lines.append("};")
    return "\n".join(lines)


def dump(path, charset=None, national=None):
    keymap = load_keymap(path, {"charset": charset, "national": national})
    if national and path.startswith("xkb:"):
        national = XKB_NATIONAL
    views = [View(keymap, 0)] + ([View(keymap, int(national))] if national else [])
    for view in views:
        for code in PRINTABLE_KEYS:
            cells = []
            for s in plane_values(view, code):
                cells.append("-" if s is None else s.char if s.char else "dead" + s.dead if s.dead
                             else "^%02X" % s.control)
            print("%02X %s %s" % (code, "L" if view.letter(code) else " ", " ".join(cells)))
        print("dead:", [hex(ord(d)) for d in view.dead_keys()])


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--dump":
        dump(*sys.argv[2:])
        return
    datas = [library(description, layouts) for _, description, layouts in LIBRARIES]
    out = []
    out.append("// Generated by tools/kbdgen/kbdgen.py; do not edit.")
    out.append("// The keyboard layout libraries built into the core, in the library format. Derived from Debian's")
    out.append("// keyboard data: the Linux console keymaps of console-data (GPL-2, see")
    out.append("// /usr/share/doc/console-data/copyright) and, marked xkb, the X keyboard layouts of xkb-data (MIT/X11")
    out.append("// style permissive licences, see /usr/share/doc/xkb-data/copyright); the generator's docstring says")
    out.append("// how.")
    out.append("//")
    for lib_name, _, layouts in LIBRARIES:
        out.append("// %s:" % lib_name)
        for codes, path, cps, opts in layouts:
            names = ", ".join("%s%s" % (n, " (%d)" % num if num else "") for n, num in codes)
            source = "xkb " + path[4:] if path.startswith("xkb:") else os.path.basename(path).replace(".kmap.gz", "")
            out.append("//   %-40s %-16s %s" % (names, source, " ".join(str(cp) for cp in cps)))
    out.append("// CE comes from the Russian keymaps (no Chechen one exists); its letter U+04C0, which no DOS code page")
    out.append("// holds, is left out.")
    out.append("// Starting on their Latin keys (no code page of theirs holds a letter of their script): %s." %
               ", ".join(latin_start))
    out.append("// Characters and dead keys none of the entry's code pages holds, which give nothing:")
    for lib_name, _, layouts in LIBRARIES:
        for layout in layouts:
            chars, dead = left_out(layout)
            if not chars and not dead:
                continue
            codes = ", ".join("%s%s" % (n, num or "") for n, num in layout[0])
            out += comment_lines("%s: %s." % (codes, code_ranges(chars + dead)))
    out.append('#include "dos/dos_keyboard_layout.h"')
    out.append("")
    out.append("namespace {")
    out.append("")
    arrays = []
    for (lib_name, description, layouts), data in zip(LIBRARIES, datas):
        var = "k" + "".join(part.capitalize() for part in re.split(r"[^a-z0-9]", lib_name) if part)
        arrays.append((lib_name, var, len(data)))
        out.append(cpp_array(var, data))
        out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("const KeyboardBuiltin keyboard_builtin_libraries[3] = {")
    for lib_name, var, size in arrays:
        out.append('    {"%s", %s, sizeof(%s)},' % (lib_name, var, var))
    out.append("};")
    sys.stdout.write("\n".join(out) + "\n")
    if unknown_keysyms:
        sys.stderr.write("keysyms without a character (left empty): %s\n" % " ".join(sorted(unknown_keysyms)))


if __name__ == "__main__":
    main()
