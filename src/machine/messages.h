// The message table: every text the DOS side shows, looked up by name so that a language
// file can replace it.
#pragma once

class Section_prop;

// Adds the text unless the name is known already (a language file's text wins).
void MSG_Add(const char* name, const char* text);
// Drops the text of that name, if any, and adds the new one at the end.
void MSG_Replace(const char* name, const char* text);
// "Message not Found!\n" for a name that is not in the table. Valid until the name is replaced.
const char* MSG_Get(char const* name);
// Writes the table in the language-file format; false when the file cannot be created.
bool MSG_Write(const char* location);
// Loads the language file named by "-lang" on the start-up command line or by the section's
// "language" setting.
void MSG_Init(Section_prop* section);
// True when the text takes the same printf arguments as the reference (a text with %n or
// positional conversions never does).
bool MSG_FormatsMatch(const char* text, const char* reference);
// Reads one language file; an empty name does nothing, an unreadable file is fatal.
void LoadMessageFile(const char* fname);
