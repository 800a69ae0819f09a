// Record of the stand-in modules' init and destroy calls, and the program framework's stand-in.
#include "machine/standins.h"

static std::vector<std::string> standinEvents;

void STANDIN_Record(const char* event) { standinEvents.emplace_back(event); }

const std::vector<std::string>& STANDIN_Events() { return standinEvents; }

void STANDIN_ClearEvents() { standinEvents.clear(); }

