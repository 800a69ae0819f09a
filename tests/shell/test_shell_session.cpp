// The shell seen from outside: the prompt after start-up, typed commands, batch files and the
// content the frontend gives, checked on the text screen and in the files the guest writes.
#include <gtest/gtest.h>

#include <cstdio>

#include "shell_session.h"

using namespace shelltest;

TEST(ShellSession, BannerAndPromptWithoutContent) {
    const std::string work = FreshDir("banner");
    const Result r = RunCore(work, "", 300);
    EXPECT_TRUE(Contains(r.summary, "frames=300")) << r.summary;
    EXPECT_TRUE(Contains(r.screen, "Welcome to Karvel QEL-virezedo")) << r.screen;
    EXPECT_TRUE(Contains(r.screen, "HAVE FUN!")) << r.screen;
    EXPECT_TRUE(Contains(r.screen, "\nZ:\\>")) << r.screen;
}

// The banner names what each machine type adds: composite colour on the CGA, the tint on the
// Hercules, nothing on the VGA.
TEST(ShellSession, BannerOfEachMachineType) {
    struct Case {
        const char* machine;
        const char* line;  // expected inner line, or null when none of the extra lines may appear
    };
    const Case cases[] = {
        {"cga", "\xE2\x95\x91 Karvel supports Composite CGA mode."},
        {"hercules", "\xE2\x95\x91 Use options menu to select hercules palette."},
        {"vgaonly", nullptr},
    };
    for (const Case& c : cases) {
        const std::string work = FreshDir(std::string("banner_") + c.machine);
        const Result r = RunCore(work, "", 200, {"--set", std::string("karvel_qel_machine_type=") + c.machine});
        EXPECT_TRUE(Contains(r.screen, "Welcome to Karvel QEL-virezedo")) << c.machine << "\n" << r.screen;
        EXPECT_TRUE(Contains(r.screen, "\nZ:\\>")) << c.machine << "\n" << r.screen;
        if (c.line) {
            EXPECT_TRUE(Contains(r.screen, c.line)) << c.machine << "\n" << r.screen;
        } else {
            EXPECT_FALSE(Contains(r.screen, "Composite CGA")) << r.screen;
            EXPECT_FALSE(Contains(r.screen, "hercules palette")) << r.screen;
        }
    }
}

// Scrolling a graphics screen takes the adapter's time, so the machine (timer, frames) runs on
// while a program or TYPE prints many lines: 300 full-screen scrolls of mode 12h, by teletype and
// by DOS output, each span several BIOS ticks instead of none.
TEST(ShellSession, GraphicsScrollingLetsTheMachineRun) {
    const std::string work = FreshDir("scroll_time");
    const std::string game = work + "/game";
    std::system(("mkdir -p '" + game + "'").c_str());
    ASSERT_TRUE(PlaceGuest("shell_scroll_time", game + "/SCROLL.COM"));
    const Result r = RunCore(work, game + "/SCROLL.COM", 200);
    const size_t at = r.screen.find("TELETYPE=");
    ASSERT_NE(at, std::string::npos) << r.screen;
    unsigned teletype = 0, dos = 0;
    ASSERT_EQ(std::sscanf(r.screen.c_str() + at, "TELETYPE=%u DOS=%u", &teletype, &dos), 2) << r.screen;
    EXPECT_GE(teletype, 5u) << r.screen;
    EXPECT_GE(dos, 5u) << r.screen;
}

// The frontend's mouse reaches a DOS program through INT 33h: motion to the right and up, then
// a click, seen as the position the program prints when the button goes down.
TEST(ShellSession, FrontendMouseReachesTheDriver) {
    const std::string work = FreshDir("mouse");
    const std::string game = work + "/game";
    std::system(("mkdir -p '" + game + "'").c_str());
    ASSERT_TRUE(PlaceGuest("shell_mouse", game + "/MOUSE.COM"));
    const Result r = RunCore(work, game + "/MOUSE.COM", 120,
                             {"--mouse", "60:40:-30,61:40:-30,70:0:0:1,74:0:0"});
    const size_t at = r.screen.find("PRESS X=");
    ASSERT_NE(at, std::string::npos) << r.screen;
    unsigned x = 0, y = 0;
    ASSERT_EQ(std::sscanf(r.screen.c_str() + at, "PRESS X=%u Y=%u", &x, &y), 2) << r.screen;
    // The driver starts the pointer in the middle of the 640x200 text-mode range.
    EXPECT_GT(x, 320u) << r.screen;
    EXPECT_LE(x, 639u) << r.screen;
    EXPECT_LT(y, 100u) << r.screen;
    EXPECT_TRUE(Contains(r.screen, "C:\\>")) << r.screen;
}

