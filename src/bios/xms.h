// The XMS driver: extended memory by handle through a far-call entry found with INT 2Fh
// AX=4300h/4310h, block moves, locks, the A20 gate and upper memory blocks.
#pragma once

#include <cstdint>

#include "hardware/memory.h"

class Section;

constexpr uint32_t XMS_HANDLES = 50;  // handle 0 is never handed out

enum : uint8_t {
    XMS_FUNCTION_NOT_IMPLEMENTED = 0x80,
    HIGH_MEMORY_NOT_EXIST = 0x90,
    XMS_OUT_OF_SPACE = 0xA0,
    XMS_OUT_OF_HANDLES = 0xA1,
    XMS_INVALID_HANDLE = 0xA2,
    XMS_INVALID_SOURCE_HANDLE = 0xA3,
    XMS_INVALID_SOURCE_OFFSET = 0xA4,
    XMS_INVALID_DEST_HANDLE = 0xA5,
    XMS_INVALID_DEST_OFFSET = 0xA6,
    XMS_INVALID_LENGTH = 0xA7,
    XMS_BLOCK_NOT_LOCKED = 0xAA,
    XMS_BLOCK_LOCKED = 0xAB,
    UMB_ONLY_SMALLER_BLOCK = 0xB0,
    UMB_NO_BLOCKS_AVAILABLE = 0xB1,
};

uint8_t XMS_QueryFreeMemory(uint32_t& largestFree, uint32_t& totalFree);
uint8_t XMS_AllocateMemory(uint32_t size, uint16_t& handle);
uint8_t XMS_FreeMemory(uint16_t handle);
uint8_t XMS_MoveMemory(PhysPt bpt);
uint8_t XMS_LockMemory(uint16_t handle, uint32_t& address);
uint8_t XMS_UnlockMemory(uint16_t handle);
uint8_t XMS_GetHandleInformation(uint16_t handle, uint8_t& lockCount, uint8_t& numFree, uint32_t& size);
uint8_t XMS_ResizeMemory(uint16_t handle, uint32_t newSize);
uint8_t XMS_EnableA20(bool enable);
uint8_t XMS_GetEnabledA20();

void XMS_Init(Section* sec);
