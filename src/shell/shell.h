// The command shell (COMMAND.COM), its batch files, AUTOEXEC.BAT and the built-in programs.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "machine/programs.h"

class Section;
class DOS_Shell;

// The version text of the banners and of VER.
#define KARVEL_VERSION_TEXT "QEL-virezedo"

constexpr size_t CMD_MAXLINE = 4096;
constexpr size_t CMD_MAXCMDS = 20;

class BatchFile {
public:
    BatchFile(DOS_Shell* host, const char* resolved_name, const char* entered_name, const char* cmd_line);
    virtual ~BatchFile();
    BatchFile(const BatchFile&) = delete;
    BatchFile& operator=(const BatchFile&) = delete;

    // The next expanded line; false at the end, when the object has deleted itself.
    virtual bool ReadLine(char* line);
    // False when the label is missing, when the object has deleted itself.
    bool Goto(char* where);
    void Shift();

    uint16_t file_handle = 0;
    uint32_t location = 0;
    bool echo;
    DOS_Shell* shell;
    BatchFile* prev;
    CommandLine* cmd;
    std::string filename;
    // Whether the file could be opened when the object was made.
    bool opened = false;
};

class DOS_Shell : public Program {
public:
    DOS_Shell();
    ~DOS_Shell() override;

    void Run() override;
    void RunInternal();
    void RunBatchLine(char* input_line);
    void ParseLine(char* line);
    uint32_t GetRedirection(char* s, char** ifn, char** ofn, bool* append);
    void InputCommand(char* line);
    void RecoverInput(unsigned tries);
    void RecoverConsole();
    void ShowPrompt();
    void DoCommand(char* line);
    void RunCommand(char* line);
    bool Execute(char* name, char* args);
    char* Which(char* name);
    bool CheckConfig(char* cmd_in, char* line);
    void SyntaxError();

    void CMD_HELP(char* args);
    void CMD_CLS(char* args);
    void CMD_COPY(char* args);
    void CMD_DATE(char* args);
    void CMD_TIME(char* args);
    void CMD_DIR(char* args);
    void CMD_DELETE(char* args);
    void CMD_ECHO(char* args);
    void CMD_EXIT(char* args);
    void CMD_MKDIR(char* args);
    void CMD_CHDIR(char* args);
    void CMD_RMDIR(char* args);
    void CMD_SET(char* args);
    void CMD_IF(char* args);
    void CMD_GOTO(char* args);
    void CMD_TYPE(char* args);
    void CMD_REM(char* args);
    void CMD_RENAME(char* args);
    void CMD_CALL(char* args);
    void CMD_PAUSE(char* args);
    void CMD_SUBST(char* args);
    void CMD_LOADHIGH(char* args);
    void CMD_CHOICE(char* args);
    void CMD_ATTRIB(char* args);
    void CMD_PATH(char* args);
    void CMD_SHIFT(char* args);
    void CMD_VER(char* args);
    void CMD_ADDKEY(char* args);
    void CMD_FOR(char* args);

    std::list<std::string> history_list;
    std::list<std::string> completion_list;
    uint16_t completion_offset = 0;
    uint16_t input_handle = 0;
    BatchFile* bf = nullptr;
    bool echo = true;
    bool exit = false;
    bool call = false;
    // Nesting of CALL, so that a batch file calling itself cannot exhaust the host.
    unsigned call_depth = 0;

private:
    bool HelpRequested(char* args, const char* name, const char* help_key);
};

struct SHELL_Cmd {
    const char* name;
    uint32_t flags;
    void (DOS_Shell::*handler)(char* args);
    const char* help;
};

// One line of AUTOEXEC.BAT.
class AutoexecObject {
public:
    AutoexecObject() = default;
    ~AutoexecObject();
    AutoexecObject(const AutoexecObject&) = delete;
    AutoexecObject& operator=(const AutoexecObject&) = delete;
    void Install(const std::string& in);
    void InstallBefore(const std::string& in);

private:
    void CreateAutoexec();
    bool installed = false;
    std::string buf;
};

extern DOS_Shell* first_shell;

void SHELL_Init();
// A machine built again starts from an empty AUTOEXEC: an abandoned machine never removed its lines.
void AUTOEXEC_Forget();
void AUTOEXEC_Init(Section* sec);
// The text of AUTOEXEC.BAT as drive Z: serves it.
const char* AUTOEXEC_Text();
// The save-overlay directory the frontend wants over the content's drive C:, put in place by the
// content's MOUNT before any guest program runs; empty for none.
extern std::string autoexec_content_overlay;
// What puts it in place: the frontend binding's overlay mount, installed with the directory.
extern bool (*autoexec_overlay_mount)(char drive, const char* path);

// The built-in programs of drive Z: other than COMMAND.COM and CONFIG.COM.
void DOS_SetupPrograms();
// Puts an overlay over a mounted host-directory drive, with label as its volume label when given;
// the message key of a failure or null.
const char* MOUNT_Overlay(char letter, const char* overlay_path, const char* label = nullptr);
