// The program framework and the shell's line parser on the DOS test machine: environment
// blocks, output with its line ends, and redirections taken out of a line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dos/dos_machine.h"
#include "shell/shell.h"

namespace {

// Run stays empty because the tests build the object and call its environment and output members
// directly.
class TestProgram : public Program {
public:
    void Run() override {}
};

class ProgramFramework : public ::testing::Test {
protected:
    void SetUp() override {
        dir = dostest::TempDir("shell_units");
        machine.SetUp(dir);
        // A 3-paragraph environment block owned by the shell's PSP.
        uint16_t paras = 3;
        // The call leaves the segment of the block in env. Three paragraphs of 16 bytes make the
        // 48 bytes that SetBlock clears and Block reads, so the three numbers must change
        // together.
        ASSERT_TRUE(DOS_AllocateMemory(&env, &paras));
        DOS_PSP(machine.shell_psp).SetEnvironment(env);
    }
    void TearDown() override {
        // The machine goes first, since its drive C: is the folder removed on the next line.
        machine.TearDown();
        dostest::RemoveTempDir(dir);
    }
    void SetBlock(const std::string& entries) {
        // Clearing the whole block keeps the tail of a longer earlier case from showing up behind
        // the new entries.
        for (uint32_t i = 0; i < 48; i++) mem_writeb(PhysMake(env, 0) + i, 0);
        MEM_BlockWrite(PhysMake(env, 0), entries.data(), static_cast<uint32_t>(entries.size()));
    }
    std::string Block() {
        std::string s;
        for (uint32_t i = 0; i < 48; i++) s += static_cast<char>(mem_readb(PhysMake(env, 0) + i));
        // The length 2 is needed: built from the literal alone, the string would end at the first
        // NUL and be empty. The result keeps both closing NULs, and a block without such a pair
        // comes back as all 48 bytes.
        const size_t end = s.find(std::string("\0\0", 2));
        return end == std::string::npos ? s : s.substr(0, end + 2);
    }
    std::string dir;
    dostest::DosMachine machine;
    uint16_t env = 0;
};

TEST_F(ProgramFramework, EnvironmentEntries) {
    struct Case {
        const char* name;
        std::string before;
        const char* var;
        const char* value;
        bool result;
        std::string after;
    } cases[] = {
        {"new variable appended in capitals", std::string("A=1\0\0", 5), "path", "Z:\\", true,
         std::string("A=1\0PATH=Z:\\\0\0", 14)},
        {"existing variable moves to the end", std::string("A=1\0B=2\0\0", 9), "a", "3", true,
         std::string("B=2\0A=3\0\0", 9)},
        {"empty value removes", std::string("A=1\0B=2\0\0", 9), "A", "", true, std::string("B=2\0\0", 5)},
        {"entry without an equals sign dropped", std::string("JUNK\0A=1\0\0", 10), "B", "2", true,
         std::string("A=1\0B=2\0\0", 9)},
        // 48 bytes: 40 written plus "C=" "12345" and 3 more is exactly the size: refused.
        {"exactly full", std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ=0123456789ab\0\0", 41), "C", "12345", false,
         std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ=0123456789ab\0\0", 41)},
    };
    for (const Case& c : cases) {
        SetBlock(c.before);
        TestProgram p;
        EXPECT_EQ(p.SetEnv(c.var, c.value), c.result) << c.name;
        // A refused SetEnv must also leave the block as it was, which the last case checks.
        EXPECT_EQ(Block(), c.after) << c.name;
    }
    SetBlock(std::string("PATH=Z:\\\0COMSPEC=Z:\\COMMAND.COM\0\0", 33));
    TestProgram p;
    std::string entry;
    EXPECT_TRUE(p.GetEnvStr("path", entry));
    EXPECT_EQ(entry, "PATH=Z:\\");
    // PAT is only the start of PATH, so a name has to match in full, and a failed lookup empties
    // the string left from the call before.
    EXPECT_FALSE(p.GetEnvStr("PAT", entry));
    EXPECT_EQ(entry, "");
    EXPECT_EQ(p.GetEnvCount(), 2u);
    EXPECT_TRUE(p.GetEnvNum(1, entry));
    EXPECT_EQ(entry, "COMSPEC=Z:\\COMMAND.COM");
    // Entries count from 0, so with two of them index 2 is the first out of range.
    EXPECT_FALSE(p.GetEnvNum(2, entry));
}

TEST_F(ProgramFramework, OutputPutsCarriageReturnsBeforeBareLineFeeds) {
    SetBlock(std::string("\0\0", 2));
    uint16_t h = 0;
    ASSERT_TRUE(DOS_CreateFile("C:\\OUT.TXT", 0, &h));
    // Handle 1 is standard output, so what WriteOut prints from here on lands in OUT.TXT.
    DOS_ForceDuplicateEntry(h, 1);
    {
        TestProgram p;
        p.WriteOut("a\nb");
        p.WriteOut("\r\nc\r");
        // The calls before wrote 8 bytes: "a\nb" grew to 4, and "\r\nc\r" kept its 4. This text
        // has 3001 characters, of which the line feed and 2045 x remain.
        p.WriteOut("\n%s", std::string(3000, 'x').c_str());
    }
    DOS_CloseFile(1);
    DOS_CloseFile(h);
    const std::string out = dostest::ReadHostFile(dir + "/OUT.TXT");
    EXPECT_EQ(out.substr(0, 8), "a\r\nb\r\nc\r");
    // A line feed after a call that ended in CR gets none; the long call is cut at 2046.
    EXPECT_EQ(out.substr(8, 2), "\nx");
    EXPECT_EQ(out.size(), 8u + 2046u);
}

TEST_F(ProgramFramework, RedirectionsTakenOutOfALine) {
    SetBlock(std::string("\0\0", 2));
    struct Case {
        const char* line;
        const char* command;
        const char* in;
        const char* out;
        bool append;
        uint32_t pipes;
    } cases[] = {
        {"dir > list.txt", "dir ", "", "list.txt", false, 0},
        {"dir >> list.txt", "dir ", "", "list.txt", true, 0},
        {"dir >con:", "dir ", "", "con", false, 0},
        {"sort < in.txt > out.txt", "sort  ", "in.txt", "out.txt", false, 0},
        {"echo a|b", "echo a", "", "", false, 1},
        {"echo \"a|b>c\"", "echo \"a|b>c\"", "", "", false, 0},
        {"dir | more > x", "dir ", "", "x", false, 1},
        {"a >one >two", "a  ", "", "two", false, 0},
        {"x | y | z", "x ", "", "", false, 2},
    };
    for (const Case& c : cases) {
        DOS_Shell shell;
        // GetRedirection cuts the line in place, so it gets a writable copy of the literal.
        char line[CMD_MAXLINE];
        std::snprintf(line, sizeof(line), "%s", c.line);
        char* in = nullptr;
        char* out = nullptr;
        bool append = false;
        // For "dir | more > x" it returns 1, the line ends before the pipe, and the output name
        // behind the pipe is still found. With two outputs the last one counts.
        EXPECT_EQ(shell.GetRedirection(line, &in, &out, &append), c.pipes) << c.line;
        EXPECT_STREQ(line, c.command) << c.line;
        EXPECT_STREQ(in ? in : "", c.in) << c.line;
        EXPECT_STREQ(out ? out : "", c.out) << c.line;
        EXPECT_EQ(append, c.append) << c.line;
        // The names belong to the caller, and free accepts the null of a redirection that was not
        // there.
        free(in);
        free(out);
    }
}

}  // namespace
