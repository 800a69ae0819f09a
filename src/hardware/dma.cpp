// 8237 DMA controllers. Transfers do not run on their own: a device asks its channel to move a
// block when it needs one, and the channel copies between guest RAM and the device's buffer.
#include <algorithm>
#include <cstring>

#include "hardware/dma.h"

#include "hardware/inout.h"
#include "hardware/memory.h"
#include "machine/karvel.h"
#include "machine/logging.h"
#include "machine/setup.h"
#include "machine/support.h"

static const uint32_t kDmaEmsMapPages = 0x110;   // pages below 1 MB + 64 KB that are translated
static const uint32_t kDmaEmsFrameFirst = 0xe0;  // EMS page frame at E000h
static const uint32_t kDmaEmsFramePages = 0x10;
static const uint32_t kDmaDefaultWrap = 0xffff;
static const uint32_t kDmaPageShift = 12;
static const uint32_t kDmaPageMask = (1u << kDmaPageShift) - 1;

// Controller registers 8-15.
enum : uint32_t {
    DMA_REG_STATUS = 0x8,
    DMA_REG_REQUEST = 0x9,
    DMA_REG_SINGLE_MASK = 0xa,
    DMA_REG_MODE = 0xb,
    DMA_REG_CLEAR_FLIPFLOP = 0xc,
    DMA_REG_MASTER_CLEAR = 0xd,
    DMA_REG_CLEAR_MASK = 0xe,
    DMA_REG_ALL_MASKS = 0xf,
};
static const uint32_t kDmaMaskBit = 0x04;
static const uint32_t kDmaModeAutoinit = 0x10;
static const uint32_t kDmaModeIncrement = 0x20;

class DmaController {
public:
    explicit DmaController(uint8_t num);
    ~DmaController();
    DmaController(const DmaController&) = delete;
    DmaController& operator=(const DmaController&) = delete;

    DmaChannel* GetChannel(uint8_t chan) const {
        return chan < 4 ? DmaChannels[chan] : nullptr;
    }
    void WriteControllerReg(uint32_t reg, uint32_t val, uint32_t len);
    uint32_t ReadControllerReg(uint32_t reg, uint32_t len);

private:
    // The address and count registers take two byte accesses, low byte first.
    bool NextByteIsLow() {
        const bool low = !flipflop;
        flipflop = !flipflop;
        return low;
    }

    uint8_t ctrlnum;
    bool flipflop = false;  // false: the next address or count byte is the low byte
    DmaChannel* DmaChannels[4];
    IO_ReadHandleObject DMA_ReadHandler[18];
    IO_WriteHandleObject DMA_WriteHandler[18];
};

static DmaController* DmaControllers[2] = {nullptr, nullptr};
// Physical pages seen by transfers for pages 0-10Fh; the EMS frame part is a snapshot taken when
// the guest last programmed a controller.
uint32_t ems_board_mapping[kDmaEmsMapPages];
static uint32_t dma_wrapping = kDmaDefaultWrap;

// The 16-bit word with its low or high byte replaced by val.
static inline uint32_t WithByte(uint32_t word, uint32_t val, bool low) {
    return low ? (word & 0xff00) | val : (word & 0x00ff) | (val << 8);
}

static void UpdateEMSMapping() {
    for (uint32_t i = 0; i < kDmaEmsFramePages; i++) {
        ems_board_mapping[kDmaEmsFrameFirst + i] = paging.firstmb[kDmaEmsFrameFirst + i];
    }
}

static inline uint32_t dma_translate_page(uint32_t page) {
    if (page >= kDmaEmsFrameFirst && page < kDmaEmsFrameFirst + kDmaEmsFramePages) return ems_board_mapping[page];
    if (page < kDmaEmsMapPages) return paging.firstmb[page];
    return page;
}

