// Stack, string and flag instructions.
#include <cstdint>

#include "cpu/recompiler/dynrec_helpers.h"
#include "cpu/recompiler/translator.h"

bool TranslateStack(Translator &t, uint8_t op) {
    DynDecoder &dec = t.dec;
    if (dec.rep_or_lock) return false;
    const uint32_t vsize = dec.opsize32 ? 4 : 2;
    auto fits = [&]() { return !dec.overrun && dec.Length() <= kX86MaxInstructionBytes; };
    switch (op) {
        case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: case 0x56: case 0x57:
            if (!fits()) return false;
            t.LoadReg(vsize, HOST_R0, op & 7);
            t.Call(vsize == 4 ? reinterpret_cast<const void *>(dynrec_push_dword)
                              : reinterpret_cast<const void *>(dynrec_push_word));
            t.CheckFault();
            return true;
        case 0x58: case 0x59: case 0x5A: case 0x5B: case 0x5C: case 0x5D: case 0x5E: case 0x5F:
            if (!fits()) return false;
            t.Call(vsize == 4 ? reinterpret_cast<const void *>(dynrec_pop_dword)
                              : reinterpret_cast<const void *>(dynrec_pop_word));
            t.CheckFault();
            t.StoreReg(vsize, HOST_R1, op & 7);
            return true;
        default:
            return false;
    }
}
