// Batch files: opened by name for every line, so they may change while they run.
#include <cctype>
#include <cstring>
#include <string>

#include "dos/dos.h"
#include "machine/messages.h"
#include "machine/support.h"
#include "shell/shell_internal.h"

// Feeds the shell one expanded batch line per ReadLine call and moves to labels through Goto.
// Batches nest through prev: the constructor notes the batch and echo state in force, and the
// destructor puts both back. Between calls the place in the file survives only as the byte offset
// in location, which ReadLine and Goto both update. When either returns false the object has been
// deleted, so the caller must not touch it again.
BatchFile::BatchFile(DOS_Shell* host, const char* resolved_name, const char* entered_name, const char* cmd_line)
    : echo(host->echo), shell(host), prev(host->bf) {
    char totalname[DOS_PATHLENGTH + 4];
    // The full path keeps later opens on the same file after the batch changes drive or directory.
    if (!DOS_Canonicalize(resolved_name, totalname)) std::snprintf(totalname, sizeof(totalname), "%s", resolved_name);
    filename = totalname;
    cmd = new CommandLine(entered_name, cmd_line);
    // The caller reports a file that cannot be opened instead of the machine stopping.
    if (DOS_OpenFile(totalname, OPEN_READ_NO_INHERIT, &file_handle)) {
        DOS_CloseFile(file_handle);
        opened = true;
    }
}

BatchFile::~BatchFile() {
    delete cmd;
    shell->bf = prev;
    shell->echo = echo;
}

bool BatchFile::ReadLine(char* line) {
    if (!DOS_OpenFile(filename.c_str(), OPEN_READ_NO_INHERIT, &file_handle)) {
        delete this;
        return false;
    }
    DOS_SeekFile(file_handle, &location, DOS_SEEK_SET);

    uint8_t c = 0;
    uint16_t n = 1;
    char temp[CMD_MAXLINE];
    char* cmd_write;
emptyline:
    cmd_write = temp;
    do {
        // DOS_ReadFile returns the count in n, so it is set again before each byte; zero
        // afterwards means the end of the file.
        n = 1;
        if (!DOS_ReadFile(file_handle, &c, &n)) {
            // A program broke the handle the file was opened on.
            shell->WriteOut(MSG_Get("SHELL_BATCH_READ_ERROR"), filename.c_str());
            DOS_CloseFile(file_handle);
            delete this;
            return false;
        }
        if (n > 0) {
            if (c == 0x1A) {
                // Ctrl-Z ends the file here.
                uint32_t end = 0;
                // The offset saved below then lies at the end: text before the Ctrl-Z is still
                // returned, and the next call finds nothing.
                DOS_SeekFile(file_handle, &end, DOS_SEEK_END);
                n = 0;
                break;
            }
            if (c > 31 || c == 0x1B || c == '\t' || c == 8) {
                // A longer line is cut at 4094 characters, but its remaining bytes are still
                // consumed, so they do not become a line of their own.
                if (cmd_write - temp < static_cast<long>(CMD_MAXLINE) - 2) *cmd_write++ = static_cast<char>(c);
            }
        }
    } while (c != '\n' && n);
    *cmd_write = 0;
    // A last line without a line end also arrives with n zero, so the batch ends only if nothing
    // was gathered.
    if (!n && cmd_write == temp) {
        DOS_CloseFile(file_handle);
        delete this;
        return false;
    }
    if (!*temp || temp[0] == ':') goto emptyline;

    // Expand %0..%9, %% and %VARIABLE%.
    const size_t kLimit = CMD_MAXLINE - 2;
    char* out = line;
    size_t out_len = 0;
    char* p = temp;
    auto put_text = [&](const char* text) {
        const size_t len = std::strlen(text);
        // A value that does not fit is left out whole, not cut.
        if (out_len + len > kLimit) return;
        std::memcpy(out + out_len, text, len);
        out_len += len;
    };
    auto put_char = [&](char ch) {
        if (out_len < kLimit) out[out_len++] = ch;
    };
    while (*p) {
        if (*p != '%') {
            put_char(*p++);
            continue;
        }
        p++;
        if (*p == '%') {
            put_char('%');
            p++;
        } else if (*p >= '0' && *p <= '9') {
            // One digit only: %12 gives argument 1 followed by the character 2. A missing argument
            // expands to nothing.
            const int which = *p++ - '0';
            std::string word;
            if (which == 0) {
                put_text(cmd->GetFileName());
            } else if (cmd->FindCommand(static_cast<unsigned>(which), word)) {
                put_text(word.c_str());
            }
        } else {
            char* closing = std::strchr(p, '%');
            if (!closing) {
                // A lone % stays in CONFIG -set lines that set the cycles to a percentage.
                const char next = *p;
                // "config -set cycles=max 50%" keeps its percent sign; in other lines a lone one
                // is dropped and the text after it copied as it is.
                if (next == 0 || next == '\n' || next == '\r' || next == ' ') {
                    std::string raw(temp, static_cast<size_t>(p - temp));
                    upcase(raw);
                    const size_t cycles = raw.find("CYCLES");
                    if (cycles != std::string::npos &&
                        (raw.find("MAX", cycles) != std::string::npos || raw.find("AUTO", cycles) != std::string::npos))
                        put_char('%');
                }
                continue;
            }
            *closing++ = 0;
            std::string env;
            // The entry comes as NAME=value, so the text after the first equals sign is copied; an
            // unknown name leaves nothing.
            if (shell->GetEnvStr(p, env)) {
                const size_t eq = env.find('=');
                if (eq != std::string::npos) put_text(env.c_str() + eq + 1);
            }
            p = closing;
        }
    }
    out[out_len] = 0;

    location = 0;
    DOS_SeekFile(file_handle, &location, DOS_SEEK_CUR);
    DOS_CloseFile(file_handle);
    return true;
}

// Searches from the start of the file, so a label may lie before or after the current line; the
// first match wins.
bool BatchFile::Goto(char* where) {
    if (!DOS_OpenFile(filename.c_str(), OPEN_READ_NO_INHERIT, &file_handle)) {
        delete this;
        return false;
    }
    char cmd_buffer[CMD_MAXLINE];
    uint8_t c = 0;
    uint16_t n = 1;
    uint32_t pos = 0;
    DOS_SeekFile(file_handle, &pos, DOS_SEEK_SET);
    do {
        char* cmd_write = cmd_buffer;
        do {
            n = 1;
            DOS_ReadFile(file_handle, &c, &n);
            if (n > 0 && c > 31 && cmd_write - cmd_buffer < static_cast<long>(CMD_MAXLINE) - 2)
                *cmd_write++ = static_cast<char>(c);
        } while (c != '\n' && n);
        *cmd_write = 0;
        // Trimming lets an indented label be found here, though ReadLine skips only those with the
        // colon in the first column.
        char* nospace = trim(cmd_buffer);
        if (nospace[0] == ':') {
            nospace++;
            while (*nospace && (std::isspace(static_cast<unsigned char>(*nospace)) || *nospace == '=')) nospace++;
            char* beginlabel = nospace;
            while (*nospace && !std::isspace(static_cast<unsigned char>(*nospace)) && *nospace != '=') nospace++;
            *nospace = 0;
            if (strcasecmp(beginlabel, where) == 0) {
                // The offset just past the label's line, where the next ReadLine goes on.
                location = 0;
                DOS_SeekFile(file_handle, &location, DOS_SEEK_CUR);
                DOS_CloseFile(file_handle);
                return true;
            }
        }
    } while (n);
    DOS_CloseFile(file_handle);
    delete this;
    return false;
}

void BatchFile::Shift() { cmd->Shift(1); }