// Copies size units between guest memory and a host buffer, in runs that end at a page, at the
// wrap of the address and at the bound past which the wrap is reported, so that sound cards'
// block transfers cost a copy rather than a page lookup per byte. A run never crosses a page, and
// RAM ends at a page, so each run lies wholly inside or outside RAM: outside it reads as FFh and
// is not written. Writes go where the CPU's would: straight into RAM, through the handler of a
// page that holds translated code (which clears the translations they overwrite), and nowhere
// on pages that take no writes (ROM, pages with no memory behind them).
static void dma_block(bool to_guest, uint32_t spage, uint32_t offset, uint8_t* data, uint32_t size, uint8_t dma16) {
    const uint32_t highpart_addr_page = spage >> kDmaPageShift;
    size <<= dma16;
    offset <<= dma16;
    const uint32_t dma_wrap = ((0xffffu << dma16) + dma16) | dma_wrapping;
    const uint32_t bound = dma_wrapping << dma16;
    const uint64_t ram = MEM_RamSize();
    uint8_t* const base = MemBase;
    bool warned = false;
    while (size) {
        if (offset > bound && !warned) {
            LOG(Dma, Debug, "DMA segbound wrapping (%s): %x:%x size %dx [%x] wrap %x", to_guest ? "write" : "read", spage,
                        offset, static_cast<int>(size), dma16, dma_wrapping);
            warned = true;
        }
        offset &= dma_wrap;
        const uint32_t page = dma_translate_page(highpart_addr_page + (offset >> kDmaPageShift));
        const uint64_t phys = (static_cast<uint64_t>(page) << kDmaPageShift) | (offset & kDmaPageMask);
        uint64_t run = static_cast<uint64_t>(kDmaPageMask) + 1 - (offset & kDmaPageMask);
        run = std::min<uint64_t>(run, size);
        run = std::min<uint64_t>(run, static_cast<uint64_t>(dma_wrap) - offset + 1);
        if (offset <= bound) run = std::min<uint64_t>(run, static_cast<uint64_t>(bound) - offset + 1);
        const uint32_t n = static_cast<uint32_t>(run);
        if (phys >= ram) {
            if (!to_guest) std::memset(data, 0xff, n);
        } else if (!to_guest) {
            std::memcpy(data, base + phys, n);
        } else {
            PageHandler* const h = MEM_GetPageHandler(page);
            if (h->flags & PFLAG_HASCODE) {
                for (uint32_t i = 0; i < n; ++i) h->writeb(static_cast<uint32_t>(phys + i), data[i]);
            } else if (h->flags & PFLAG_WRITEABLE) {
                std::memcpy(base + phys, data, n);
            }
        }
        data += n;
        offset += n;
        size -= n;
    }
}

// ---------------------------------------------------------------------------------------------
// Channels

DmaChannel::DmaChannel(uint8_t num, bool dma16)
    : pagebase(0), baseaddr(0), curraddr(0), basecnt(0), currcnt(0), channum(num), pagenum(0),
      DMA16(dma16 ? 1 : 0), increment(true), autoinit(false), masked(true), tcount(false), request(false),
      callback(nullptr) {
    // The cascade input of the second controller never transfers.
    if (num == 4) increment = false;
}

void DmaChannel::Register_Callback(DMA_CallBack cb) {
    callback = cb;
    SetMask(masked);
    // The callback may have ended the transfer and left the channel at once (the GUS does).
    request = callback != nullptr;
}

void DmaChannel::SetPage(uint8_t val) {
    pagenum = val;
    pagebase = static_cast<uint32_t>(pagenum >> DMA16) << (16 + DMA16);
}

void DmaChannel::ReachedTC() {
    tcount = true;
    DoCallBack(DMA_REACHED_TC);
}

uint32_t DmaChannel::Transfer(bool to_guest, uint32_t want, uint8_t* buffer) {
    uint32_t done = 0;
    curraddr &= dma_wrapping;
    for (;;) {
        const uint32_t left = static_cast<uint32_t>(currcnt) + 1;
        if (want < left) {
            dma_block(to_guest, pagebase, curraddr, buffer, want, DMA16);
            done += want;
            curraddr += want;
            currcnt = static_cast<uint16_t>(currcnt - want);
            return done;
        }
        dma_block(to_guest, pagebase, curraddr, buffer, left, DMA16);
        buffer += left << DMA16;
        want -= left;
        done += left;
        ReachedTC();
        if (autoinit) {
            currcnt = basecnt;
            curraddr = baseaddr;
            if (want) continue;
            UpdateEMSMapping();
        } else {
            curraddr += left;
            currcnt = 0xffff;
            masked = true;
            UpdateEMSMapping();
            DoCallBack(DMA_MASKED);
        }
        return done;
    }
}

uint32_t DmaChannel::Read(uint32_t want, uint8_t* buffer) {
    return Transfer(false, want, buffer);
}

uint32_t DmaChannel::Write(uint32_t want, const uint8_t* buffer) {
    // The buffer is only read on this path.
    return Transfer(true, want, const_cast<uint8_t*>(buffer));
}

