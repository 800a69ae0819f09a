// The shell's message texts and start-up banners.
#include <string>

#include "machine/messages.h"
#include "shell/shell_internal.h"

// Gives the shell's texts to the message store under the keys by which other code fetches them
// with MSG_Get, so SHELL_RegisterMessages has to run before a text can be fetched. The start-up
// banner is built rather than written out: Inner makes a row between two frame characters and Edge
// the top or bottom line, both meant for 68 columns inside the frame. Colour codes take no room on
// the screen, so the caller of Inner counts the visible characters and passes the number of blanks
// that fill the row.
static std::string Inner(const char* text, int blanks) {
    return std::string("\xBA") + text + std::string(static_cast<size_t>(blanks), ' ') + "\xBA\n";
}

// Makes 70 characters with the corners and no line end, so the caller adds one: the top line gets
// it directly, the bottom one after the colour reset.
static std::string Edge(char left, char right) { return std::string(1, left) + std::string(68, '\xCD') + right; }

// Many of these texts are printf formats: their placeholders have to match the arguments in
// number, type and order wherever the text is printed, so a change here may need one there.
void SHELL_RegisterMessages() {
    MSG_Add("SHELL_ILLEGAL_PATH", "Illegal Path.\n");
    // ESC[33;1m switches to bright yellow and ESC[0m back to normal; without the reset, whatever
    // is printed next would keep the colour.
    MSG_Add("SHELL_CMD_HELP",
            "If you want a list of all supported commands type \033[33;1mhelp /all\033[0m .\n"
            "A short list of the most often used commands:\n");
    MSG_Add("SHELL_CMD_ECHO_ON", "ECHO is on.\n");
    MSG_Add("SHELL_CMD_ECHO_OFF", "ECHO is off.\n");
    MSG_Add("SHELL_ILLEGAL_SWITCH", "Illegal switch: %s.\n");
    MSG_Add("SHELL_MISSING_PARAMETER", "Required parameter missing.\n");
    MSG_Add("SHELL_CMD_CHDIR_ERROR", "Unable to change to: %s.\n");
    MSG_Add("SHELL_CMD_CHDIR_HINT", "Hint: To change to different drive type \033[31m%c:\033[0m\n");
    MSG_Add("SHELL_CMD_CHDIR_HINT_2",
            "directoryname is longer than 8 characters and/or contains spaces.\nTry \033[31mcd %s\033[0m\n");
    MSG_Add("SHELL_CMD_CHDIR_HINT_3", "You are still on drive Z:, change to a mounted drive with \033[31mC:\033[0m.\n");
    MSG_Add("SHELL_CMD_DATE_HELP", "Displays or changes the internal date.\n");
    MSG_Add("SHELL_CMD_DATE_ERROR", "The specified date is not correct.\n");
    MSG_Add("SHELL_CMD_DATE_DAYS", "3SunMonTueWedThuFriSat");
    MSG_Add("SHELL_CMD_DATE_NOW", "Current date: ");
    MSG_Add("SHELL_CMD_DATE_SETHLP", "Type 'date MM-DD-YYYY' to change.\n");
    MSG_Add("SHELL_CMD_DATE_FORMAT", "M/D/Y");
    MSG_Add("SHELL_CMD_DATE_HELP_LONG",
            "DATE [[/T] [/H] [/S] | MM-DD-YYYY]\n  MM-DD-YYYY: new date to set\n"
            "  /S:         Permanently use host time and date as DOS time\n"
            "  /F:         Switch back to Karvel internal time (opposite of /S)\n"
            "  /T:         Only display date\n  /H:         Synchronize with host\n");
    MSG_Add("SHELL_CMD_TIME_HELP", "Displays the internal time.\n");
    MSG_Add("SHELL_CMD_TIME_NOW", "Current time: ");
    MSG_Add("SHELL_CMD_TIME_HELP_LONG",
            "TIME [/T] [/H]\n  /T:         Display simple time\n  /H:         Synchronize with host\n");
    MSG_Add("SHELL_CMD_MKDIR_ERROR", "Unable to make: %s.\n");
    MSG_Add("SHELL_CMD_RMDIR_ERROR", "Unable to remove: %s.\n");
    MSG_Add("SHELL_CMD_DEL_ERROR", "Unable to delete: %s.\n");
    MSG_Add("SHELL_SYNTAXERROR", "The syntax of the command is incorrect.\n");
    MSG_Add("SHELL_CMD_SET_NOT_SET", "Environment variable %s not defined.\n");
    MSG_Add("SHELL_CMD_SET_OUT_OF_SPACE", "Not enough environment space left.\n");
    MSG_Add("SHELL_CMD_IF_EXIST_MISSING_FILENAME", "IF EXIST: Missing filename.\n");
    MSG_Add("SHELL_CMD_IF_ERRORLEVEL_MISSING_NUMBER", "IF ERRORLEVEL: Missing number.\n");
    MSG_Add("SHELL_CMD_IF_ERRORLEVEL_INVALID_NUMBER", "IF ERRORLEVEL: Invalid number.\n");
    MSG_Add("SHELL_CMD_GOTO_MISSING_LABEL", "No label supplied to GOTO command.\n");
    MSG_Add("SHELL_CMD_GOTO_LABEL_NOT_FOUND", "GOTO: Label %s not found.\n");
    MSG_Add("SHELL_CMD_FILE_NOT_FOUND", "File %s not found.\n");
    MSG_Add("SHELL_CMD_FILE_EXISTS", "File %s already exists.\n");
    MSG_Add("SHELL_CMD_DIR_INTRO", "Directory of %s.\n");
    // The byte count is a string, so it can be formatted beforehand and is not limited to the
    // range of an int, while the number of files is an int. The words here and in the next text
    // are padded to 9 characters, so the byte columns of both lines meet.
    MSG_Add("SHELL_CMD_DIR_BYTES_USED", "%5d File(s) %17s Bytes.\n");
    MSG_Add("SHELL_CMD_DIR_BYTES_FREE", "%5d Dir(s)  %17s Bytes free.\n");
    // Execute prints this when DOS_SetDrive refuses the drive, and passes the letter as drive
    // number plus 'A': 3 gives D.
    MSG_Add("SHELL_EXECUTE_DRIVE_NOT_FOUND",
            "Drive %c does not exist!\nYou must \033[31mmount\033[0m it first. Type \033[1;33mintro\033[0m or "
            "\033[1;33mintro mount\033[0m for more information.\n");
    MSG_Add("SHELL_EXECUTE_ILLEGAL_COMMAND", "Illegal command: %s.\n");
    MSG_Add("SHELL_CMD_PAUSE", "Press any key to continue.\n");
    MSG_Add("SHELL_CMD_PAUSE_HELP", "Waits for 1 keystroke to continue.\n");
    MSG_Add("SHELL_CMD_COPY_FAILURE", "Copy failure : %s.\n");
    MSG_Add("SHELL_CMD_COPY_SUCCESS", "   %d File(s) copied.\n");
    MSG_Add("SHELL_CMD_SUBST_NO_REMOVE", "Unable to remove, drive not in use.\n");
    MSG_Add("SHELL_CMD_SUBST_FAILURE",
            "SUBST failed. You either made an error in your commandline or the target drive is already used.\n"
            "It's only possible to use SUBST on Local drives");

    // The banner is kept in pieces that stack into one box: this opening, the notes for CGA,
    // Hercules and the debugger, and the end. The blue background set here is not reset before the
    // end piece, so the notes rely on being printed between the two. In the row naming INTRO, 51
    // visible characters and 17 blanks make 68.
    const std::string begin = std::string("\033[44;1m") + Edge('\xC9', '\xBB') + "\n" +
                              Inner(" \033[32mWelcome to Karvel %-8s\033[37m", 37) + Inner("", 68) +
                              Inner(" For a short introduction for new users type: \033[33mINTRO\033[37m", 17) +
                              Inner(" For supported shell commands type: \033[33mHELP\033[37m", 28) + Inner("", 68) +
                              Inner(" To adjust options use the frontend options menu.", 19) + Inner("", 68);
    MSG_Add("SHELL_STARTUP_BEGIN", begin.c_str());
    // The second row gets 0 blanks because its text already fills the 68 columns with its own
    // spaces.
    const std::string cga =
        Inner(" Karvel supports Composite CGA mode.", 32) +
        Inner(" Use \033[31moptions menu\033[37m to set composite output and CGA model            .", 0) +
        Inner("", 68);
    MSG_Add("SHELL_STARTUP_CGA", cga.c_str());
    // 45 visible characters and 23 blanks make 68; the empty row sets this note off from what
    // follows.
    const std::string herc = Inner(" Use \033[31moptions menu\033[37m to select hercules palette.", 23) + Inner("", 68);
    MSG_Add("SHELL_STARTUP_HERC", herc.c_str());
    // 67 visible characters leave one blank. A row that changes colour goes back to white,
    // ESC[37m, before its end so that the frame keeps its colour.
    const std::string debug =
        Inner(" Press \033[31malt-Pause\033[37m to enter the debugger or start the exe with \033[33mDEBUG\033[37m.", 1) +
        Inner("", 68);
    MSG_Add("SHELL_STARTUP_DEBUG", debug.c_str());
    // Closes the box and resets the colours before the line end, so that the blue background does
    // not run on into later output.
    const std::string end = Inner(" \033[32mHAVE FUN!\033[37m", 58) + Edge('\xC8', '\xBC') + "\033[0m\n";
    MSG_Add("SHELL_STARTUP_END", end.c_str());
    MSG_Add("SHELL_STARTUP_SUB", "\n\n\033[32;1mKarvel %s Command Shell\033[0m\n\n");

    // A _HELP text is one line; a command with more to say has its syntax under the same key with
    // _LONG added. The short key is the one a command passes to the HELP macro, as CMD_ADDKEY
    // does.
    MSG_Add("SHELL_CMD_CHDIR_HELP", "Displays/changes the current directory.\n");
    MSG_Add("SHELL_CMD_CHDIR_HELP_LONG",
            "CHDIR [drive:][path]\nCHDIR [..]\nCD [drive:][path]\nCD [..]\n\n"
            "  ..   Specifies that you want to change to the parent directory.\n\n"
            "Type CD drive: to display the current directory in the specified drive.\n"
            "Type CD without parameters to display the current drive and directory.\n");
    MSG_Add("SHELL_CMD_CLS_HELP", "Clear screen.\n");
    MSG_Add("SHELL_CMD_DIR_HELP", "Directory View.\n");
    MSG_Add("SHELL_CMD_ECHO_HELP", "Display messages and enable/disable command echoing.\n");
    MSG_Add("SHELL_CMD_EXIT_HELP", "Exit from the shell.\n");
    MSG_Add("SHELL_CMD_HELP_HELP", "Show help.\n");
    MSG_Add("SHELL_CMD_MKDIR_HELP", "Make Directory.\n");
    MSG_Add("SHELL_CMD_MKDIR_HELP_LONG", "MKDIR [drive:][path]\nMD [drive:][path]\n");
    MSG_Add("SHELL_CMD_RMDIR_HELP", "Remove Directory.\n");
    MSG_Add("SHELL_CMD_RMDIR_HELP_LONG", "RMDIR [drive:][path]\nRD [drive:][path]\n");
    MSG_Add("SHELL_CMD_SET_HELP", "Change environment variables.\n");
    MSG_Add("SHELL_CMD_IF_HELP", "Performs conditional processing in batch programs.\n");
    MSG_Add("SHELL_CMD_GOTO_HELP", "Jump to a labeled line in a batch script.\n");
    MSG_Add("SHELL_CMD_SHIFT_HELP", "Leftshift commandline parameters in a batch script.\n");
    MSG_Add("SHELL_CMD_TYPE_HELP", "Display the contents of a text-file.\n");
    MSG_Add("SHELL_CMD_TYPE_HELP_LONG", "TYPE [drive:][path][filename]\n");
    MSG_Add("SHELL_CMD_REM_HELP", "Add comments in a batch file.\n");
    MSG_Add("SHELL_CMD_REM_HELP_LONG", "REM [comment]\n");
    MSG_Add("SHELL_CMD_NO_WILD", "This is a simple version of the command, no wildcards allowed!\n");
    MSG_Add("SHELL_CMD_RENAME_HELP", "Renames one or more files.\n");
    MSG_Add("SHELL_CMD_RENAME_HELP_LONG",
            "RENAME [drive:][path]filename1 filename2.\nREN [drive:][path]filename1 filename2.\n\n"
            "Note that you can not specify a new drive or path for your destination file.\n");
    MSG_Add("SHELL_CMD_DELETE_HELP", "Removes one or more files.\n");
    MSG_Add("SHELL_CMD_COPY_HELP", "Copy files.\n");
    MSG_Add("SHELL_CMD_CALL_HELP", "Start a batch file from within another batch file.\n");
    MSG_Add("SHELL_CMD_SUBST_HELP", "Assign an internal directory to a drive.\n");
    // The settings matter because CMD_LOADHIGH runs the command in the ordinary way when it does
    // not find the upper memory chain.
    MSG_Add("SHELL_CMD_LOADHIGH_HELP", "Loads a program into upper memory (requires xms=true,umb=true).\n");
    MSG_Add("SHELL_CMD_CHOICE_HELP", "Waits for a keypress and sets ERRORLEVEL.\n");
    MSG_Add("SHELL_CMD_CHOICE_HELP_LONG",
            "CHOICE [/C:choices] [/N] [/S] text\n  /C[:]choices  -  Specifies allowable keys.  Default is: yn.\n"
            "  /N  -  Do not display the choices at end of prompt.\n"
            "  /S  -  Enables case-sensitive choices to be selected.\n"
            "  text  -  The text to display as a prompt.\n");
    MSG_Add("SHELL_CMD_ATTRIB_HELP", "Does nothing. Provided for compatibility.\n");
    MSG_Add("SHELL_CMD_PATH_HELP", "Provided for compatibility.\n");
    MSG_Add("SHELL_CMD_ADDKEY_HELP", "Types keys, to answer a program's questions or skip its intro.\n");
    // Keep this in step with CMD_ADDKEY and its key table, which also takes "escape" for esc. In
    // the example the 4 goes down after 2000 ms and Enter 2 ms later, which leaves that time to
    // start the program.
    MSG_Add("SHELL_CMD_ADDKEY_HELP_LONG",
            "ADDKEY [pMS] [lMS] [c-][s-][a-]key ...\n"
            "  key   -  A letter, digit or symbol, or enter, space, bs, tab, esc, up,\n"
            "           down, left, right, ins, del, home, end, pgup, pgdown,\n"
            "           f1 to f12, kp0 to kp9.\n"
            "  c- s- a-  Hold Ctrl, Shift or Alt with the key.\n"
            "  pMS   -  Wait MS milliseconds before the keys that follow.\n"
            "  lMS   -  Hold each following key down for MS milliseconds.\n"
            "Example: ADDKEY p2000 4 enter, then start the program.\n");
    MSG_Add("SHELL_CMD_VER_HELP", "View and set the reported DOS version.\n");
    // %02d pads the minor version to two digits, so 5 and 0 show as 5.00.
    MSG_Add("SHELL_CMD_VER_VER", "Karvel version %s. Reported DOS version %d.%02d.\n");
    MSG_Add("SHELL_CMD_FOR_HELP", "Runs a command for each of a set of words or files.\n");
    // The % before the word variable is not a placeholder, so this text has to be printed through
    // "%s" and not used as a format itself.
    MSG_Add("SHELL_CMD_FOR_HELP_LONG", "FOR %variable IN (set) DO command\n");
    // Faults the shell reports where it would otherwise stop the machine.
    MSG_Add("SHELL_CMD_SET_P_UNSUPPORTED", "Set /P is not supported. Use Choice!\n");
    // Execute prints this with the batch file's name when the file cannot be opened, and still
    // reports the command as handled.
    MSG_Add("SHELL_BATCH_OPEN_ERROR", "Unable to open batch file %s.\n");
    MSG_Add("SHELL_BATCH_READ_ERROR", "Unable to read batch file %s.\n");
    MSG_Add("SHELL_LINE_TOO_LONG", "The command line is too long.\n");
    MSG_Add("SHELL_CALL_TOO_DEEP", "CALL nested too deeply.\n");
    MSG_Add("SHELL_NESTED_TOO_DEEP", "Commands nested too deeply.\n");
    MSG_Add("SHELL_CMD_COPY_SAME_FILE", "File cannot be copied onto itself: %s.\n");
}
