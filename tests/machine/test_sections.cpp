// Sections and the configuration: look-ups, input lines, and the order in which modules are
// built and taken down.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/setup.h"
#include "machine/support.h"

namespace {

using Changeable = Property::Changeable;

// Shared log that the callbacks append to and the tests compare with an expected list. It is a
// function-local static, so it outlives each test; a test has to clear it first or it sees entries
// left by an earlier one.
std::vector<std::string> &calls() {
  static std::vector<std::string> log;
  return log;
}

// Entries have the form "what:section name", so an expected list checks which callback ran, on
// which section and in what order.
void record(const char *what, Section *sec) { calls().push_back(std::string(what) + ":" + sec->GetName()); }

void DestroyA(Section *sec) { record("destroyA", sec); }
void DestroyB(Section *sec) { record("destroyB", sec); }
void DestroyC(Section *sec) { record("destroyC", sec); }
// A module reads its settings as it goes down; they must still be there.
void DestroyReadsSetting(Section *sec) {
  // The cast is unchecked: callbacks receive the base Section, so this one may be registered only
  // on a Section_prop.
  calls().push_back("memsize=" + std::to_string(static_cast<Section_prop *>(sec)->Get_int("memsize")));
}

// The destroy function is registered by the init run itself, so every further run of the init
// queues one more. The false flag keeps it out of ExecuteDestroy(false).
void InitA(Section *sec) {
  record("initA", sec);
  sec->AddDestroyFunction(DestroyA, false);
}
// The true flag marks the destroy function as changeable, which lets ExecuteDestroy(false) run it
// while the program goes on.
void InitB(Section *sec) {
  record("initB", sec);
  sec->AddDestroyFunction(DestroyB, true);
}
// Registers a non-changeable destroy function even where InitC itself is added as changeable. A
// repeated init then piles up destroy entries that ExecuteDestroy(false) does not take away.
void InitC(Section *sec) {
  record("initC", sec);
  sec->AddDestroyFunction(DestroyC, false);
}
void InitReader(Section *sec) { sec->AddDestroyFunction(DestroyReadsSetting, false); }

int shell_runs = 0;
void FakeShell() { shell_runs++; }

TEST(Section, InitRunsInOrderAndDestroyNewestFirst) {
  calls().clear();
  {
    CommandLine cmd("karvel", "");
    Config conf(&cmd);
    // This section mixes both kinds: InitA is fixed and InitB, added next, is changeable. The
    // partial runs below must touch only InitB and DestroyB.
    Section_prop *first = conf.AddSection_prop("first", InitA, false);
    first->AddInitFunction(InitB, true);
    Section_prop *second = conf.AddSection_prop("second", InitC, true);
    conf.AddSection_line("autoexec", InitA);
    // Runs sections in the order they were registered and, inside a section, the init functions in
    // the order they were added. Line sections take part like property sections.
    conf.Init();
    EXPECT_EQ(calls(), (std::vector<std::string>{"initA:first", "initB:first", "initC:second", "initA:autoexec"}));

    calls().clear();
    // Runs DestroyB and drops it from the section; DestroyA stays queued until the Config goes.
    first->ExecuteDestroy(false);
    EXPECT_EQ(calls(), (std::vector<std::string>{"destroyB:first"})) << "only the changeable one";
    calls().clear();
    // InitB runs again and queues a new DestroyB behind the waiting DestroyA, which is why
    // destroyB comes before destroyA in the final list.
    first->ExecuteInit(false);
    EXPECT_EQ(calls(), (std::vector<std::string>{"initB:first"}));
    calls().clear();
    // No destroy has run for this section, so the second InitC leaves two DestroyC entries
    // waiting. Both show up at shut-down.
    second->ExecuteInit(false);
    EXPECT_EQ(calls(), (std::vector<std::string>{"initC:second"}));
    // Cleared just before the scope ends, so that the entries compared below come from the Config
    // destructor alone.
    calls().clear();
  }
  // Sections last registered first; within one, the newest module first.
  EXPECT_EQ(calls(), (std::vector<std::string>{"destroyA:autoexec", "destroyC:second", "destroyC:second",
                                                "destroyB:first", "destroyA:first"}));
}

// Each destroy function runs once: taking a section down again, or deleting it afterwards, finds
// nothing left to run, and a section never given any runs nothing.
TEST(Section, DestroyFunctionsRunOnce) {
  calls().clear();
  {
    // A section on its own, without a Config: its own destructor is what runs any destroy
    // functions still queued.
    Section_prop sec("once");
    sec.AddDestroyFunction(DestroyA, false);
    sec.AddDestroyFunction(DestroyB, true);
    // The first call takes the changeable DestroyB; the second finds only the fixed DestroyA and
    // leaves it alone.
    sec.ExecuteDestroy(false);
    sec.ExecuteDestroy(false);
    EXPECT_EQ(calls(), (std::vector<std::string>{"destroyB:once"}));
    // With true the fixed functions run as well. Only DestroyA is left by now, and the repeated
    // call must add nothing to the log.
    sec.ExecuteDestroy(true);
    sec.ExecuteDestroy(true);
    EXPECT_EQ(calls(), (std::vector<std::string>{"destroyB:once", "destroyA:once"}));
    calls().clear();
  }
  EXPECT_TRUE(calls().empty()) << "nothing left for the destructor";
  {
    Section_prop empty("empty");
    empty.ExecuteDestroy(false);
    empty.ExecuteDestroy(true);
  }
  EXPECT_TRUE(calls().empty());
}

TEST(Section, NonChangeableDestroyStaysForShutDown) {
  calls().clear();
  {
    Section_prop sec("mixed");
    sec.AddDestroyFunction(DestroyA, false);
    sec.AddDestroyFunction(DestroyB, true);
    sec.AddDestroyFunction(DestroyC, false);
    // Takes DestroyB out from between the two others. The remaining pair must keep its order, so
    // the destructor runs C and then A.
    sec.ExecuteDestroy(false);
    EXPECT_EQ(calls(), (std::vector<std::string>{"destroyB:mixed"}));
    calls().clear();
  }
  EXPECT_EQ(calls(), (std::vector<std::string>{"destroyC:mixed", "destroyA:mixed"}));
}

TEST(Section, DestroyFunctionsRunBeforeTheSettingsGo) {
  calls().clear();
  {
    Section_prop sec("karvel");
    sec.Add_int("memsize", Changeable::WhenIdle, 16);
    // The init function is called directly, since no Config is there to run it; all it does is
    // queue the destroy function.
    InitReader(&sec);
  }
  // The destructor has to run the destroy functions before it frees the properties. With the
  // property already gone, the callback could not read 16.
  EXPECT_EQ(calls(), (std::vector<std::string>{"memsize=16"}));
}

// Records itself before throwing, so the log shows that the function was really entered.
void DestroyFails(Section *sec) {
  record("destroyFails", sec);
  throw Value::WrongType();
}

// The exception is raised while the Config is being destroyed. Destructors are noexcept by
// default, so one that escaped would end the process through std::terminate; it has to be caught
// around the single callback for DestroyA still to get its turn.
TEST(Section, ShutDownGoesOnPastAFailingDestroyFunction) {
  calls().clear();
  {
    CommandLine cmd("karvel", "");
    Config conf(&cmd);
    Section_prop *sec = conf.AddSection_prop("sound", nullptr);
    sec->AddDestroyFunction(DestroyA);
    sec->AddDestroyFunction(DestroyFails);
    sec->AddDestroyFunction(DestroyB);
    conf.AddSection_line("autoexec", nullptr)->AddDestroyFunction(DestroyC);
  }
  EXPECT_EQ(calls(), (std::vector<std::string>{"destroyC:autoexec", "destroyB:sound", "destroyFails:sound",
                                                "destroyA:sound"}));
}

// One input line with the expected return value of HandleInputline and the contents of both
// properties afterwards. On refused lines these show that the defaults, "sb1" and 16, were kept.
struct LineCase {
  const char *name;
  const char *line;
  bool ok;
  const char *sbtype;
  int32_t memsize;
};

TEST(Section, HandleInputline) {
  // Quotes are stripped only as a matching pair. An unclosed one stays in the value, so 'none with
  // its leading quote is not in the allowed list and is refused. A lone double quote given to
  // memsize parses as the number 0, which the range 1 to 63 raises to 1, so that line is accepted.
  const LineCase cases[] = {
      {"quoted value, blanks around", "  sbtype =  \"sb16\" ", true, "sb16", 16},
      {"single quotes", "sbtype='none'", true, "none", 16},
      {"unclosed quote reaches the property", "sbtype='none", false, "sb1", 16},
      {"no equals sign", "sbtype sb16", false, "sb1", 16},
      {"unknown name", "sbtipe=sb16", false, "sb1", 16},
      {"name without case", "MEMSIZE=32", true, "sb1", 32},
      {"double-quoted number", "memsize=\"8\"", true, "sb1", 8},
      {"empty value", "memsize=", false, "sb1", 16},
      {"lone quote is no pair", "memsize=\"", true, "sb1", 1},
  };
  for (const LineCase &c : cases) {
    // A new section for each row, so no row sees values set by an earlier one.
    Section_prop sec("test");
    Prop_string *sbtype = sec.Add_string("sbtype", Changeable::WhenIdle, "sb1");
    // The null marks the end of the list, as no count is passed along.
    const char *types[] = {"sb1", "sb16", "none", nullptr};
    sbtype->Set_values(types);
    sec.Add_int("memsize", Changeable::WhenIdle, 16)->SetMinMax(int32_t(1), int32_t(63));
    EXPECT_EQ(sec.HandleInputline(c.line), c.ok) << c.name;
    EXPECT_STREQ(sec.Get_string("sbtype"), c.sbtype) << c.name;
    EXPECT_EQ(sec.Get_int("memsize"), c.memsize) << c.name;
  }
}

TEST(Section, GettersMatchExactlyAndGiveNeutralValues) {
  Section_prop sec("test");
  sec.Add_int("memsize", Changeable::WhenIdle, 16);
  sec.Add_bool("xms", Changeable::WhenIdle, true);
  sec.Add_hex("sbbase", Changeable::WhenIdle, 0x220);
  sec.Add_string("machine", Changeable::OnlyAtStart, "svga_s3");
  sec.Add_path("captures", Changeable::Always, "capture");
  sec.Add_multi("scaler", Changeable::Always, " ");
  sec.Add_multiremain("cycles", Changeable::Always, " ");

  EXPECT_EQ(sec.Get_int("memsize"), 16);
  // The typed getters compare names exactly, unlike HandleInputline and GetPropValue, which ignore
  // case. A name that does not match gives a neutral value instead of an error.
  EXPECT_EQ(sec.Get_int("MEMSIZE"), 0);
  EXPECT_TRUE(sec.Get_bool("xms"));
  EXPECT_FALSE(sec.Get_bool("nothing"));
  EXPECT_EQ(static_cast<int32_t>(sec.Get_hex("sbbase")), 0x220);
  EXPECT_EQ(static_cast<int32_t>(sec.Get_hex("nothing")), 0);
  EXPECT_STREQ(sec.Get_string("machine"), "svga_s3");
  ASSERT_NE(sec.Get_string("nothing"), nullptr);
  EXPECT_STREQ(sec.Get_string("nothing"), "");
  EXPECT_EQ(sec.Get_double("nothing"), 0.0);
  ASSERT_NE(sec.Get_path("captures"), nullptr);
  EXPECT_EQ(sec.Get_path("captures")->realpath, "capture");
  // The property exists but is not a path. The getters that return a property pointer answer a
  // wrong kind with null, while those that return a plain value throw WrongType, as checked below.
  EXPECT_EQ(sec.Get_path("machine"), nullptr);
  EXPECT_NE(sec.Get_multival("scaler"), nullptr);
  EXPECT_NE(sec.Get_multival("cycles"), nullptr) << "the remain kind is a multival too";
  EXPECT_EQ(sec.Get_multivalremain("scaler"), nullptr);
  EXPECT_NE(sec.Get_multivalremain("cycles"), nullptr);
  EXPECT_THROW(sec.Get_bool("memsize"), Value::WrongType);
  EXPECT_THROW(sec.Get_int("machine"), Value::WrongType);

  // The name is matched without case, and the hex value prints without a prefix.
  EXPECT_EQ(sec.GetPropValue("SBBASE"), "220");
  EXPECT_EQ(sec.GetPropValue("nothing"), "PROP_NOT_EXIST");
  ASSERT_NE(sec.Get_prop(0), nullptr);
  EXPECT_EQ(sec.Get_prop(0)->propname, "memsize");
  // Seven properties were added, so the valid indexes are 0 to 6; both 7 and -1 must give null and
  // not read outside the list.
  EXPECT_EQ(sec.Get_prop(7), nullptr);
  EXPECT_EQ(sec.Get_prop(-1), nullptr);
}

TEST(Section, LineSectionCollectsLines) {
  Section_line sec("autoexec");
  EXPECT_TRUE(sec.HandleInputline("mount c /games"));
  EXPECT_TRUE(sec.HandleInputline("c:"));
  // Lines are joined with a newline between them and none after the last.
  EXPECT_EQ(sec.lines, "mount c /games\nc:");
  EXPECT_EQ(sec.GetPropValue("mount"), "PROP_NOT_EXIST");
}

TEST(Config, LookUpsAndStartUp) {
  const char *argv[] = {"karvel", "game.exe", "-exit"};
  CommandLine cmd(3, argv);
  Config conf(&cmd);
  EXPECT_EQ(conf.startup_parameters, (std::vector<std::string>{"karvel", "game.exe", "-exit"}));
  Section_prop *sb = conf.AddSection_prop("sblaster", nullptr, true);
  sb->Add_int("irq", Changeable::WhenIdle, 7);
  Section_prop *gus = conf.AddSection_prop("gus", nullptr, true);
  // Both sections own a property called "irq", which sets up the look-up by property name below.
  gus->Add_int("irq", Changeable::WhenIdle, 5);
  gus->Add_bool("gus", Changeable::WhenIdle, false);
  conf.AddSection_line("autoexec", nullptr);

  EXPECT_EQ(conf.GetSection("SBLASTER"), sb);
  EXPECT_EQ(conf.GetSection("nothing"), nullptr);
  EXPECT_EQ(conf.GetSection(1), gus);
  // Three sections are registered, so index 3 is one past the end.
  EXPECT_EQ(conf.GetSection(3), nullptr);
  EXPECT_EQ(conf.GetSectionFromProperty("IRQ"), sb) << "the first registered wins";
  EXPECT_EQ(conf.GetSectionFromProperty("gus"), gus);
  EXPECT_EQ(conf.GetSectionFromProperty("mount"), nullptr) << "text sections never match";

  EXPECT_FALSE(conf.IsSecureMode());
  conf.EnterSecureMode();
  EXPECT_TRUE(conf.IsSecureMode());

  conf.Init();  // null init functions are not registered
  shell_runs = 0;
  // No shell function has been set yet: this call only marks the configuration as started. The
  // count of 1 below comes from the second call.
  conf.StartUp();
  EXPECT_TRUE(conf.started_up);
  conf.SetStartUp(FakeShell);
  conf.StartUp();
  EXPECT_EQ(shell_runs, 1);
}

TEST(Config, DestroyingTheControlClearsIt) {
  CommandLine cmd("karvel", "");
  {
    Config conf(&cmd);
    // The global points at a stack object here. The Config destructor must reset it, or it would
    // dangle once the scope ends.
    control = &conf;
  }
  EXPECT_EQ(control, nullptr);
}

}  // namespace
