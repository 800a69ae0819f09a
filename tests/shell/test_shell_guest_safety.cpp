// What a guest types or runs cannot end the process or stop the machine: runaway nesting, damaged
// program images, long configurations and random lines each end in a message, and a command typed
// afterwards is still answered at the prompt. Also the shell's and BIOS's plain results a new user
// meets first: lock keys, the generated content lines, INTRO's box.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "shell_session.h"

using namespace shelltest;

namespace {

const char kAlive[] = "echo alive>ALIVE.TXT\\n";

// A folder "game" in a fresh work folder, with the probe program as PROBE.COM.
std::string MakeGame(const std::string& name, std::string* work_out) {
    const std::string work = FreshDir(name);
    const std::string game = work + "/game";
    std::system(("mkdir -p '" + game + "'").c_str());
    EXPECT_TRUE(PlaceGuest("shell_probe", game + "/PROBE.COM"));
    *work_out = work;
    return game;
}

// The run went on to its last frame with the machine running and the typed command answered.
void ExpectAnswering(const Result& r, const std::string& game, int frames, const std::string& what) {
    EXPECT_EQ(r.status, 0) << what << ": " << r.summary;
    EXPECT_TRUE(Contains(r.summary, "frames=" + std::to_string(frames) + " ")) << what << ": " << r.summary;
    EXPECT_TRUE(Contains(r.summary, "shutdown=no")) << what << ": " << r.summary;
    EXPECT_EQ(ReadFile(game + "/ALIVE.TXT"), "alive\r\n") << what << "\n" << r.screen;
}

std::string Repeat(const std::string& word, int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += word;
    return s;
}

}  // namespace

TEST(GuestSafety, RunawayNestingAndDamagedInputEndInAMessage) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // RUN.BAT first: the content
        std::string shown;                                      // on the screen
        std::string out;                                        // OUT.TXT afterwards
    } cases[] = {
        {"batch file running itself through COMMAND /C",
         {{"RUN.BAT", "@echo off\r\ncommand /c RUN.BAT\r\necho back>>OUT.TXT\r\n"}},
         "Commands nested too deeply.",
         Repeat("back\r\n", 64)},
        // The message goes where the innermost command's output went.
        {"LOADHIGH nested 1300 deep", {{"RUN.BAT", "@echo off\r\n" + Repeat("LH ", 1300) + "echo x>OUT.TXT\r\n"}}, "",
         "Commands nested too deeply.\r\n"},
        {"IF nested 500 deep", {{"RUN.BAT", "@echo off\r\n" + Repeat("if 1==1 ", 500) + "echo x>OUT.TXT\r\n"}}, "",
         "Commands nested too deeply.\r\n"},
        {"CALL nested 800 deep", {{"RUN.BAT", "@echo off\r\n" + Repeat("call ", 800) + "echo x>OUT.TXT\r\n"}}, "",
         "Commands nested too deeply.\r\n"},
        {"program image with its index out of range",
         {{"RUN.BAT", "@echo off\r\nprobe b\r\nbad\r\nif errorlevel 1 echo refused>OUT.TXT\r\n"}},
         "something is messing with the memory", "refused\r\n"},
    };
    const int frames = 300;
    for (const Case& c : cases) {
        std::string work;
        const std::string game = MakeGame("safety", &work);
        for (const auto& f : c.files) WriteFile(game + "/" + f.first, f.second);
        const Result r = RunCore(work, game + "/RUN.BAT", frames,
                                 {"--set", "karvel_qel_save_overlay=false", "--type", std::string("180:") + kAlive});
        ExpectAnswering(r, game, frames, c.name);
        if (!c.shown.empty()) {
            EXPECT_TRUE(Contains(r.screen, c.shown)) << c.name << "\n" << r.screen;
        }
        EXPECT_EQ(ReadFile(game + "/OUT.TXT"), c.out) << c.name;
    }
}

