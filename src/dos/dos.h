// DOS kernel interface the binding needs (stand-in until the kernel is built): the drive table.
#pragma once

class DOS_Drive;

constexpr unsigned DOS_DRIVES = 26;
// A: to Z:, null where nothing is mounted.
extern DOS_Drive* Drives[DOS_DRIVES];
