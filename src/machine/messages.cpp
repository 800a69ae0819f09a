// The message table: texts added by name, replaced from a language file only where the
// replacement keeps the original's format conversions, and written out as a language file.
#include "machine/messages.h"
#include "machine/logging.h"

#include <cstdio>
#include <cstring>
#include <list>
#include <string>

#include "machine/setup.h"
#include "machine/support.h"

static const char kMessageNotFound[] = "Message not Found!\n";
// A language file is read in pieces of this many characters; each piece counts as a line.
static const size_t kMessageLinePiece = 2047;
static const size_t kMessageTextMax = 20479;
// The whole built-in table written out is a small part of this.
static const uint64_t kMessageFileMax = 4u << 20;

struct MessageBlock {
    std::string name;
    std::string text;
    // Came from a language file and was not yet checked against the built-in text.
    bool unchecked;
};

// Lives as long as the process; a list keeps every text in place while others come and go.
static std::list<MessageBlock>& Lang() {
    static std::list<MessageBlock> lang;
    return lang;
}

static MessageBlock* find_block(const char* name) {
    for (MessageBlock& block : Lang()) {
        if (block.name == name) return &block;
    }
    return nullptr;
}

static void remove_block(const char* name) {
    for (auto it = Lang().begin(); it != Lang().end(); ++it) {
        if (it->name == name) {
            Lang().erase(it);
            return;
        }
    }
}

// The printf arguments a text takes, one letter per conversion: i integer, f floating, s text,
// p pointer, with length modifiers and '*' widths. False for conversions that are never safe
// in a text from outside (%n, positional arguments) or that printf does not know.
static bool format_signature(const char* text, std::string& sig) {
    sig.clear();
    for (const char* p = text; *p; p++) {
        if (*p != '%') continue;
        p++;
        if (*p == '%') continue;
        while (*p && strchr("-+ #0'", *p)) p++;
        if (*p == '*') {
            sig += '*';
            p++;
        } else {
            while (*p >= '0' && *p <= '9') p++;
            if (*p == '$') return false;
        }
        if (*p == '.') {
            p++;
            if (*p == '*') {
                sig += '*';
                p++;
            } else {
                while (*p >= '0' && *p <= '9') p++;
            }
        }
        while (*p && strchr("hlLqjzt", *p)) sig += *p++;
        if (!*p) return false;
        if (strchr("diouxXc", *p)) {
            sig += 'i';
        } else if (strchr("eEfFgGaA", *p)) {
            sig += 'f';
        } else if (*p == 's') {
            sig += 's';
        } else if (*p == 'p') {
            sig += 'p';
        } else {
            return false;
        }
        sig += ',';
    }
    return true;
}

bool MSG_FormatsMatch(const char* text, const char* reference) {
    std::string sig_text, sig_reference;
    if (!text || !reference) return false;
    if (!format_signature(text, sig_text) || !format_signature(reference, sig_reference)) return false;
    return sig_text == sig_reference;
}

static bool has_conversions(const char* text) {
    std::string sig;
    return !format_signature(text, sig) || !sig.empty();
}

void MSG_Add(const char* name, const char* text) {
    if (!name || !text) return;
    MessageBlock* block = find_block(name);
    if (!block) {
        Lang().push_back(MessageBlock{name, text, false});
        return;
    }
    if (block->unchecked) {
        // Callers print the text as a format with the built-in text's arguments.
        if (!MSG_FormatsMatch(block->text.c_str(), text)) {
            LOG(Messages, Debug,
                "MSG: the language file's text for %s takes other arguments, the built-in text is kept", name);
            block->text = text;
        }
        block->unchecked = false;
    }
}

void MSG_Replace(const char* name, const char* text) {
    if (!name || !text) return;
    remove_block(name);
    Lang().push_back(MessageBlock{name, text, false});
}

// A text from a language file replaces a built-in one only when it takes the same arguments.
static void replace_from_file(const std::string& name, const std::string& text) {
    std::string sig;
    if (!format_signature(text.c_str(), sig)) {
        LOG(Messages, Debug,
            "MSG: the language file's text for %s holds a conversion that is not allowed, it is ignored", name.c_str());
        return;
    }
    MessageBlock* old = find_block(name.c_str());
    bool unchecked = true;
    if (old) {
        if (!old->unchecked) {
            if (!MSG_FormatsMatch(text.c_str(), old->text.c_str())) {
                LOG(Messages, Debug,
                    "MSG: the language file's text for %s takes other arguments, the built-in text is kept",
                    name.c_str());
                return;
            }
            unchecked = false;
        }
        remove_block(name.c_str());
    }
    Lang().push_back(MessageBlock{name, text, unchecked});
}

const char* MSG_Get(char const* name) {
    if (!name) return kMessageNotFound;
    const MessageBlock* block = find_block(name);
    if (!block) return kMessageNotFound;
    // Nothing tells which arguments an unchecked text would be printed with.
    if (block->unchecked && has_conversions(block->text.c_str())) return kMessageNotFound;
    return block->text.c_str();
}

bool MSG_Write(const char* location) {
    if (!location) return false;
    FILE* out = fopen(location, "w+t");
    if (!out) return false;
    for (MessageBlock const& block : Lang()) fprintf(out, ":%s\n%s\n.\n", block.name.c_str(), block.text.c_str());
    const bool failed = ferror(out) != 0;
    if (fclose(out) != 0 || failed) {
        LOG(Messages, Debug, "MSG: writing %s failed, the file is incomplete", location);
        return false;
    }
    return true;
}

void LoadMessageFile(const char* fname) {
    if (!fname || !*fname) return;
    std::string why;
    FILE* mfile = OpenNamedFile(fname, "rt", kMessageFileMax, why);
    if (!mfile) E_Exit("MSG:Can't load messages: %s: %s", fname, why.c_str());

    char linein[kMessageLinePiece + 1];
    std::string name;
    std::string text;
    bool cut_reported = false;
    while (fgets(linein, sizeof(linein), mfile)) {
        std::string line;
        for (const char* p = linein; *p; p++) {
            if (*p != '\r' && *p != '\n') line += *p;
        }
        if (!line.empty() && line[0] == ':') {
            name = line.substr(1);
            text.clear();
            cut_reported = false;
        } else if (!line.empty() && line[0] == '.') {
            if (!text.empty() && text.back() == '\n') text.pop_back();
            replace_from_file(name, text);
        } else {
            text += line;
            text += '\n';
            if (text.size() > kMessageTextMax) {
                text.resize(kMessageTextMax);
                if (!cut_reported)
                    LOG(Messages, Debug, "MSG: text of %s in %s is too long and was cut", name.c_str(), fname);
                cut_reported = true;
            }
        }
    }
    fclose(mfile);
}

void MSG_Init(Section_prop* section) {
    std::string file_name;
    if (control && control->command_line && control->command_line->FindString("-lang", file_name, true)) {
        LoadMessageFile(file_name.c_str());
    } else if (section) {
        Prop_path* pathprop = section->Get_path("language");
        if (pathprop) LoadMessageFile(pathprop->realpath.c_str());
    }
}
