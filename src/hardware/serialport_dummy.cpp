// Dummy serial back end: every transmitted byte is accepted after its line time and dropped;
// nothing is ever received and the modem inputs stay low.
#include "hardware/serialport.h"

CSerialDummy::CSerialDummy(uint32_t id, CommandLine* cmd) : CSerial(id, cmd) {
    Init_Registers();
    setRI(false);
    setDSR(false);
    setCD(false);
    setCTS(false);
}

CSerialDummy::~CSerialDummy() { removeEvent(SERIAL_TX_EVENT); }

void CSerialDummy::handleUpperEvent(uint32_t type) {
    if (type == SERIAL_THR_EVENT) {
        ByteTransmitting();
        setEvent(SERIAL_TX_EVENT, bytetime);
    } else if (type == SERIAL_TX_EVENT) {
        ByteTransmitted();
    }
}

void CSerialDummy::setRTSDTR(bool rts, bool dtr) {
    setRTS(rts);
    setDTR(dtr);
}

void CSerialDummy::transmitByte(uint8_t val, bool first) {
    // A byte written into an idle transmitter leaves the holding register almost at once.
    if (first)
        setEvent(SERIAL_THR_EVENT, bytetime / 10.0f);
    else
        setEvent(SERIAL_TX_EVENT, bytetime);
}
