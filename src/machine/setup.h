// The configuration model: typed values, properties, sections, the configuration that holds
// them all, and the base of every configuration-driven module.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <string>
#include <vector>

class CommandLine;
class Section;
class Section_prop;

// Marks an integer as one read and printed in hexadecimal.
class Hex {
public:
    Hex() : _hex(0) {}
    Hex(int32_t in) : _hex(in) {}
    bool operator==(Hex const& other) const { return _hex == other._hex; }
    operator int32_t() const { return _hex; }

private:
    int32_t _hex;
};

// A value takes its kind on its first assignment or parse and keeps it; using it as another
// kind throws WrongType.
class Value {
public:
    class WrongType {};

    enum Etype : uint32_t { V_NONE = 0, V_HEX = 1, V_BOOL = 2, V_INT = 3, V_STRING = 4, V_DOUBLE = 5, V_CURRENT = 6 };

    Value() : _hex(0), _bool(false), _int(0), _string(nullptr), _double(0), type(V_NONE) {}
    Value(Hex in) : _hex(in), _bool(false), _int(0), _string(nullptr), _double(0), type(V_HEX) {}
    Value(int32_t in) : _hex(0), _bool(false), _int(in), _string(nullptr), _double(0), type(V_INT) {}
    Value(bool in) : _hex(0), _bool(in), _int(0), _string(nullptr), _double(0), type(V_BOOL) {}
    Value(double in) : _hex(0), _bool(false), _int(0), _string(nullptr), _double(in), type(V_DOUBLE) {}
    Value(std::string const& in)
        : _hex(0), _bool(false), _int(0), _string(new std::string(in)), _double(0), type(V_STRING) {}
    Value(char const* in)
        : _hex(0), _bool(false), _int(0), _string(new std::string(in ? in : "")), _double(0), type(V_STRING) {}
    Value(Value const& in) : _string(nullptr) { plaincopy(in); }
    // A text that does not parse leaves the slot at zero; the kind is taken all the same.
    Value(std::string const& in, Etype t);
    ~Value() { destroy(); }

    Value& operator=(Hex in) { return copy(Value(in)); }
    Value& operator=(int32_t in) { return copy(Value(in)); }
    Value& operator=(bool in) { return copy(Value(in)); }
    Value& operator=(double in) { return copy(Value(in)); }
    Value& operator=(std::string const& in) { return copy(Value(in)); }
    Value& operator=(char const* in) { return copy(Value(in)); }
    Value& operator=(Value const& in) { return copy(Value(in)); }

    bool operator==(Value const& other) const;
    operator bool() const;
    operator Hex() const;
    operator int32_t() const;
    operator double() const;
    operator char const*() const;

    bool SetValue(std::string const& in, Etype _type = V_CURRENT);
    std::string ToString() const;
    Etype Type() const { return type; }

    bool set_hex(std::string const& in);
    bool set_int(std::string const& in);
    bool set_bool(std::string const& in);
    void set_string(std::string const& in);
    bool set_double(std::string const& in);

private:
    Value& copy(Value const& in);
    void destroy();
    void plaincopy(Value const& in);

    Hex _hex;
    bool _bool;
    int32_t _int;
    std::string* _string;
    double _double;

public:
    Etype type;
};

// One named setting of a property section.
class Property {
public:
    struct Changeable {
        // OnlyAtStart: cannot be changed while the machine runs (the CONFIG program says so).
        enum Value { Always = 0, WhenIdle = 1, OnlyAtStart = 2 };
    };

    Property(std::string const& name, Changeable::Value when) : propname(name), change(when) {}
    // Properties are owned by their section; a copy would share a multi-value's inner section.
    Property(Property const&) = delete;
    Property& operator=(Property const&) = delete;

    // A list of texts ended by a null pointer, each parsed as the property's kind.
    void Set_values(const char* const* in);
    void Set_help(std::string const& str);
    char const* Get_help() const;

    virtual bool SetValue(std::string const& str) = 0;
    virtual bool CheckValue(Value const& in, bool warn);
    virtual ~Property() {}
    virtual std::vector<Value> const& GetValues() const { return suggested_values; }
    virtual bool SetVal(Value const& in, bool forced, bool warn = true);

    Value const& GetValue() const { return value; }
    Value const& Get_Default_Value() const { return default_value; }
    Value::Etype Get_type() const { return default_value.type; }
    Changeable::Value getChange() const { return change; }
    std::string const& GetName() const { return propname; }

