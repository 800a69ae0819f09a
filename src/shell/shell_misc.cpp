// The prompt, the line editor with history and completion, and the running of programs and
// batch files.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/callback.h"
#include "cpu/regs.h"
#include "dos/dos.h"
#include "hardware/memory.h"
#include "machine/messages.h"
#include "machine/support.h"
#include "shell/shell_internal.h"

// Reads command lines and runs the programs and batch files they name. InputCommand edits one line
// through DOS reads and writes, and calls RecoverInput when its input gives nothing. Execute takes
// a name and its arguments, and changes drive, starts a batch file or runs a program through DOS,
// with Which finding the file. The history, the completion matches and the running batch file are
// kept in the shell object. Completion, Execute and Which all turn down names that would pass this
// length.
static constexpr size_t kNameMax = 79;

// Drive 0 means the default drive. The directory comes without a leading backslash, so the format
// adds it: GAMES on C: gives C:\GAMES>.
void DOS_Shell::ShowPrompt() {
    char dir[DOS_PATHLENGTH];
    dir[0] = 0;
    DOS_GetCurrentDir(0, dir);
    dir[DOS_PATHLENGTH - 1] = 0;
    WriteOut("%c:\\%s>", static_cast<char>(DOS_GetDefaultDrive() + 'A'), dir);
}

static void outc(uint8_t c) {
    uint16_t n = 1;
    DOS_WriteFile(1, &c, &n);
}

static void outs(const char* s) {
    while (*s) outc(static_cast<uint8_t>(*s++));
}

static void Backspaces(size_t count) {
    for (size_t i = 0; i < count; i++) outc(8);
}

// CON on a handle of the current PSP. A handle whose file is gone (a program freed the file it
// named) is only let go: whatever its file slot holds now belongs to someone else.
static void ConsoleOn(uint16_t entry) {
    if (!DOS_CloseFile(entry)) DOS_PSP(DOS_CurrentPSP()).SetFileHandle(entry, 0xFF);
    uint16_t handle = 0;
    // The open may land on another handle than the one wanted; it is then duplicated onto entry
    // and the spare one closed, so none is left over.
    if (DOS_OpenFile("con", OPEN_READWRITE, &handle) && handle != entry) {
        DOS_ForceDuplicateEntry(handle, entry);
        DOS_CloseFile(handle);
    }
}

// A program may leave the shell's standard input unreadable (closed, at its end, its handle table
// moved into ROM) or every system file in use: CON goes back on the input handle, and after the
// first try the PSP gets its own handle table back and the machine runs on between tries, so the
// frontend keeps getting frames while nothing can be read.
void DOS_Shell::RecoverInput(unsigned tries) {
    if (tries > 1) {
        DOS_PSP(DOS_CurrentPSP()).RestoreFileTable();
        CALLBACK_Idle();
    }
    ConsoleOn(input_handle);
}

// A program may also leave the shell's standard handles closed or naming files that are gone, and
// the shell would run what is typed without a word: CON goes back on each of them.
void DOS_Shell::RecoverConsole() {
    auto usable = [](uint16_t entry) {
        const uint8_t slot = DOS_PSP(DOS_CurrentPSP()).GetFileHandle(entry);
        // The range test comes first, because an unused handle holds FFh, which is no index into
        // Files.
        return slot < DOS_FILES && Files[slot] && Files[slot]->IsOpen();
    };
    for (uint16_t entry = 0; entry < 3; entry++) {
        if (usable(entry)) continue;
        ConsoleOn(entry);
        if (usable(entry)) continue;
        // A handle table where no memory is keeps no handle.
        DOS_PSP(DOS_CurrentPSP()).RestoreFileTable();
        ConsoleOn(entry);
    }
}