// Typed at the prompt of a content directory mounted as C: (the tool reads \\n as Enter).
TEST(ShellSession, TypedCommandsOnTheScreen) {
    const std::string work = FreshDir("typed");
    const std::string game = work + "/game";
    std::system(("mkdir -p '" + game + "'").c_str());
    WriteFile(game + "/NOTE.TXT", "remember the milk\r\n");
    const std::string keys =
        "md sub\\ncd sub\\necho hi there>a.txt\\ncopy a.txt b.txt\\nren b.txt c.txt\\ntype c.txt\\n"
        "del a.txt\\ncd ..\\ndir sub\\nset x=1\\nset\\npath\\n";
    const Result r = RunCore(work, game, 600, {"--set", "karvel_qel_save_overlay=false", "--type", "40:" + keys});
    // The output has scrolled the banner away by now; every prompt follows a blank line.
    EXPECT_FALSE(Contains(r.screen, "HAVE FUN!")) << r.screen;
    EXPECT_TRUE(Contains(r.screen, "Directory of C:\\SUB\\.")) << r.screen;
    EXPECT_TRUE(Contains(r.screen, "C        TXT")) << r.screen;
    EXPECT_TRUE(Contains(r.screen, "    1 File(s)                10 Bytes.")) << r.screen;
    // C.TXT takes one 16 KB cluster of the 250 MB free; A.TXT gave its cluster back.
    EXPECT_TRUE(Contains(r.screen, "    2 Dir(s)        262,127,616 Bytes free.")) << r.screen;
    EXPECT_TRUE(Contains(r.screen, "X=1")) << r.screen;
    EXPECT_TRUE(Contains(r.screen, "C:\\>path  ")) << r.screen;
    EXPECT_TRUE(Contains(r.screen, "\nPATH=Z:\\ ")) << r.screen;
    EXPECT_EQ(ReadFile(game + "/SUB/C.TXT"), "hi there\r\n");
    EXPECT_FALSE(Exists(game + "/SUB/A.TXT"));
    EXPECT_FALSE(Exists(game + "/SUB/B.TXT"));
}

