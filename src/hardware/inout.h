// The I/O port bus: per-port, per-width handler tables, the default handlers of unclaimed
// ports, the I/O delay, and the virtual-8086 I/O-fault path.
#pragma once

#include <cstdint>

class Section;

using IO_ReadHandler = uint32_t (*)(uint32_t port, uint32_t iolen);
using IO_WriteHandler = void (*)(uint32_t port, uint32_t val, uint32_t iolen);

// Width masks for registration (combinable); handlers receive the width in bytes.
enum : uint32_t {
    IO_WIDTH_BYTE = 1,
    IO_WIDTH_WORD = 2,
    IO_WIDTH_DWORD = 4,
    IO_WIDTH_ALL = IO_WIDTH_BYTE | IO_WIDTH_WORD | IO_WIDTH_DWORD,
};
constexpr uint32_t IO_MAX = 65536 + 3;  // room for a split word or dword at port 0xFFFF
constexpr uint32_t IOF_QUEUESIZE = 16;

// Indexed [width][port], width 0 byte, 1 word, 2 dword; null means the default handler.
extern IO_ReadHandler io_readhandlers[3][IO_MAX];
extern IO_WriteHandler io_writehandlers[3][IO_MAX];

void IO_RegisterReadHandler(uint32_t port, IO_ReadHandler handler, uint32_t mask, uint32_t range = 1);
void IO_RegisterWriteHandler(uint32_t port, IO_WriteHandler handler, uint32_t mask, uint32_t range = 1);
void IO_FreeReadHandler(uint32_t port, uint32_t mask, uint32_t range = 1);
void IO_FreeWriteHandler(uint32_t port, uint32_t mask, uint32_t range = 1);

// Owner of one registered port range, released when the object is destroyed. Register is the
// registering function of the direction; registering a null handler frees the range.
template <typename Handler, void (*Register)(uint32_t, Handler, uint32_t, uint32_t)>
class IO_HandleObject {
public:
    IO_HandleObject() = default;
    IO_HandleObject(const IO_HandleObject &) = delete;
    IO_HandleObject &operator=(const IO_HandleObject &) = delete;
    ~IO_HandleObject();
    void Install(uint32_t port, Handler handler, uint32_t mask, uint32_t range = 1);
    void Uninstall();

private:
    bool installed = false;
    uint32_t m_port = 0;
    uint32_t m_mask = 0;
    uint32_t m_range = 0;
};

using IO_ReadHandleObject = IO_HandleObject<IO_ReadHandler, IO_RegisterReadHandler>;
using IO_WriteHandleObject = IO_HandleObject<IO_WriteHandler, IO_RegisterWriteHandler>;

// Port accesses with the I/O delay; in virtual-8086 mode a port the task may not touch goes to
// the guest's monitor.
uint8_t IO_ReadB(uint32_t port);
uint16_t IO_ReadW(uint32_t port);
uint32_t IO_ReadD(uint32_t port);
void IO_WriteB(uint32_t port, uint8_t val);
void IO_WriteW(uint32_t port, uint16_t val);
void IO_WriteD(uint32_t port, uint32_t val);

// Fills every table with the default handlers and empties the I/O-fault queue (tests use it
// without a configuration).
void IO_Setup();
void IO_Init(Section *sec);
void IO_Destroy(Section *sec);