// Fills line, which must hold CMD_MAXLINE bytes. str_len is the length, str_index the cursor
// within it and size the room left; the loop ends when size is 0, set by Enter, by the end of the
// input or by the last free place being filled.
void DOS_Shell::InputCommand(char* line) {
    const size_t kRoom = CMD_MAXLINE - 2;
    size_t size = kRoom;
    size_t str_len = 0;
    size_t str_index = 0;
    uint16_t len = 0;
    // True while the unfinished line sits at the front of the history, so that Down can come back
    // to it; the copy must be taken out again before the finished line is stored.
    bool current_hist = false;
    unsigned ends = 0;
    line[0] = 0;

    auto it_history = history_list.begin();
    auto it_completion = completion_list.begin();

    // Replaces the visible line by text.
    auto show = [&](const std::string& text) {
        for (; str_index > 0; str_index--) outs("\b \b");
        const size_t n = std::min(text.size(), kRoom);
        std::memcpy(line, text.c_str(), n);
        line[n] = 0;
        str_len = str_index = n;
        size = kRoom - n;
        outs(line);
    };
    auto complete = [&]() {
        // Erases back to completion_offset only, so the command and the directory part before it
        // stay.
        for (; str_index > completion_offset; str_index--) outs("\b \b");
        const std::string& entry = *it_completion;
        const size_t n = std::min(entry.size(), kRoom - completion_offset);
        std::memcpy(line + completion_offset, entry.c_str(), n);
        line[completion_offset + n] = 0;
        str_len = str_index = completion_offset + n;
        size = kRoom - str_len;
        outs(line + completion_offset);
    };

    while (size) {
        dos.echo_input = false;
        uint8_t c = 0;
        len = 1;
        unsigned failures = 0;
        while (!DOS_ReadFile(input_handle, &c, &len)) {
            RecoverInput(++failures);
            // The count is also written by DOS, so it is set again before each try.
            len = 1;
        }
        if (!len) {
            // Input at its end with nothing typed would only give the prompt again, forever.
            if (!str_len) {
                RecoverInput(++ends);
                continue;
            }
            size = 0;
            break;
        }
        ends = 0;
        switch (c) {
        // An extended key arrives as a 0 byte followed by its scan code, which the second read
        // fetches.
        case 0x00: {
            len = 1;
            DOS_ReadFile(input_handle, &c, &len);
            switch (c) {
            case 0x3D:  // F3
                if (history_list.empty()) break;
                it_history = history_list.begin();
                // Adds the part of the newest history line that lies beyond what is typed: after
                // "di" with "dir /w" in the history, "r /w" is added. A line no longer than the
                // typed one adds nothing.
                if (it_history->length() > str_len) {
                    const char* reader = &(it_history->c_str())[str_len];
                    while ((c = static_cast<uint8_t>(*reader++))) {
                        line[str_index++] = static_cast<char>(c);
                        outc(c);
                    }
                    str_len = str_index = it_history->length();
                    size = kRoom - str_len;
                    line[str_len] = 0;
                }
                break;
            case 0x47:  // Home
                Backspaces(str_index);
                str_index = 0;
                break;
            case 0x4F:  // End
                outs(&line[str_index]);
                str_index = str_len;
                break;
            case 0x48:  // Up
                // it_history points at the entry the next Up will show, one past the one on
                // display. With B and A in the history, newest first, and "x" typed, the first Up
                // stores x in front and shows B, the second shows A and the third does nothing.
                // List iterators stay valid when x is added in front.
                if (history_list.empty() || it_history == history_list.end()) break;
                if (it_history == history_list.begin() && !current_hist) {
                    current_hist = true;
                    history_list.emplace_front(line);
                }
                show(*it_history);
                ++it_history;
                break;
            case 0x50: {  // Down
                if (history_list.empty() || it_history == history_list.begin()) break;
                // Because it_history is one past the entry shown, going down takes two steps back
                // and then one forward: from A it returns to B, then to the saved line.
                --it_history;
                if (it_history == history_list.begin()) {
                    ++it_history;
                    if (current_hist) {
                        current_hist = false;
                        history_list.pop_front();
                        it_history = history_list.begin();
                        if (it_history != history_list.end()) ++it_history;
                        it_history = history_list.begin();
                    }
                    break;
                }
                --it_history;
                show(*it_history);
                ++it_history;
                break;
            }
            case 0x4B:  // Left
                if (str_index) {
                    outc(8);
                    str_index--;
                }
                break;
            case 0x4D:  // Right
                if (str_index < str_len) outc(static_cast<uint8_t>(line[str_index++]));
                break;
            case 0x53:  // Delete
                if (str_index >= str_len) break;
                // Redraws the tail one place to the left and blanks the character left over. In
                // "abc" with the cursor on b, it writes "c" and a blank, moves "c" with its
                // terminator and goes back one place.
                outs(&line[str_index + 1]);
                outs(" \b");
                std::memmove(&line[str_index], &line[str_index + 1], str_len - str_index);
                Backspaces(str_len - str_index - 1);
                str_len--;
                size++;
                break;
            case 0x0F:  // Shift-Tab
                if (completion_list.empty()) break;
                if (it_completion == completion_list.begin()) it_completion = completion_list.end();
                --it_completion;
                complete();
                break;
            default:
                break;
            }
            break;
        }
        case 0x08:  // Backspace
            // Editing the word makes the matches stale, so the next Tab searches again.
            completion_list.clear();
            if (str_index) {
                outc(8);
                const size_t str_remain = str_len - str_index;
                size++;
                if (str_remain) {
                    std::memmove(&line[str_index - 1], &line[str_index], str_remain);
                    line[--str_len] = 0;
                    str_index--;
                    outs(&line[str_index]);
                } else {
                    line[--str_index] = 0;
                    str_len--;
                }
                outs(" \b");
                Backspaces(str_len - str_index);
            }
            break;
        // Line feeds are dropped so that a CR LF pair from a redirected file ends one line, not
        // two.
        case 0x0A:
            break;
        case 0x0D:
            outs("\r\n");
            size = 0;
            break;
        case 0x1B:  // Esc: abandon the line and read a new one
            outs("\\\r\n");
            line[0] = 0;
            completion_list.clear();
            str_len = str_index = 0;
            size = kRoom;
            break;
        case 0x09: {  // Tab
            // The first Tab collects the matches; further ones step through the list until an edit
            // clears it.
            if (completion_list.empty()) {
                const bool dir_only = strncasecmp(line, "CD ", 3) == 0;
                const char* p_completion_start = std::strrchr(line, ' ');
                if (p_completion_start) {
                    p_completion_start++;
                    completion_offset = static_cast<uint16_t>(p_completion_start - line);
                } else {
                    p_completion_start = line;
                    completion_offset = 0;
                }
                const size_t word_len = std::strlen(p_completion_start);
                const char* path = std::strrchr(p_completion_start, '\\');
                // The part up to the last separator is kept: in "type c:\dos\re" the word starts
                // at 5 and completion at 12, so only "re" is replaced.
                if (path) completion_offset = static_cast<uint16_t>(path + 1 - line);
                const char* slash = std::strrchr(line + completion_offset, '/');
                if (slash) completion_offset = static_cast<uint16_t>(slash + 1 - line);
                if (word_len + 3 > kNameMax) break;
                char mask[DOS_PATHLENGTH];
                std::snprintf(mask, sizeof(mask), "%s", p_completion_start);
                const char* dot = std::strrchr(mask, '.');
                const char* bs = std::strrchr(mask, '\\');
                const char* fs = std::strrchr(mask, '/');
                const char* cl = std::strrchr(mask, ':');
                // A dot counts only in the last part of the path: "re" becomes "re*.*", "read.t"
                // becomes "read.t*" and "..\f" becomes "..\f*.*".
                const bool has_ext = dot && dot > bs && dot > fs && dot > cl;
                std::strncat(mask, has_ext ? "*" : "*.*", sizeof(mask) - std::strlen(mask) - 1);

                // The search writes its results to the DTA, so it works in a spare one, and both
                // ways out put the old one back.
                const RealPt save_dta = DOS_CurrentDTA();
                DOS_SetCurrentDTA(dos.temp_dta);
                bool res = DOS_FindFirst(mask, 0xFFFF & ~DOS_ATTR_VOLUME);
                if (!res) {
                    DOS_SetCurrentDTA(save_dta);
                    break;
                }
                DOS_DTA dta(DOS_CurrentDTA());
                char name[DOS_NAMELENGTH_ASCII];
                uint32_t sz;
                uint16_t date, time;
                uint8_t att;
                std::list<std::string> executable;
                while (res) {
                    dta.GetResult(name, sz, date, time, att);
                    if (std::strcmp(name, ".") && std::strcmp(name, "..")) {
                        if (dir_only) {
                            if (att & DOS_ATTR_DIRECTORY) completion_list.emplace_back(name);
                        } else {
                            const char* ext = std::strrchr(name, '.');
                            if (ext && (!std::strcmp(ext, ".BAT") || !std::strcmp(ext, ".COM") ||
                                        !std::strcmp(ext, ".EXE")))
                                executable.emplace_back(name);
                            else
                                completion_list.emplace_back(name);
                        }
                    }
                    res = DOS_FindNext();
                }
                // Programs and batch files go to the front of the list, so Tab offers them before
                // other names.
                completion_list.splice(completion_list.begin(), executable);
                DOS_SetCurrentDTA(save_dta);
                if (completion_list.empty()) break;
                it_completion = completion_list.begin();
            } else {
                ++it_completion;
                if (it_completion == completion_list.end()) it_completion = completion_list.begin();
            }
            complete();
            break;
        }
        default:
            completion_list.clear();
            // Inside the line the tail is first redrawn one place to the right: for b typed
            // between a and c, a blank and "c" are written, the cursor goes back two and b fills
            // the gap.
            if (str_index < str_len) {
                outc(' ');
                outs(&line[str_index]);
                Backspaces(str_len - str_index + 1);
                std::memmove(&line[str_index + 1], &line[str_index], str_len - str_index);
            }
            line[str_index] = static_cast<char>(c);
            str_index++;
            str_len++;
            line[str_len] = 0;
            size--;
            outc(c);
            break;
        }
    }

    if (!str_len) return;
    if (current_hist) history_list.pop_front();
    history_list.emplace_front(line);
    completion_list.clear();
}

