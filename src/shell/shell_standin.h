// Control of the stand-in shell, which keeps the machine running idle until told to exit.
#pragma once

// The idle shell ends at its next slice, as EXIT would end the real one.
void SHELL_StandinRequestExit();