// An [autoexec] section far longer than 4096 characters starts the machine and runs to its end.
TEST(GuestSafety, LongAutoexecSectionRunsWhole) {
    std::string work;
    const std::string game = MakeGame("long_autoexec", &work);
    std::string text = "[autoexec]\n";
    for (int i = 0; i < 150; i++) text += "rem " + std::string(60, 'x') + "\n";
    text += "mount c \"" + game + "\"\nc:\necho done>OUT.TXT\n";
    ASSERT_GT(text.size(), 9000u);
    WriteFile(work + "/GAME.CONF", text);
    const int frames = 260;
    const Result r = RunCore(work, work + "/GAME.CONF", frames,
                             {"--set", "karvel_qel_save_overlay=false", "--type", std::string("160:") + kAlive});
    ExpectAnswering(r, game, frames, "long autoexec");
    EXPECT_EQ(ReadFile(game + "/OUT.TXT"), "done\r\n");
}

// The mouse driver's entry survives every command that searches through DOS's scratch record:
// INT 33h reset still answers FFFFh with three buttons after each.
TEST(GuestSafety, MouseDriverSurvivesSearches) {
    std::string work;
    const std::string game = MakeGame("mouse_searches", &work);
    WriteFile(game + "/A.TXT", "a\r\n");
    WriteFile(game + "/RUN.BAT",
              "@echo off\r\ndir>NUL\r\nprobe m>M.TXT\r\ncopy A.TXT B.TXT>NUL\r\nprobe m>>M.TXT\r\ndel B.TXT\r\n"
              "probe m>>M.TXT\r\nif exist A.TXT probe m>>M.TXT\r\nmount>NUL\r\nprobe m>>M.TXT\r\n"
              "imgmount>NUL\r\nprobe m>>M.TXT\r\nprobe f>>M.TXT\r\nprobe m>>M.TXT\r\n");
    const Result r = RunCore(work, game + "/RUN.BAT", 200, {"--set", "karvel_qel_save_overlay=false"});
    EXPECT_EQ(ReadFile(game + "/M.TXT"), Repeat("RESET FFFF 0003\r\n", 8)) << r.screen;
}

// A tap of Caps Lock turns it on and the next tap off, as on a PC keyboard; Num Lock makes the
// keypad type digits; Scroll Lock toggles the same way. Seen by a program reading INT 16h with the shift flags at 0040:0017, and
// at the prompt.
TEST(GuestSafety, LockKeysToggleOnATap) {
    std::string work;
    const std::string game = MakeGame("lock_keys", &work);
    std::vector<std::string> options = {"--set", "karvel_qel_save_overlay=false", "--type", "40:probe k>K.TXT\\n"};
    int f = 80;
    auto type = [&](const std::string& text) {
        options.push_back("--type");
        options.push_back(std::to_string(f) + ":" + text);
        f += 2 * static_cast<int>(text.size()) + 4;
    };
    auto tap = [&](const std::string& key) {
        options.push_back("--keys");
        options.push_back(std::to_string(f) + ":+" + key + "," + std::to_string(f + 2) + ":-" + key);
        f += 6;
    };
    tap("capslock");
    type("ab");
    tap("capslock");
    type("ab");
    tap("numlock");
    tap("kp1");
    tap("kp2");
    tap("numlock");
    tap("scrolllock");
    type("c");
    tap("scrolllock");
    type("\\n");
    f += 20;
    tap("capslock");
    type("echo ab>P.TXT\\n");
    tap("capslock");
    type("echo ab>>P.TXT\\n");
    const Result r = RunCore(work, game, f + 40, options);
    EXPECT_EQ(ReadFile(game + "/K.TXT"), "A:40 B:40 a:00 b:00 1:20 2:20 c:10 \r\n") << r.screen;
    EXPECT_EQ(ReadFile(game + "/P.TXT"), "AB\r\nab\r\n") << r.screen;
}

// A content folder named with a percent sign is mounted and its program run as they are named:
// the generated lines keep the % from batch expansion.
TEST(GuestSafety, PercentInTheContentPath) {
    struct Case {
        const char* name;
        std::string folder, file;
    } cases[] = {
        {"folder with %", "p%c", "WRITE.COM"},
        {"folder and program with %", "q%path%", "w%1 x.com"},
    };
    for (const Case& c : cases) {
        const std::string work = FreshDir("percent");
        const std::string game = work + "/" + c.folder;
        std::system(("mkdir -p '" + game + "' '" + work + "/p'").c_str());
        ASSERT_TRUE(PlaceGuest("shell_write_first", game + "/" + c.file)) << c.name;
        const Result r = RunCore(work, game + "/" + c.file, 120, {"--set", "karvel_qel_save_overlay=false"});
        EXPECT_EQ(ReadFile(game + "/OUT.TXT"), "written") << c.name << "\n" << r.screen;
        EXPECT_TRUE(Contains(r.screen, "WROTE")) << c.name << "\n" << r.screen;
    }
}