// Returns false when no program or batch file of that name is found, so that the caller can tell;
// a drive change counts as handled even when the drive does not exist. args may be empty but not
// null.
bool DOS_Shell::Execute(char* name, char* args) {
    char line[CMD_MAXLINE];
    if (!*args) {
        line[0] = 0;
    } else if (*args == ' ') {
        std::snprintf(line, sizeof(line), "%s", args);
    } else {
        // The tail of a DOS command line starts with a space, so one is added when missing: "/w"
        // becomes " /w".
        std::snprintf(line, sizeof(line), " %s", args);
    }

    // A drive change: "C:" or "C:\".
    if (std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' &&
        (name[2] == 0 || (name[2] == '\\' && name[3] == 0))) {
        const uint8_t drive = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(name[0])) - 'A');
        if (!DOS_SetDrive(drive)) WriteOut(MSG_Get("SHELL_EXECUTE_DRIVE_NOT_FOUND"), drive + 'A');
        return true;
    }

    const char* p_fullname = Which(name);
    if (!p_fullname) return false;
    char fullname[DOS_PATHLENGTH + 4];
    std::snprintf(fullname, sizeof(fullname), "%s", p_fullname);
    const char* extension = std::strrchr(fullname, '.');
    // A dot in a directory name is no extension: in C:\V1.2\RUN the text after the last dot still
    // holds a backslash.
    if (!extension || std::strchr(extension, '\\')) {
        if (std::strlen(fullname) > kNameMax) return false;
        static const char* const exts[] = {".COM", ".EXE", ".BAT"};
        bool found = false;
        for (const char* ext : exts) {
            char temp_name[DOS_PATHLENGTH + 4];
            std::snprintf(temp_name, sizeof(temp_name), "%s%s", fullname, ext);
            const char* temp_fullname = Which(temp_name);
            if (temp_fullname) {
                std::snprintf(fullname, sizeof(fullname), "%s", temp_fullname);
                found = true;
                break;
            }
        }
        if (!found) return false;
        extension = std::strrchr(fullname, '.');
    }

    if (strcasecmp(extension, ".BAT") == 0) {
        const bool temp_echo = echo;
        // Unless CALL started it, a new batch file ends the running one instead of returning to
        // it.
        if (bf && !call) delete bf;
        BatchFile* batch = new BatchFile(this, fullname, name, line);
        if (!batch->opened) {
            // Nothing to run: the batch file has restored the one it would have replaced.
            WriteOut(MSG_Get("SHELL_BATCH_OPEN_ERROR"), batch->filename.c_str());
            delete batch;
        } else {
            bf = batch;
        }
        echo = temp_echo;
        return true;
    }
    if (strcasecmp(extension, ".COM") != 0 && strcasecmp(extension, ".EXE") != 0) return false;

    // Run the program through INT 21h 4B00h from the shell's own stack.
    reg_sp -= 0x200;
    DOS_ParamBlock block(SegPhys(ss) + reg_sp);
    block.Clear();
    const RealPt file_name = RealMake(SegValue(ss), static_cast<uint16_t>(reg_sp + 0x20));
    MEM_BlockWrite(Real2Phys(file_name), fullname, static_cast<uint32_t>(std::strlen(fullname) + 1));

    // Keeps the whole argument line, since the tail below holds no more than 126 characters.
    full_arguments.assign(line);

    uint8_t cmdtail[128] = {0};
    size_t tail_len = std::strlen(line);
    if (tail_len > 126) tail_len = 126;
    // The tail is a length byte, the text and a CR: " /w" gives 3, the three characters and 13.
    // With the limit of 126 the longest one fills the 128 bytes exactly.
    cmdtail[0] = static_cast<uint8_t>(tail_len);
    std::memcpy(cmdtail + 1, line, tail_len);
    cmdtail[tail_len + 1] = 13;
    const RealPt tail_pt = RealMake(SegValue(ss), static_cast<uint16_t>(reg_sp + 0x100));
    MEM_BlockWrite(Real2Phys(tail_pt), cmdtail, 128);

    // The two FCBs from the first two words of the arguments, switch letters apart.
    char fcb_work[258] = {0};
    std::memcpy(fcb_work, line, strnlen(line, 256));
    for (size_t i = 0; i < 256; i++) {
        const char ch = fcb_work[i];
        if (ch == ' ' || ch == ',' || ch == ';' || ch == '=' || ch == '\t') fcb_work[i] = 0;
    }
    for (size_t i = 0; i < 250; i++) {
        if (fcb_work[i] != '/') continue;
        // The slash goes and a zero is put after the letter that follows, so "/ab" becomes the
        // words "a" and "b".
        fcb_work[i] = 0;
        size_t j = i + 1;
        while (j < 250 && !fcb_work[j]) j++;
        if (j < 250) {
            std::memmove(&fcb_work[j + 2], &fcb_work[j + 1], 255 - j);
            fcb_work[j + 1] = 0;
        }
    }
    const uint16_t psp_seg = DOS_CurrentPSP();
    size_t pos = 0;
    while (pos < 256 && !fcb_work[pos]) pos++;
    if (pos < 256) {
        uint8_t consumed = 0;
        // Fills the first FCB in the current PSP, from where the parameter block passes it on.
        // What the parser leaves of the word is skipped before the second one is read.
        FCB_Parsename(psp_seg, DOS_PSP::kFcb1, 0x01, &fcb_work[pos], &consumed);
        pos += consumed;
        while (pos < 256 && fcb_work[pos]) pos++;
        while (pos < 256 && !fcb_work[pos]) pos++;
        if (pos < 256) FCB_Parsename(psp_seg, DOS_PSP::kFcb2, 0x01, &fcb_work[pos], &consumed);
    }

    block.exec.cmdtail = tail_pt;
    block.exec.fcb1 = RealMake(psp_seg, DOS_PSP::kFcb1);
    block.exec.fcb2 = RealMake(psp_seg, DOS_PSP::kFcb2);
    block.SaveData();

    // DOS takes the name in DS:DX and the block in ES:BX; both lie on the stack, so both segments
    // are set to SS.
    reg_ax = 0x4B00;
    reg_bx = reg_sp;
    reg_dx = RealOff(file_name);
    SegSet16(ds, SegValue(ss));
    SegSet16(es, SegValue(ss));
    reg_flags &= ~FLAG_IF;
    CALLBACK_RunRealInt(0x21);
    reg_sp += 0x200;
    return true;
}

