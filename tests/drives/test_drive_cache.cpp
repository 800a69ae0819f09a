// Short names for long host names, lookups by short and hashed names, the 8.3 wildcard match
// and volume labels.
#include "drive_support.h"

using namespace drivetest;

namespace {

// Each test builds its drive over a temporary host directory, so the names under test come from
// real directory entries.
class Cache : public DriveTest {
protected:
    // The short names a fresh cache gives the host names, created in this order.
    std::vector<std::string> ShortNames(const std::vector<std::string>& names, bool dirs = false) {
        // A new directory per call restarts the numbering, so names from an earlier call cannot
        // push a result from ~1 to ~2.
        TempDir t;
        for (const std::string& n : names) {
            if (dirs)
                mkdir(t.file(n).c_str(), 0755);
            else
                t.write(n, "x");
        }
        // Built after the files exist, so the drive meets them as host files and not as names
        // created through DOS.
        localDrive drive((t.path() + "/").c_str(), 512, 32, 32765, 16000, 0xF8);
        Ops o{&drive, 2};
        return o.List("", 0x16);
    }
};

// A name that fits 8.3 is only put in upper case, as a.b becomes A.B. One that has to be altered
// gets a number: index.html has a short enough base, but cutting html to HTM still yields
// INDEX~1.HTM. The last dot starts the extension, a leading dot is dropped with a number, and a
// trailing dot is dropped without one.
TEST_F(Cache, ShortNamesOfLongHostNames) {
    struct Case {
        const char* host;
        const char* shortName;
    } cases[] = {
        {"Program Files", "PROGRA~1"}, {"index.html", "INDEX~1.HTM"}, {"archive.tar.gz", "ARCHIV~1.GZ"},
        {".profile", "PROFIL~1"},      {"a.b", "A.B"},                 {"x.", "X"},
        {"readme.TXT", "README.TXT"},  {"Long File Name.txt", "LONGFI~1.TXT"},
    };
    for (const Case& c : cases) EXPECT_EQ(ShortNames({c.host}), std::vector<std::string>({c.shortName})) << c.host;
}

// The base including its number is limited to eight characters. "~9" leaves room for six letters,
// LONGNA~9, while "~10" leaves five, LONGN~10.
TEST_F(Cache, NumberedNamesCountUpAndShortenTheBase) {
    std::vector<std::string> hosts, expect;
    for (int i = 1; i <= 10; ++i) hosts.push_back("longname" + std::to_string(i) + ".txt");
    std::vector<std::string> got = ShortNames(hosts);
    ASSERT_EQ(got.size(), 10u);
    // Looks for each name anywhere in the listing, so the test does not depend on the order in
    // which entries come back.
    for (int i = 1; i <= 9; ++i) EXPECT_NE(std::find(got.begin(), got.end(), "LONGNA~" + std::to_string(i) + ".TXT"), got.end()) << i;
    EXPECT_NE(std::find(got.begin(), got.end(), "LONGN~10.TXT"), got.end());
}

TEST_F(Cache, LookupsBySpellingShortAndHashedName) {
    TempDir t;
    mkdir(t.file("Program Files").c_str(), 0755);
    t.write("Program Files/Setup Wizard.exe", "MZ");
    t.write("readme.txt", "lower");
    localDrive drive((t.path() + "/").c_str(), 512, 32, 32765, 16000, 0xF8);
    Ops o{&drive, 2};
    EXPECT_TRUE(drive.TestDir("PROGRA~1"));
    EXPECT_TRUE(drive.TestDir("PROG~FBU")) << "the hashed form of 'Program Files'";
    // Differs from the valid hashed name in its last letter alone, so a lookup that compared just
    // the PROG~ prefix would fail here.
    EXPECT_FALSE(drive.TestDir("PROG~FBV"));
    std::string back;
    // Mixes both forms in one path: a hashed directory name, then a numbered file name inside it.
    ASSERT_TRUE(o.ReadFile("PROG~FBU\\SETUPW~1.EXE", back));
    EXPECT_EQ(back, "MZ");
    ASSERT_TRUE(o.ReadFile("README.TXT", back));
    EXPECT_EQ(back, "lower");
    // A name the cache does not know passes through as spelled.
    char path[DOS_Drive_Cache::kPathSize];
    // ExpandName rewrites the path in place and the long directory name takes more room than
    // PROGRA~1, hence a buffer of the cache's full path size.
    snprintf(path, sizeof(path), "%s/PROGRA~1/NEWFILE.DAT", t.path().c_str());
    drive.cache.ExpandName(path);
    EXPECT_EQ(std::string(path), t.path() + "/Program Files/NEWFILE.DAT");
    // A file created through DOS gets its upper-case DOS name on the host.
    ASSERT_TRUE(o.WriteFile("PROGRA~1\\NEW.TXT", "n"));
    EXPECT_EQ(ReadHost(t.path() + "/Program Files/NEW.TXT"), "n");
}

// The hash ignores case, so both spellings of "program files" agree. The base is always four
// characters, a tilde and three hash characters; a short base is padded with tildes, so "a" gives
// A~~~ + ~ + GNX. Even a name that already fits 8.3 is hashed.
TEST(HashedNames, MatchTheListingsOfOtherSystems) {
    struct Case {
        const char* longName;
        const char* hashed;
    } cases[] = {
        {"program files", "PROG~FBU"}, {"Program Files", "PROG~FBU"}, {"longfilename.txt", "LONG~LMQ.TXT"},
        {"My Document.html", "MY_D~RMH.HTM"}, {"a.b", "A~~~~GNX.B"},
    };
    for (const Case& c : cases) EXPECT_EQ(DOS_HashedShortName(c.longName), c.hashed) << c.longName;
}

TEST(WildFileCmp, EightThreeMatches) {
    struct Case {
        const char* name;
        const char* pattern;
        bool match;
    } cases[] = {
        {"README.TXT", "*.*", true},       {"readme.txt", "README.TXT", true}, {"FILE", "????????.???", true},
        {"ABX.TXT", "A?X*.T*", true},      {"LONGFILENAME.DAT", "LONGFILE.DAT", true},
        {"FILE.D", "*", false},            {"A.B.X", "A.B.X", true},           {"A.B.X", "A?B.X", true},
        {"README.TXT", "README.DOC", false},
    };
    for (const Case& c : cases) EXPECT_EQ(WildFileCmp(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

// Labels follow the 8.3 shape: LONGLABEL1 gets a dot after its eighth character, cdefg is cut to
// CDE, and a second dot ends the label. With the CD-ROM flag the case is kept, and a label of
// exactly eight characters keeps the dot that is dropped otherwise.
TEST(SetLabel, NormalisesLabels) {
    struct Case {
        const char* in;
        bool cdrom;
        const char* out;
    } cases[] = {
        {"", false, ""},          {"DISKNAME.", false, "DISKNAME"}, {"CD.ROM.X", false, "CD.ROM"},
        {"mydisk", false, "MYDISK"}, {"LONGLABEL1", false, "LONGLABE.L1"}, {"ABCDEFGH", false, "ABCDEFGH"},
        {"ABCDEFGH", true, "ABCDEFGH."}, {"ab.cdefg", false, "AB.CDE"}, {"MixedCd", true, "MixedCd"},
    };
    for (const Case& c : cases) {
        char out[32];
        Set_Label(c.in, out, c.cdrom);
        EXPECT_STREQ(out, c.out) << c.in;
    }
    DOS_Drive_Cache cache;
    EXPECT_STREQ(cache.GetLabel(), "");
    // The first call passes false as its last argument, which freezes the label; the second passes
    // true and still cannot replace it.
    cache.SetLabel("first", false, false);
    cache.SetLabel("second", false, true);
    EXPECT_STREQ(cache.GetLabel(), "FIRST") << "a frozen label stays";
}

}  // namespace