// Each case: batch lines, then the files they leave with their exact contents.
TEST(ShellSession, BatchFilesCommandsAndFlowControl) {
    struct Case {
        const char* name;
        std::string batch;
        std::vector<std::pair<std::string, std::string>> files;
    } cases[] = {
        {"echo and redirection",
         "@echo off\r\necho one>O.TXT\r\necho two>>O.TXT\r\necho.>>O.TXT\r\necho ECHO is %%PATH%%>>O.TXT\r\n",
         {{"O.TXT", "one\r\ntwo\r\n\r\nECHO is %PATH%\r\n"}}},
        {"parameters and shift",
         "@echo off\r\ncall SUB.BAT alpha beta gamma\r\n",
         {{"P.TXT", "SUB.BAT alpha beta gamma\r\nalpha beta gamma\r\n"}}},
        {"environment", "@echo off\r\nset A=x\r\nset B=%A%y\r\nset A=\r\nset>E.TXT\r\nset A>>E.TXT\r\n",
         {{"E.TXT", "PATH=Z:\\\r\nCOMSPEC=Z:\\COMMAND.COM\r\nBLASTER=A220 I7 D1 H5 T6\r\nB=xy\r\nEnvironment variable A not defined.\r\n\r\n"}}},
        {"if and goto",
         "@echo off\r\nset N=\r\n:loop\r\nif \"%N%\"==\"xxx\" goto done\r\nset N=%N%x\r\ngoto loop\r\n:done\r\n"
         "echo %N%>G.TXT\r\nif not exist G.TXT echo missing>>G.TXT\r\nif exist G.TXT echo found>>G.TXT\r\n"
         "if errorlevel 1 echo level>>G.TXT\r\n",
         {{"G.TXT", "xxx\r\nfound\r\n"}}},
        {"for over words and files",
         "@echo off\r\necho a>F1.DAT\r\necho b>F2.DAT\r\nfor %%f in (one two) do echo %%f>>W.TXT\r\n"
         "for %%f in (*.DAT) do type %%f>>T.TXT\r\n",
         {{"W.TXT", "one\r\ntwo\r\n"}, {"T.TXT", "a\r\nb\r\n"}}},
        {"copy, concatenation and the same file",
         "@echo off\r\necho x>X.TXT\r\necho y>Y.TXT\r\ncopy X.TXT+Y.TXT Z.TXT>C.TXT\r\ncopy X.TXT X.TXT>>C.TXT\r\n"
         "copy NONE.TXT Q.TXT>>C.TXT\r\ncopy X.TXT NODIR\\Y.TXT>>C.TXT\r\n",
         {{"Z.TXT", "x\r\ny\r\n"},
          {"X.TXT", "x\r\n"},
          {"C.TXT", " X.TXT\r\n Y.TXT\r\n   1 File(s) copied.\r\nFile cannot be copied onto itself: C:\\X.TXT.\r\n"
                    "   0 File(s) copied.\r\nFile NONE.TXT not found.\r\n"
                    "Copy failure : NODIR\\Y.TXT.\r\n   0 File(s) copied.\r\n"}}},
        {"directories, rename and delete",
         "@echo off\r\nmd D1\r\ncd D1\r\necho k>K.TXT\r\nren K.TXT L.TXT\r\ncd ..\r\ncopy D1\\L.TXT M.TXT>NUL\r\n"
         "del D1\\L.TXT\r\nrd D1\r\nif exist D1\\L.TXT echo kept>R.TXT\r\ntype M.TXT>>R.TXT\r\n",
         {{"R.TXT", "k\r\n"}}},
    };
    for (const Case& c : cases) {
        const std::string work = FreshDir("batch");
        const std::string game = work + "/game";
        std::system(("mkdir -p '" + game + "'").c_str());
        WriteFile(game + "/RUN.BAT", c.batch + "exit\r\n");
        WriteFile(game + "/SUB.BAT", "@echo %0 %1 %2 %3>P.TXT\r\nshift\r\necho %0 %1 %2 %3>>P.TXT\r\n");
        const Result r = RunCore(work, game + "/RUN.BAT", 200, {"--set", "karvel_qel_save_overlay=false"});
        EXPECT_TRUE(Contains(r.summary, "shutdown=yes")) << c.name << ": " << r.summary;
        for (const auto& f : c.files) EXPECT_EQ(ReadFile(game + "/" + f.first), f.second) << c.name << " " << f.first;
    }
}

// Program content runs from C: by itself; with the save overlay its writes land in the save
// directory and the content's own folder stays as it was.
TEST(ShellSession, ContentProgramsRunFromDriveC) {
    struct Case {
        const char* name;
        const char* guest;
        std::string file;
        const char* shown;
    } cases[] = {
        {"COM", "shell_write_first", "WRITE.COM", "WROTE"},
        {"EXE", "shell_hello_exe", "HELLO.EXE", "EXE RAN"},
        {"long name with blanks", "shell_write_first", "my writer.com", "WROTE"},
    };
    for (const Case& c : cases) {
        const std::string work = FreshDir("content");
        const std::string game = work + "/game", save = work + "/save";
        std::system(("mkdir -p '" + game + "' '" + save + "'").c_str());
        ASSERT_TRUE(PlaceGuest(c.guest, game + "/" + c.file)) << c.name;
        const Result r = RunCore(work, game + "/" + c.file, 120,
                                 {"--set", "karvel_qel_save_overlay=true", "--save-dir", save});
        EXPECT_TRUE(Contains(r.screen, c.shown)) << c.name << "\n" << r.screen;
        EXPECT_TRUE(Contains(r.screen, "C:\\>")) << c.name << "\n" << r.screen;
        EXPECT_FALSE(Exists(game + "/OUT.TXT")) << c.name;
        if (std::string(c.guest) == "shell_write_first") {
            EXPECT_EQ(ReadFile(save + "/game/OUT.TXT"), "written") << c.name;
        }
    }
    // A batch file as content, with the exit option: its output, then the machine ends.
    const std::string work = FreshDir("content_bat");
    const std::string game = work + "/game";
    std::system(("mkdir -p '" + game + "'").c_str());
    WriteFile(game + "/GO.BAT", "@echo off\r\necho batch content ran\r\n");
    Result r = RunCore(work, game + "/GO.BAT", 120, {"--set", "karvel_qel_save_overlay=false"});
    EXPECT_TRUE(Contains(r.screen, "batch content ran")) << r.screen;
    r = RunCore(work, game + "/GO.BAT", 120,
                {"--set", "karvel_qel_save_overlay=false", "--set", "karvel_qel_exit_on_program_end=true"});
    EXPECT_TRUE(Contains(r.summary, "shutdown=yes")) << r.summary;
}

