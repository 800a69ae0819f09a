// Shared between the EMS driver and its VCPI server.
#pragma once

#include <cstdint>

#include "hardware/memory.h"

class CALLBACK_HandlerObject;

constexpr uint16_t EMM_MAX_HANDLES = 200;
constexpr uint32_t EMM_MAX_PHYS = 4;  // frame pages
constexpr uint16_t EMM_SYSTEM_HANDLE = 0;
constexpr uint16_t EMM_SYSTEM_PAGES = 24;  // 16 KB pages of the system handle
constexpr uint16_t NULL_HANDLE = 0xFFFF;
constexpr uint16_t NULL_PAGE = 0xFFFF;

enum : uint8_t {
    EMM_NO_ERROR = 0x00,
    EMM_INVALID_HANDLE = 0x83,
    EMM_FUNC_NOSUP = 0x84,
    EMM_OUT_OF_HANDLES = 0x85,
    EMM_OUT_OF_LOG = 0x88,
    EMM_ZERO_PAGES = 0x89,
    EMM_LOG_OUT_RANGE = 0x8A,
    EMM_ILL_PHYS = 0x8B,
    EMM_PAGE_MAP_SAVED = 0x8D,
    EMM_NO_SAVED_PAGE_MAP = 0x8E,
    EMM_INVALID_SUB = 0x8F,
    EMM_ATTR_UNDEF = 0x90,
    EMM_VOLATILE_NOSUP = 0x91,
    EMM_MOVE_TOO_LONG = 0x96,
    EMM_NOT_FOUND = 0xA0,
};

struct EmsPageMapping {
    uint16_t handle;
    uint16_t page;
};

struct EmmHandleEntry {
    uint16_t pages;  // NULL_HANDLE: free
    MemHandle first_page;
    uint8_t name[8];
    bool saved_map_present;
    EmsPageMapping saved_map[EMM_MAX_PHYS];
};

extern EmmHandleEntry emm_handles[EMM_MAX_HANDLES];
extern EmsPageMapping ems_frame_mappings[EMM_MAX_PHYS];
extern uint8_t ems_kind;

bool EMM_ValidHandle(uint16_t handle);
// The 4 KB page holding 4 KB page n (0-3) of a handle's logical page.
MemHandle EMM_PageOf(uint16_t handle, uint16_t logical, uint32_t n);

struct VcpiState {
    bool enabled;
    uint8_t master_pic_base, slave_pic_base;
    uint32_t pm_entry_offset;
    uint32_t private_area;
};
extern VcpiState vcpi_state;

void VCPI_Setup(CALLBACK_HandlerObject& pm_entry, CALLBACK_HandlerObject& monitor);
void VCPI_Int67();
// Returns a processor left in virtual-8086 mode under the server to real mode.
void VCPI_ShutDown();