// INTRO MOUNT's box: every line 70 columns between its borders.
TEST(GuestSafety, IntroMountBoxLinesLineUp) {
    std::string work;
    const std::string game = MakeGame("intro_box", &work);
    WriteFile(game + "/RUN.BAT", "@echo off\r\nintro mount>I.TXT\r\n");
    RunCore(work, game + "/RUN.BAT", 100, {"--set", "karvel_qel_save_overlay=false"});
    const std::string text = ReadFile(game + "/I.TXT");
    int box_lines = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 2;
        const size_t first = line.find_first_of("\xC9\xBA\xC8");
        if (first == std::string::npos) continue;
        size_t columns = 0;
        for (size_t i = first; i < line.size(); i++) {
            if (line[i] == '\033') {
                while (i < line.size() && !std::isalpha(static_cast<unsigned char>(line[i]))) i++;
                continue;
            }
            columns++;
        }
        EXPECT_EQ(columns, 72u) << "box line " << box_lines << ": " << line;
        box_lines++;
    }
    EXPECT_EQ(box_lines, 5);
}

// Random lines of shell words, quotes, percent signs, redirections, pipes and nesting words, in a
// batch file and typed at the prompt: the machine goes on and answers a command typed after them.
// Seeded, so that a failing round can be run again; bounded by the frames of each run.
TEST(GuestSafety, RandomLinesNeverEndTheMachine) {
    static const char* const kWords[] = {
        "echo", "if", "not", "exist", "errorlevel", "==", "lh", "loadhigh", "call", "for", "%%a", "in", "(x y)",
        "do", "set", "x=", "%x%", "%", "%%", "%1", "%9", "\"", "\"a b\"", ">", ">>", "<", "|", "NUL", "CON",
        "a.txt", "b:", "..\\", "\\", "*.*", "?", "type", "dir", "/w", "/p", "copy", "+", "del", "ren", "md", "cd",
        "rd", "shift", "goto", "nowhere", "rem", "ver", "path", "prompt", "$p$g", "command", "/c", "mem", "probe",
        "m", "z:\\", "c:", "=", ",", ";", "@", "^", "&"};
    const int kRounds = 3;
    for (int round = 0; round < kRounds; round++) {
        std::mt19937 random(2700 + round);
        auto line = [&](int max_words) {
            std::string s;
            const int n = 1 + static_cast<int>(random() % max_words);
            for (int i = 0; i < n; i++) {
                const char* w = kWords[random() % (sizeof(kWords) / sizeof(kWords[0]))];
                s += (random() % 4 == 0) ? std::string(w) + w : std::string(w);
                if (random() % 5) s += ' ';
            }
            if (random() % 10 == 0) s += std::string(200 + random() % 4500, 'x');
            return s;
        };
        std::string work;
        const std::string game = MakeGame("random", &work);
        std::string batch = "@echo off\r\n";
        for (int i = 0; i < 40; i++) batch += line(12) + "\r\n";
        WriteFile(game + "/RUN.BAT", batch);
        // Typed lines use only what the tool types; a percent sign typed stays as it is.
        std::vector<std::string> options = {"--set", "karvel_qel_save_overlay=false"};
        int frame = 200;
        for (int i = 0; i < 3; i++) {
            std::string typed = line(6).substr(0, 40);
            std::string clean;
            for (char ch : typed)
                if (ch != '^' && ch != '&' && ch != '\\') clean += ch;
            options.push_back("--type");
            options.push_back(std::to_string(frame) + ":" + clean + "\\n");
            frame += 2 * static_cast<int>(clean.size()) + 30;
        }
        options.push_back("--type");
        options.push_back(std::to_string(frame) + ":c:\\ncd ..\\ncd ..\\n" + kAlive);
        frame += 140;
        const Result r = RunCore(work, game + "/RUN.BAT", frame, options);
        ExpectAnswering(r, game, frame, "round " + std::to_string(round) + " (seed " + std::to_string(2700 + round) + ")");
    }
}