// Faulty input gives the shell's message and the next line still runs.
TEST(ShellSession, BadInputKeepsTheShellGoing) {
    struct Case {
        const char* name;
        std::string batch;
        std::string expected;  // the contents of OUT.TXT
        std::string shown = "";  // a text on the screen
    } cases[] = {
        // A ">" after an opening quote is text, so the first line goes to the screen.
        {"unbalanced quotes", "echo \"open quote>OUT.TXT\r\nif \"a==\"a echo x>>OUT.TXT\r\necho next>>OUT.TXT\r\n",
         "x\r\nnext\r\n"},
        {"output to a missing directory", "echo lost>NODIR\\F.TXT\r\necho next>OUT.TXT\r\n", "next\r\n"},
        {"input from a missing file", "type<NOFILE.TXT NOTE.TXT>OUT.TXT\r\n", "note\r\n"},
        {"output to a device", "echo to the printer>PRN\r\necho to nothing>NUL:\r\necho next>OUT.TXT\r\n", "next\r\n"},
        {"set /p", "set /p X=Answer?>OUT.TXT\r\necho next>>OUT.TXT\r\n",
         "Set /P is not supported. Use Choice!\r\nnext\r\n"},
        // The file is opened for every line: once gone, it ends quietly.
        {"batch file that deletes itself", "echo first>OUT.TXT\r\ndel RUN.BAT\r\necho never>>OUT.TXT\r\n", "first\r\n"},
        // SELF.BAT calls itself; the runaway chain is ended, the caller included.
        {"recursive call", "echo start>OUT.TXT\r\necho call SELF.BAT>SELF.BAT\r\ncall SELF.BAT\r\necho next>>OUT.TXT\r\n",
         "start\r\n", "CALL nested too deeply."},
        {"missing label", "goto nowhere>OUT.TXT\r\n", "GOTO: Label nowhere not found.\r\n"},
        {"illegal command", "frobnicate>OUT.TXT\r\necho next>>OUT.TXT\r\n", "Illegal command: frobnicate.\r\nnext\r\n"},
        {"over-long line", "echo " + std::string(5000, 'x') + ">OUT.TXT\r\necho next>>OUT.TXT\r\n", "next\r\n"},
    };
    for (const Case& c : cases) {
        const std::string work = FreshDir("bad");
        const std::string game = work + "/game";
        std::system(("mkdir -p '" + game + "'").c_str());
        WriteFile(game + "/NOTE.TXT", "note\r\n");
        WriteFile(game + "/RUN.BAT", "@echo off\r\n" + c.batch);
        const Result r = RunCore(work, game + "/RUN.BAT", 200, {"--set", "karvel_qel_save_overlay=false"});
        EXPECT_EQ(ReadFile(game + "/OUT.TXT"), c.expected) << c.name;
        if (!c.shown.empty()) {
            EXPECT_TRUE(Contains(r.screen, c.shown)) << c.name << "\n" << r.screen;
        }
        EXPECT_TRUE(Contains(r.screen, "C:\\>")) << c.name << "\n" << r.screen;
    }
}