static char which_ret[DOS_PATHLENGTH + 4];

// Tries the name as it is, then with .COM, .EXE and .BAT, and then does the same in the
// directories of PATH from left to right. The result is null or a shared buffer that the next call
// overwrites, so it has to be copied to be kept.
char* DOS_Shell::Which(char* name) {
    const size_t name_len = std::strlen(name);
    if (name_len > kNameMax) return nullptr;
    if (DOS_FileExists(name)) {
        std::snprintf(which_ret, sizeof(which_ret), "%s", name);
        return which_ret;
    }
    static const char* const exts[] = {".COM", ".EXE", ".BAT"};
    for (const char* ext : exts) {
        std::snprintf(which_ret, sizeof(which_ret), "%s%s", name, ext);
        if (DOS_FileExists(which_ret)) return which_ret;
    }

    std::string temp;
    if (!GetEnvStr("PATH", temp)) return nullptr;
    // The value starts after the equals sign, as in PATH=C:\DOS; an empty one leaves nothing to
    // search.
    const char* pathenv = std::strchr(temp.c_str(), '=');
    if (!pathenv) return nullptr;
    pathenv++;
    if (!*pathenv) return nullptr;

    while (*pathenv) {
        while (*pathenv == ';') pathenv++;
        if (!*pathenv) break;
        char path[DOS_PATHLENGTH];
        size_t i_path = 0;
        while (*pathenv && *pathenv != ';' && i_path < DOS_PATHLENGTH - 1) path[i_path++] = *pathenv++;
        while (*pathenv && *pathenv != ';') pathenv++;
        path[i_path] = 0;
        if (i_path == 0 || i_path > 77) continue;
        if (path[i_path - 1] != '\\') {
            path[i_path++] = '\\';
            path[i_path] = 0;
        }
        if (i_path + name_len + 1 > kNameMax) continue;
        std::strcat(path, name);
        std::snprintf(which_ret, sizeof(which_ret), "%s", path);
        if (DOS_FileExists(which_ret)) return which_ret;
        for (const char* ext : exts) {
            std::snprintf(which_ret, sizeof(which_ret), "%s%s", path, ext);
            if (DOS_FileExists(which_ret)) return which_ret;
        }
    }
    return nullptr;
}