    const std::string propname;

protected:
    Value value;
    std::vector<Value> suggested_values;
    Value default_value;
    const Changeable::Value change;
};

class Prop_int : public Property {
public:
    Prop_int(std::string const& name, Changeable::Value when, int32_t val)
        : Property(name, when), min(int32_t(-1)), max(int32_t(-1)) {
        default_value = value = val;
    }
    // Both -1: no limits.
    void SetMinMax(Value const& minimum, Value const& maximum) {
        min = minimum;
        max = maximum;
    }
    Value const& getMin() const { return min; }
    Value const& getMax() const { return max; }

    bool SetValue(std::string const& input) override;
    bool CheckValue(Value const& in, bool warn) override;
    bool SetVal(Value const& in, bool forced, bool warn = true) override;

private:
    Value min, max;
};

class Prop_double : public Property {
public:
    Prop_double(std::string const& name, Changeable::Value when, double val) : Property(name, when) {
        default_value = value = val;
    }
    bool SetValue(std::string const& input) override;
};

class Prop_bool : public Property {
public:
    Prop_bool(std::string const& name, Changeable::Value when, bool val) : Property(name, when) {
        default_value = value = val;
    }
    bool SetValue(std::string const& in) override;
};

class Prop_string : public Property {
public:
    Prop_string(std::string const& name, Changeable::Value when, char const* val) : Property(name, when) {
        default_value = value = val;
    }
    bool SetValue(std::string const& in) override;
    bool CheckValue(Value const& in, bool warn) override;
};

class Prop_path : public Prop_string {
public:
    Prop_path(std::string const& name, Changeable::Value when, char const* val)
        : Prop_string(name, when, val), realpath(val ? val : "") {}
    bool SetValue(std::string const& in) override;

    // The value with the home directory expanded and, while a configuration file is read,
    // relative names taken from that file's directory. Subsystems use this, not the value.
    std::string realpath;
};

class Prop_hex : public Property {
public:
    Prop_hex(std::string const& name, Changeable::Value when, Hex val) : Property(name, when) {
        default_value = value = val;
    }
    bool SetValue(std::string const& in) override;
};

// A setting written as one text whose parts, split at the separator characters, are the
// properties of an inner section.
class Prop_multival : public Property {
public:
    Prop_multival(std::string const& name, Changeable::Value when, std::string const& sep);
    ~Prop_multival() override;

    Section_prop* GetSection() { return section; }
    Section_prop const* GetSection() const { return section; }
    bool SetValue(std::string const& input) override;
    // The allowed values of the first part that has any.
    std::vector<Value> const& GetValues() const override;
    void make_default_value();

protected:
    Section_prop* section;
    std::string separator;
};

// As Prop_multival, but the last part takes the rest of the text, separators included.
class Prop_multival_remain : public Prop_multival {
public:
    Prop_multival_remain(std::string const& name, Changeable::Value when, std::string const& sep)
        : Prop_multival(name, when, sep) {}
    bool SetValue(std::string const& input) override;
};

using SectionFunction = void (*)(Section*);

// A named group of settings with the functions that build and take down the modules made
// from it.
class Section {
public:
    explicit Section(std::string const& name) : name(name) {}
    // A section owns its properties and function lists.
    Section(Section const&) = delete;
    Section& operator=(Section const&) = delete;

    // Init functions run in registration order; destroy functions newest first.
    void AddInitFunction(SectionFunction func, bool changeable = false);
    void AddDestroyFunction(SectionFunction func, bool changeable = false);
    // all false: only the functions marked changeable (a setting changed while running).
    void ExecuteInit(bool initall = true);
    void ExecuteDestroy(bool destroyall = true);

    const char* GetName() const { return name.c_str(); }

    // "PROP_NOT_EXIST" when the section has no such property.
    virtual std::string GetPropValue(std::string const& property) const = 0;
    virtual bool HandleInputline(std::string const& line) = 0;
    virtual void PrintData(FILE* outfile) const = 0;
    virtual ~Section();

protected:
    // Every destroy function, for the destructors.
    void ExecuteDestroyAll() noexcept;

private:
    struct Function_wrapper {
        SectionFunction function;
        bool changeable;
    };
    std::list<Function_wrapper> init_list;
    std::list<Function_wrapper> destroy_list;
    std::string name;
};