// SUBST: a folder under a letter of its own, used through it and taken away again; a host path
// too long for its buffer is refused, and the letter stays free (cut short, the path would name
// the folder E:\SUB instead). Each case leaves what it found in U.TXT.
TEST(ShellSession, SubstOfAFolder) {
    const std::string failure =
        "SUBST failed. You either made an error in your commandline or the target drive is already used.\r\n"
        "It's only possible to use SUBST on Local drives";
    struct Case {
        const char* name;
        std::string batch;  // %LONG% stands for a host folder of 507 characters
        std::string found;
    } cases[] = {
        {"a folder used through its letter",
         "md SDIR\r\necho s>SDIR\\S.TXT\r\nsubst x: c:\\sdir>NUL\r\ntype x:\\S.TXT>U.TXT\r\n"
         "echo n>x:\\N.TXT\r\ntype SDIR\\N.TXT>>U.TXT\r\n",
         "s\r\nn\r\n"},
        {"/D takes the letter away",
         "md SDIR\r\necho s>SDIR\\S.TXT\r\nsubst x: c:\\sdir>NUL\r\nsubst x: /d>NUL\r\n"
         "if exist x:\\S.TXT echo still>U.TXT\r\nsubst x: /d>>U.TXT\r\n",
         "Unable to remove, drive not in use.\r\n"},
        {"a host path too long",
         "mount e \"%LONG%\">NUL\r\nsubst y: e:\\SUB\\X>U.TXT\r\nif exist y:\\M.TXT echo mounted>>U.TXT\r\n",
         failure},
    };
    for (Case& c : cases) {
        const std::string work = FreshDir("subst");
        const std::string game = work + "/game";
        // With its separator the folder takes 508 of the 512 bytes, so E:\SUB\X does not fit.
        std::string long_dir = game;
        while (507 - long_dir.size() > 102) long_dir += "/" + std::string(100, 'a');
        long_dir += "/" + std::string(507 - long_dir.size() - 1, 'b');
        ASSERT_EQ(long_dir.size(), 507u);
        std::system(("mkdir -p '" + long_dir + "/SUB'").c_str());
        WriteFile(long_dir + "/SUB/M.TXT", "m");
        ASSERT_TRUE(Exists(long_dir + "/SUB/M.TXT"));
        const size_t at = c.batch.find("%LONG%");
        if (at != std::string::npos) c.batch.replace(at, 6, long_dir);
        WriteFile(game + "/RUN.BAT", "@echo off\r\n" + c.batch + "exit\r\n");
        const Result r = RunCore(work, game + "/RUN.BAT", 200, {"--set", "karvel_qel_save_overlay=false"});
        EXPECT_TRUE(Contains(r.summary, "shutdown=yes")) << c.name << ": " << r.summary;
        EXPECT_EQ(ReadFile(game + "/U.TXT"), c.found) << c.name;
    }
}

// A batch file that loops for ever still lets every frame reach the frontend.
TEST(ShellSession, EndlessGotoKeepsFramesFlowing) {
    const std::string work = FreshDir("loop");
    const std::string game = work + "/game";
    std::system(("mkdir -p '" + game + "'").c_str());
    WriteFile(game + "/LOOP.BAT", "@echo off\r\n:top\r\nrem\r\ngoto top\r\n");
    const Result r = RunCore(work, game + "/LOOP.BAT", 240, {"--set", "karvel_qel_save_overlay=false"});
    EXPECT_TRUE(Contains(r.summary, "frames=240 ")) << r.summary;
    EXPECT_TRUE(Contains(r.summary, "shutdown=no")) << r.summary;
}

// COMMAND.COM as a program: /C runs one line; INT 2Eh runs a line for a guest program and
// returns to it.
TEST(ShellSession, CommandComAndInterrupt2E) {
    const std::string work = FreshDir("command");
    const std::string game = work + "/game";
    std::system(("mkdir -p '" + game + "'").c_str());
    ASSERT_TRUE(PlaceGuest("shell_int2e", game + "/CALL2E.COM"));
    WriteFile(game + "/RUN.BAT",
              "@echo off\r\ncommand /c echo from a second shell>C.TXT\r\nz:\\command.com /c ver>>C.TXT\r\n"
              "CALL2E\r\n");
    const Result r = RunCore(work, game + "/RUN.BAT", 120, {"--set", "karvel_qel_save_overlay=false"});
    EXPECT_EQ(ReadFile(game + "/C.TXT"),
              "from a second shell\r\nKarvel version QEL-virezedo. Reported DOS version 5.00.\r\n");
    EXPECT_EQ(ReadFile(game + "/I.TXT"), "through int 2e\r\n");
    EXPECT_TRUE(Contains(r.screen, "BACK AX=0")) << r.screen;
}

// A configuration file as content: its autoexec section runs, a first line ECHO OFF becomes
// "@echo off" in front of everything.
TEST(ShellSession, ConfigurationContentRunsItsAutoexec) {
    const std::string work = FreshDir("conf");
    const std::string game = work + "/game";
    std::system(("mkdir -p '" + game + "'").c_str());
    WriteFile(work + "/GAME.CONF", "[dos]\nems=false\n[autoexec]\nECHO OFF\nmount c \"" + game +
                                       "\"\nc:\nconfig -get dos ems>OUT.TXT\ntype z:\\autoexec.bat>>OUT.TXT\n"
                                       "exit\n");
    const Result r = RunCore(work, work + "/GAME.CONF", 120, {"--set", "karvel_qel_save_overlay=false"});
    EXPECT_TRUE(Contains(r.summary, "shutdown=yes")) << r.summary;
    const std::string out = ReadFile(game + "/OUT.TXT");
    // The Sound Blaster's line comes before the configuration's own.
    const std::string head = "false@echo off\r\nSET BLASTER=A220 I7 D1 H5 T6\r\nmou";
    EXPECT_EQ(out.substr(0, head.size()), head) << out;
    EXPECT_TRUE(Contains(out, "\r\nexit\r\n")) << out;
}

