#pragma once

#include "cpu/recompiler/code_page.h"

// Bytes the area must have free before a block is started.
constexpr uint32_t kDynMaxBlockBytes = 8192;
// No instruction is started once a block's code is this long.
constexpr uint32_t kDynBlockBytesSoftLimit = 6144;

// Translates the block at offset of page; the block may hold no instruction (the first one is
// handed to the interpreter). Null when no descriptor is left.
// lin_page is the linear page the block starts in; the block may run on into the next one.
DynBlock *DynTranslate(CodePageHandlerDynRec *page, uint32_t offset, bool big, uint32_t lin_page);
