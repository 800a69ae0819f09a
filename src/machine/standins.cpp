// Record of the stand-in modules' init and destroy calls.
#include "machine/standins.h"

// Never destroyed: a configuration torn down at process exit still records into it.
static std::vector<std::string>& Events() {
    static std::vector<std::string>* events = new std::vector<std::string>;
    return *events;
}

void STANDIN_Record(const char* event) { Events().emplace_back(event); }

const std::vector<std::string>& STANDIN_Events() { return Events(); }

void STANDIN_ClearEvents() { Events().clear(); }