// ---------------------------------------------------------------------------------------------
// Controllers

void DmaController::WriteControllerReg(uint32_t reg, uint32_t val, uint32_t /*len*/) {
    DmaChannel* chan;
    switch (reg) {
    case 0x0:
    case 0x2:
    case 0x4:
    case 0x6: {
        UpdateEMSMapping();
        chan = GetChannel(static_cast<uint8_t>(reg >> 1));
        const bool low = NextByteIsLow();
        chan->baseaddr = static_cast<uint16_t>(WithByte(chan->baseaddr, val, low));
        chan->curraddr = WithByte(chan->curraddr, val, low);
        break;
    }
    case 0x1:
    case 0x3:
    case 0x5:
    case 0x7: {
        UpdateEMSMapping();
        chan = GetChannel(static_cast<uint8_t>(reg >> 1));
        const bool low = NextByteIsLow();
        chan->basecnt = static_cast<uint16_t>(WithByte(chan->basecnt, val, low));
        chan->currcnt = static_cast<uint16_t>(WithByte(chan->currcnt, val, low));
        break;
    }
    case DMA_REG_STATUS:  // command register
    case DMA_REG_REQUEST:
        break;
    case DMA_REG_SINGLE_MASK:
        if (!(val & kDmaMaskBit)) UpdateEMSMapping();
        GetChannel(val & 3)->SetMask((val & kDmaMaskBit) != 0);
        break;
    case DMA_REG_MODE:
        UpdateEMSMapping();
        chan = GetChannel(val & 3);
        chan->autoinit = (val & kDmaModeAutoinit) != 0;
        chan->increment = (val & kDmaModeIncrement) != 0;
        break;
    case DMA_REG_CLEAR_FLIPFLOP:
        flipflop = false;
        break;
    case DMA_REG_MASTER_CLEAR:
        for (uint8_t ct = 0; ct < 4; ct++) {
            chan = GetChannel(ct);
            chan->SetMask(true);
            chan->tcount = false;
        }
        flipflop = false;
        break;
    case DMA_REG_CLEAR_MASK:
        UpdateEMSMapping();
        for (uint8_t ct = 0; ct < 4; ct++) GetChannel(ct)->SetMask(false);
        break;
    case DMA_REG_ALL_MASKS:
        UpdateEMSMapping();
        for (uint8_t ct = 0; ct < 4; ct++) GetChannel(ct)->SetMask((val & (1u << ct)) != 0);
        break;
    default:
        break;
    }
}

uint32_t DmaController::ReadControllerReg(uint32_t reg, uint32_t /*len*/) {
    DmaChannel* chan;
    switch (reg) {
    case 0x0:
    case 0x2:
    case 0x4:
    case 0x6: {
        chan = GetChannel(static_cast<uint8_t>(reg >> 1));
        return NextByteIsLow() ? (chan->curraddr & 0xff) : ((chan->curraddr >> 8) & 0xff);
    }
    case 0x1:
    case 0x3:
    case 0x5:
    case 0x7: {
        chan = GetChannel(static_cast<uint8_t>(reg >> 1));
        return NextByteIsLow() ? (chan->currcnt & 0xff) : ((chan->currcnt >> 8) & 0xff);
    }
    case DMA_REG_STATUS: {
        uint32_t ret = 0;
        for (uint8_t ct = 0; ct < 4; ct++) {
            chan = GetChannel(ct);
            if (chan->tcount) ret |= 1u << ct;
            chan->tcount = false;
            if (chan->request) ret |= 1u << (4 + ct);
        }
        return ret;
    }
    default:
        return 0xff;
    }
}

// ---------------------------------------------------------------------------------------------
// Port handlers

static DmaChannel* dma_page_channel(uint32_t port) {
    switch (port) {
    case 0x81: return GetDMAChannel(2);
    case 0x82: return GetDMAChannel(3);
    case 0x83: return GetDMAChannel(1);
    case 0x87: return GetDMAChannel(0);
    case 0x89: return GetDMAChannel(6);
    case 0x8a: return GetDMAChannel(7);
    case 0x8b: return GetDMAChannel(5);
    case 0x8f: return GetDMAChannel(4);
    default: return nullptr;
    }
}

