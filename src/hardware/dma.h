// 8237 DMA controllers: channels 0-3 (bytes) and, on EGA/VGA machines, channels 4-7 (words).
#pragma once

#include <cstdint>

class Section;

enum DMAEvent {
    DMA_REACHED_TC = 0,
    DMA_MASKED = 1,
    DMA_UNMASKED = 2,
};

class DmaChannel;
using DMA_CallBack = void (*)(DmaChannel* chan, DMAEvent event);

// One channel. Addresses and counts are in units: bytes on channels 0-3, words on 4-7.
class DmaChannel {
public:
    uint32_t pagebase;   // physical start of the 64 KB (or 128 KB) window
    uint16_t baseaddr;
    uint32_t curraddr;
    uint16_t basecnt;    // units minus one
    uint16_t currcnt;    // units left minus one; FFFFh after a terminal count without autoinit
    uint8_t channum;
    uint8_t pagenum;
    uint8_t DMA16;       // 0 for byte channels, 1 for word channels
    bool increment;
    bool autoinit;
    bool masked;
    bool tcount;         // terminal count reached, cleared by a status read
    bool request;        // a device has a callback registered
    DMA_CallBack callback;

    DmaChannel(uint8_t num, bool dma16);

    void DoCallBack(DMAEvent event) {
        if (callback) callback(this, event);
    }
    void SetMask(bool mask) {
        masked = mask;
        DoCallBack(mask ? DMA_MASKED : DMA_UNMASKED);
    }
    // Stores the callback and reports the current mask state to it at once.
    void Register_Callback(DMA_CallBack cb);
    void SetPage(uint8_t val);

    // Move up to want units between guest memory and buffer; return the units moved.
    uint32_t Read(uint32_t want, uint8_t* buffer);
    uint32_t Write(uint32_t want, const uint8_t* buffer);

private:
    void ReachedTC();
    uint32_t Transfer(bool to_guest, uint32_t want, uint8_t* buffer);
};

// Channel n, or null when it does not exist (n above 7, or 4-7 without the second controller).
DmaChannel* GetDMAChannel(uint8_t chan);
void CloseSecondDMAController();
bool SecondDMAControllerAvailable();
// Mask applied to the current address; FFFFh wraps within the page, FFFFFFFFh runs on.
void DMA_SetWrapping(uint32_t wrap);

// Builds the first controller and, with second, the 16-bit one, with their ports. Used by DMA_Init
// and by tests; needs the I/O bus and guest memory.
void DMA_Setup(bool second);
// Deletes both controllers and frees their ports.
void DMA_Release();

void DMA_Init(Section* sec);
void DMA_Destroy(Section* sec);