class Section_prop : public Section {
public:
    explicit Section_prop(std::string const& name) : Section(name) {}
    ~Section_prop() override;

    // Each adder sets the current and the default value and returns the new property.
    Prop_int* Add_int(std::string const& propname, Property::Changeable::Value when, int32_t value = 0);
    Prop_string* Add_string(std::string const& propname, Property::Changeable::Value when, char const* value = nullptr);
    Prop_path* Add_path(std::string const& propname, Property::Changeable::Value when, char const* value = nullptr);
    Prop_bool* Add_bool(std::string const& propname, Property::Changeable::Value when, bool value = false);
    Prop_hex* Add_hex(std::string const& propname, Property::Changeable::Value when, Hex value = 0);
    Prop_multival* Add_multi(std::string const& propname, Property::Changeable::Value when, std::string const& sep);
    Prop_multival_remain* Add_multiremain(std::string const& propname, Property::Changeable::Value when,
                                          std::string const& sep);

    Property* Get_prop(int index);
    Property const* Get_prop(int index) const;
    size_t Num_props() const { return property_list.size(); }

    // Getters match the name exactly; a missing name gives 0, false, "" or null. A value of
    // another kind throws Value::WrongType.
    int32_t Get_int(std::string const& propname) const;
    const char* Get_string(std::string const& propname) const;
    bool Get_bool(std::string const& propname) const;
    Hex Get_hex(std::string const& propname) const;
    double Get_double(std::string const& propname) const;
    Prop_path* Get_path(std::string const& propname) const;
    Prop_multival* Get_multival(std::string const& propname) const;
    Prop_multival_remain* Get_multivalremain(std::string const& propname) const;

    // name=value, the name matched without case, one pair of quotes around the value removed.
    bool HandleInputline(std::string const& line) override;
    void PrintData(FILE* outfile) const override;
    std::string GetPropValue(std::string const& property) const override;

private:
    Property* Find(std::string const& propname) const;
    std::vector<Property*> property_list;
};

// Free text lines (the "autoexec" section).
class Section_line : public Section {
public:
    explicit Section_line(std::string const& name) : Section(name) {}
    ~Section_line() override;

    std::string GetPropValue(std::string const& property) const override;
    bool HandleInputline(std::string const& line) override;
    void PrintData(FILE* outfile) const override;

    std::string lines;
};

// The whole configuration: every section in registration order.
class Config {
public:
    explicit Config(CommandLine* cmd);
    ~Config();
    Config(Config const&) = delete;
    Config& operator=(Config const&) = delete;

    Section_prop* AddSection_prop(char const* name, SectionFunction func, bool changeable = false);
    Section_line* AddSection_line(char const* name, SectionFunction func);

    Section* GetSection(int index) const;
    Section* GetSection(std::string const& name) const;
    Section* GetSectionFromProperty(char const* prop) const;
    size_t Num_sections() const { return sections.size(); }

    void SetStartUp(void (*func)(void)) { startup_function = func; }
    // Every init function of every section, in registration order.
    void Init();
    void StartUp();

    bool PrintConfig(char const* configfilename) const;
    bool ParseConfigFile(char const* configfilename);
    // Settings are never taken from the environment.
    void ParseEnv(char** envp) {}

    bool IsSecureMode() const { return secure; }
    void EnterSecureMode() { secure = true; }

    CommandLine* command_line;
    bool started_up;
    std::vector<std::string> startup_parameters;
    // Every configuration file read, in order; the first is the primary one.
    std::vector<std::string> loaded_files;

private:
    std::list<Section*> sections;
    void (*startup_function)(void);
    bool secure;
};

// Configuration-driven modules are built from their section and keep it.
class Module_base {
public:
    explicit Module_base(Section* configuration) : section(configuration) {}
    virtual ~Module_base() {}
    // True when the module took a changed setting without being rebuilt.
    virtual bool Change_Config(Section* newconfig) { return false; }

protected:
    Section* section;
};

// The one configuration; set by whoever creates it.
extern Config* control;

// The directory of the configuration file being read, empty otherwise.
extern std::string current_config_dir;

// Runs first in Config::Init, before any module is built: the frontend binding applies its
// sound-card options there. The binding installs it as it is loaded; null in builds without it.
extern void (*CONFIG_BeforeInit)();