// File commands typed on a host folder: a wildcard DEL over long host names that share their
// short-name prefix deletes every match, a held short name still names its file after another
// delete (also on a floppy folder, read again at every search), and COPY onto the same host
// file through another drive letter (SUBST, a second MOUNT) is refused instead of emptying it.
TEST(ShellSession, FileCommandsOnShortNamesAndOneFileUnderTwoLetters) {
    const std::string work = FreshDir("shortnames");
    const std::string game = work + "/game";
    std::system(("mkdir -p '" + game + "/ten' '" + game + "/two' '" + work + "/flop'").c_str());
    for (int i = 1; i <= 10; i++) WriteFile(game + "/ten/longname" + std::to_string(i) + ".txt", "x");
    for (const char* c : {"a", "b", "c"}) {
        WriteFile(game + "/two/longname_" + c + ".txt", c);
        WriteFile(work + "/flop/longname_" + c + ".txt", c);
    }
    WriteFile(game + "/data.txt", "precious data\r\n");
    const std::string keys =
        "del ten\\*.txt\\ncd two\\ntype longna~2.txt>..\\want2.out\\ntype longna~3.txt>..\\want3.out\\n"
        "del longna~1.txt\\ndel longna~2.txt\\ncd ..\\n"
        "mount a \"" + work + "/flop\" -t floppy\\na:\\ntype longna~2.txt>c:\\flop2.out\\n"
        "type longna~3.txt>c:\\flop3.out\\ndel longna~1.txt\\ndel longna~2.txt\\nc:\\n"
        "subst e: c:\\\\ncopy c:\\data.txt e:\\data.txt\\nmount f \"" + game + "\"\\ncopy c:\\data.txt f:\\\\n";
    const Result r = RunCore(work, game, 1500, {"--set", "karvel_qel_save_overlay=false", "--type", "40:" + keys});
    std::vector<std::string> left;
    for (const char* name : {"ten/longname1.txt", "ten/longname5.txt", "ten/longname10.txt"})
        EXPECT_FALSE(Exists(game + "/" + name)) << name << "\n" << r.screen;
    for (int i = 1; i <= 10; i++)
        if (Exists(game + "/ten/longname" + std::to_string(i) + ".txt")) left.push_back(std::to_string(i));
    EXPECT_TRUE(left.empty()) << left.size() << " of ten left\n" << r.screen;
    // The second delete took the file LONGNA~2 named before the first one.
    struct Held {
        const char* folder;
        const char* second;
        const char* third;
    } const held[] = {{"/game/two/", "/game/WANT2.OUT", "/game/WANT3.OUT"}, {"/flop/", "/game/FLOP2.OUT", "/game/FLOP3.OUT"}};
    for (const Held& h : held) {
        const std::string second = ReadFile(work + h.second), third = ReadFile(work + h.third);
        ASSERT_EQ(second.size(), 1u) << h.folder << "\n" << r.screen;
        ASSERT_EQ(third.size(), 1u) << h.folder << "\n" << r.screen;
        EXPECT_FALSE(Exists(work + h.folder + "longname_" + second + ".txt")) << h.folder << "\n" << r.screen;
        EXPECT_TRUE(Exists(work + h.folder + "longname_" + third + ".txt")) << h.folder << "\n" << r.screen;
    }
    EXPECT_EQ(ReadFile(game + "/data.txt"), "precious data\r\n") << r.screen;
    size_t refused = 0;
    for (size_t at = r.screen.find("cannot be copied onto itself"); at != std::string::npos;
         at = r.screen.find("cannot be copied onto itself", at + 1))
        refused++;
    EXPECT_EQ(refused, 2u) << r.screen;
    EXPECT_FALSE(Contains(r.screen, "1 File(s) copied")) << r.screen;

    // C: as an overlay over the folder: its base file is the one a second MOUNT reaches.
    const Result o = RunCore(work, game, 300, {"--type", "40:mount g \"" + game + "\"\\ncopy c:\\data.txt g:\\\\n"});
    EXPECT_TRUE(Contains(o.screen, "cannot be copied onto itself")) << o.screen;
    EXPECT_EQ(ReadFile(game + "/data.txt"), "precious data\r\n") << o.screen;
}