static void DMA_Write_Port(uint32_t port, uint32_t val, uint32_t iolen) {
    if (port < 0x10) {
        if (DmaControllers[0]) DmaControllers[0]->WriteControllerReg(port, val, iolen);
    } else if (port >= 0xc0 && port <= 0xdf) {
        if (DmaControllers[1]) DmaControllers[1]->WriteControllerReg((port - 0xc0) >> 1, val, iolen);
    } else if (DmaChannel* chan = dma_page_channel(port)) {
        UpdateEMSMapping();
        chan->SetPage(static_cast<uint8_t>(val));
    }
}

static uint32_t DMA_Read_Port(uint32_t port, uint32_t iolen) {
    if (port < 0x10) {
        if (DmaControllers[0]) return DmaControllers[0]->ReadControllerReg(port, iolen);
    } else if (port >= 0xc0 && port <= 0xdf) {
        if (DmaControllers[1]) return DmaControllers[1]->ReadControllerReg((port - 0xc0) >> 1, iolen);
    } else if (DmaChannel* chan = dma_page_channel(port)) {
        return chan->pagenum;
    }
    return 0xff;
}

DmaController::DmaController(uint8_t num) : ctrlnum(num) {
    for (uint8_t i = 0; i < 4; i++) {
        DmaChannels[i] = new DmaChannel(static_cast<uint8_t>(i + ctrlnum * 4), ctrlnum == 1);
    }
    for (uint32_t i = 0; i < 0x10; i++) {
        // Address and count registers also take word accesses as one register access.
        const uint32_t mask = (i < 8) ? (IO_WIDTH_BYTE | IO_WIDTH_WORD) : IO_WIDTH_BYTE;
        const uint32_t port = (ctrlnum == 0) ? i : 0xc0 + (i << 1);
        DMA_WriteHandler[i].Install(port, DMA_Write_Port, mask);
        DMA_ReadHandler[i].Install(port, DMA_Read_Port, mask);
    }
    const uint32_t page_first = (ctrlnum == 0) ? 0x81 : 0x89;
    const uint32_t page_last = (ctrlnum == 0) ? 0x87 : 0x8f;
    DMA_WriteHandler[0x10].Install(page_first, DMA_Write_Port, IO_WIDTH_BYTE, 3);
    DMA_ReadHandler[0x10].Install(page_first, DMA_Read_Port, IO_WIDTH_BYTE, 3);
    DMA_WriteHandler[0x11].Install(page_last, DMA_Write_Port, IO_WIDTH_BYTE, 1);
    DMA_ReadHandler[0x11].Install(page_last, DMA_Read_Port, IO_WIDTH_BYTE, 1);
}

DmaController::~DmaController() {
    for (DmaChannel* chan : DmaChannels) delete chan;
}

// ---------------------------------------------------------------------------------------------
// Public functions

DmaChannel* GetDMAChannel(uint8_t chan) {
    if (chan < 4) return DmaControllers[0] ? DmaControllers[0]->GetChannel(chan) : nullptr;
    if (chan < 8) return DmaControllers[1] ? DmaControllers[1]->GetChannel(chan - 4) : nullptr;
    return nullptr;
}

void CloseSecondDMAController() {
    delete DmaControllers[1];
    DmaControllers[1] = nullptr;
}

bool SecondDMAControllerAvailable() {
    return DmaControllers[1] != nullptr;
}

void DMA_SetWrapping(uint32_t wrap) {
    dma_wrapping = wrap;
}

void DMA_Setup(bool second) {
    DMA_Release();
    dma_wrapping = kDmaDefaultWrap;
    DmaControllers[0] = new DmaController(0);
    if (second) DmaControllers[1] = new DmaController(1);
    for (uint32_t i = 0; i < kDmaEmsMapPages; i++) ems_board_mapping[i] = i;
}

void DMA_Release() {
    for (DmaController*& ctrl : DmaControllers) {
        delete ctrl;
        ctrl = nullptr;
    }
}

class DMA : public Module_base {
public:
    explicit DMA(Section* configuration) : Module_base(configuration) {
        DMA_Setup(machine == MACHINE_EGA || machine == MACHINE_VGA);
    }
    ~DMA() override {
        DMA_Release();
    }
};

static DMA* dma_module = nullptr;

void DMA_Destroy(Section* /*sec*/) {
    delete dma_module;
    dma_module = nullptr;
}

void DMA_Init(Section* sec) {
    delete dma_module;
    dma_module = new DMA(sec);
    sec->AddDestroyFunction(&DMA_Destroy, false);
}
