// The configuration model: values and their typed properties with the checks they apply,
// property and line sections with their init and destroy functions, reading a .conf file and
// writing one with its help text.
#include "machine/setup.h"

#include <strings.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>

#include "machine/cross.h"
#include "machine/logging.h"
#include "machine/messages.h"
#include "machine/support.h"

// Answer of GetPropValue when a section has no such property. Callers compare text with it, so a
// setting whose value were this very text would count as missing.
static const char kPropNotExist[] = "PROP_NOT_EXIST";
static const char kEdition[] = "QEL-virezedo";
// Widths of the written configuration file.
static const size_t kHelpNameWidthMax = 60;
// PrintData writes no settings at all for a section that has a longer name than this.
static const size_t kDataNameWidthMax = 99;
static const size_t kSectionNameMax = 49;
// Counted without the line feed; a longer line ends the copying in print_line_help.
static const size_t kHelpLineMax = 253;
// Model that the introduction message is matched against before it may serve as a printf format
// taking one string argument.
static const char kIntroFormat[] = "%s";

// Cleared by ~Config when it points to the object being destroyed; the constructor does not set
// it.
Config* control = nullptr;
// Directory of the .conf file being read, empty outside ParseConfigFile. Prop_path::SetValue
// resolves relative paths against it.
std::string current_config_dir;

// Optional hook, run by Config::Init ahead of the first section's init functions.
void (*CONFIG_BeforeInit)() = nullptr;

// ---------------------------------------------------------------------------------------------
// Values

Value::Value(std::string const& in, Etype t) : Value() { SetValue(in, t); }

// Frees the text but leaves type as it is, so an emptied Value still refuses data of another type.
// The null pointer makes a second call harmless.
void Value::destroy() {
    delete _string;
    _string = nullptr;
}

// Overwrites _string without freeing it, so the old text must be gone before the call; copy() runs
// destroy() first for that reason. The text is duplicated, which gives each Value its own string
// to delete.
void Value::plaincopy(Value const& in) {
    _hex = in._hex;
    _bool = in._bool;
    _int = in._int;
    _double = in._double;
    type = in.type;
    _string = (in.type == V_STRING && in._string) ? new std::string(*in._string) : nullptr;
}

// Assignment keeps the type once it is set: a Value of type V_NONE takes on any type, a V_INT one
// accepts V_INT alone. The check comes before destroy(), so a refused copy leaves the old content
// intact.
Value& Value::copy(Value const& in) {
    // Without this test destroy() would free the very string that plaincopy is about to read.
    if (this == &in) return *this;
    if (type != V_NONE && type != in.type) throw WrongType();
    destroy();
    plaincopy(in);
    return *this;
}

// The conversions do not translate between types: reading a V_INT as bool throws WrongType instead
// of testing for nonzero.
Value::operator bool() const {
    if (type != V_BOOL) throw WrongType();
    return _bool;
}

Value::operator Hex() const {
    if (type != V_HEX) throw WrongType();
    return _hex;
}

Value::operator int32_t() const {
    if (type != V_INT) throw WrongType();
    return _int;
}

Value::operator double() const {
    if (type != V_DOUBLE) throw WrongType();
    return _double;
}

// The pointer leads into this Value's own string, so it must not be kept across a later assignment
// or destruction. A missing string reads as empty text.
Value::operator char const*() const {
    if (type != V_STRING) throw WrongType();
    return _string ? _string->c_str() : "";
}

// Values of different types are unequal, even a V_INT 5 and a V_HEX 5. A missing string equals an
// empty one, and text is compared with case. Two separate V_NONE values end in E_Exit.
bool Value::operator==(Value const& other) const {
    if (this == &other) return true;
    if (type != other.type) return false;
    switch (type) {
        case V_BOOL: return _bool == other._bool;
        case V_INT: return _int == other._int;
        case V_HEX: return _hex == other._hex;
        case V_DOUBLE: return _double == other._double;
        case V_STRING: {
            const std::string empty;
            return (_string ? *_string : empty) == (other._string ? *other._string : empty);
        }
        default: E_Exit("comparing stuff that doesn't make sense");
    }
}

// Parses text into the field that belongs to the type. V_CURRENT means the type already held and
// throws on an untyped Value. A wrong type throws, while unreadable text returns false.
bool Value::SetValue(std::string const& in, Etype _type) {
    if (_type == V_CURRENT) {
        if (type == V_NONE) throw WrongType();
        _type = type;
    } else {
        if (type != V_NONE && type != _type) throw WrongType();
        // Relies on the order of the Etype enumerators: the types that can be parsed must lie
        // between V_HEX and V_DOUBLE.
        if (_type < V_HEX || _type > V_DOUBLE) throw WrongType();
        // The type is set before the text is read, so a Value whose text is refused still carries
        // the requested type.
        type = _type;
    }
    switch (_type) {
        case V_HEX: return set_hex(in);
        case V_INT: return set_int(in);
        case V_BOOL: return set_bool(in);
        case V_STRING: set_string(in); return true;
        case V_DOUBLE: return set_double(in);
        default: throw WrongType();
    }
}

// The marker survives only when nothing at all could be read.
static const int32_t kNumberMarker = std::numeric_limits<int32_t>::min();

bool Value::set_hex(std::string const& in) {
    std::istringstream input(in);
    // flags() replaces the whole set, which turns off the skipping of leading blanks as well; the
    // digits must come first. The text "220" is stored as 0x220, that is 544.
    input.flags(std::ios::hex);
    int32_t result = kNumberMarker;
    input >> result;
    if (result == kNumberMarker) return false;
    _hex = result;
    return true;
}

// Empty or blank text leaves the marker in place and is refused; Prop_multival::SetValue depends
// on that to notice an omitted number. Text that starts with no number makes the extraction store
// 0, which counts as read, and 99999999999 ends as 2147483647.
bool Value::set_int(std::string const& in) {
    std::istringstream input(in);
    int32_t result = kNumberMarker;
    input >> result;
    if (result == kNumberMarker) return false;
    _int = result;
    return true;
}

bool Value::set_double(std::string const& in) {
    std::istringstream input(in);
    // Infinity plays the part that kNumberMarker has for integers: it stays when the text is
    // empty, and the call then returns false with _double unchanged.
    double result = std::numeric_limits<double>::infinity();
    input >> result;
    // The extraction stops an overflow at the largest double; that counts as infinity.
    if (input.fail() && result == std::numeric_limits<double>::max()) result = std::numeric_limits<double>::infinity();
    if (result == std::numeric_limits<double>::infinity()) return false;
    _double = result;
    return true;
}

// Looks at the first word, without regard to case. Refused text returns false but leaves _bool
// true, and since Prop_bool::SetValue writes straight into its value, the setting is then true
// whatever its default.
bool Value::set_bool(std::string const& in) {
    std::istringstream input(in);
    std::string result;
    input >> result;
    lowcase(result);
    _bool = true;
    if (result.empty()) return false;
    if (result == "0" || result == "disabled" || result == "false" || result == "off") {
        _bool = false;
    } else if (result == "1" || result == "enabled" || result == "true" || result == "on") {
        _bool = true;
    } else {
        return false;
    }
    return true;
}

void Value::set_string(std::string const& in) {
    if (!_string) _string = new std::string();
    *_string = in;
}

// Gives the text used in written files, messages and GetPropValue. Hex comes without a prefix, so
// 544 gives "220", and a double is rounded to two decimals, so 33.333 gives "33.33".
std::string Value::ToString() const {
    std::ostringstream oss;
    switch (type) {
        case V_HEX: oss << std::hex << static_cast<uint32_t>(int32_t(_hex)); break;
        case V_BOOL: oss << (_bool ? "true" : "false"); break;
        case V_INT: oss << _int; break;
        case V_STRING: oss << (_string ? *_string : std::string()); break;
        case V_DOUBLE: oss << std::fixed << std::setprecision(2) << _double; break;
        default: E_Exit("ToString messed up ?");
    }
    return oss.str();
}

// ---------------------------------------------------------------------------------------------
// Properties

void Property::Set_values(const char* const* in) {
    // The array must end with a null pointer. The texts are parsed with the type of default_value,
    // which therefore has to be set already; a second call adds to the list instead of replacing
    // it.
    if (!in) return;
    const Value::Etype kind = default_value.type;
    for (; *in; ++in) suggested_values.push_back(Value(std::string(*in), kind));
}

// Builds the message key from the property name alone, for example "cycles" gives "CONFIG_CYCLES".
// Properties of the same name in two sections therefore share one help text.
static std::string help_key(std::string const& propname) {
    std::string key = "CONFIG_" + propname;
    upcase(key);
    return key;
}

void Property::Set_help(std::string const& in) { MSG_Add(help_key(propname).c_str(), in.c_str()); }

char const* Property::Get_help() const { return MSG_Get(help_key(propname).c_str()); }

// An empty list of suggested values means that any value is accepted; otherwise the value must
// equal an entry in both type and content.
bool Property::CheckValue(Value const& in, bool warn) {
    if (suggested_values.empty()) return true;
    for (Value const& allowed : suggested_values) {
        if (allowed == in) return true;
    }
    if (warn) {
        LOG(Config, Debug,
            "\"%s\" is not a valid value for variable: %s.\nIt might now be reset to the default value: %s",
            in.ToString().c_str(), propname.c_str(), default_value.ToString().c_str());
    }
    return false;
}

// A refused value puts the default in place of the current value, so false means that the property
// has been reset, not left alone. With forced set, no check takes place.
bool Property::SetVal(Value const& in, bool forced, bool warn) {
    if (forced || CheckValue(in, warn)) {
        value = in;
        return true;
    }
    value = default_value;
    return false;
}

// With a list of suggested values an outsider resets the property to its default. With a range it
// is moved to the nearer limit and the call still returns true: for 1 to 63, 100 becomes 63 and 0
// becomes 1.
bool Prop_int::SetVal(Value const& in, bool forced, bool warn) {
    if (forced) {
        value = in;
        return true;
    }
    if (!suggested_values.empty()) {
        if (CheckValue(in, warn)) {
            value = in;
            return true;
        }
        value = default_value;
        return false;
    }
    const int32_t mi = min;
    const int32_t ma = max;
    const int32_t va = in;
    // Both limits at -1 stand for "no range".
    if ((mi == -1 && ma == -1) || (va >= mi && va <= ma)) {
        value = in;
        return true;
    }
    const int32_t limit = (va > ma) ? ma : mi;
    if (warn) {
        LOG(Config, Debug,
            "%s is outside the allowed range %s-%s for variable: %s.\nIt has been set to the closest boundary: %d.",
            in.ToString().c_str(), min.ToString().c_str(), max.ToString().c_str(), propname.c_str(), limit);
    }
    value = limit;
    return true;
}

// Reports a number outside the range as invalid, where SetVal would move it to a limit.
// Prop_multival_remain calls this check first, so there such a part brings back the default; in
// Prop_multival a number part goes straight to SetValue and is limited.
bool Prop_int::CheckValue(Value const& in, bool warn) {
    if (!suggested_values.empty()) return Property::CheckValue(in, warn);
    const int32_t mi = min;
    const int32_t ma = max;
    const int32_t va = in;
    if ((mi == -1 && ma == -1) || (va >= mi && va <= ma)) return true;
    if (warn) {
        LOG(Config, Debug,
            "%s lies outside the range %s-%s for variable: %s.\nIt might now be reset to the default value: %s",
            in.ToString().c_str(), min.ToString().c_str(), max.ToString().c_str(), propname.c_str(),
            default_value.ToString().c_str());
    }
    return false;
}

// Empty text returns false before SetVal is reached, so the current value stays as it was.
bool Prop_int::SetValue(std::string const& input) {
    Value val;
    if (!val.SetValue(input, Value::V_INT)) return false;
    return SetVal(val, false, true);
}

bool Prop_double::SetValue(std::string const& input) {
    Value val;
    if (!val.SetValue(input, Value::V_DOUBLE)) return false;
    return SetVal(val, false, true);
}

bool Prop_hex::SetValue(std::string const& input) {
    Value val;
    // The temporary has type V_HEX whatever the text is, because Value::SetValue sets the type
    // before reading; the assignment in SetVal thus passes the type check.
    val.SetValue(input, Value::V_HEX);
    return SetVal(val, false, true);
}

bool Prop_bool::SetValue(std::string const& input) { return value.SetValue(input, Value::V_BOOL); }

bool Prop_string::SetValue(std::string const& input) {
    std::string temp(input);
    // Text is put in lower case if there is a list to match. Entries of such a list must be in
    // lower case themselves, as the comparison respects case. Free text keeps its capitals.
    if (!suggested_values.empty()) lowcase(temp);
    Value val(temp);
    return SetVal(val, false, true);
}

bool Prop_string::CheckValue(Value const& in, bool warn) {
    if (suggested_values.empty()) return true;
    for (Value const& allowed : suggested_values) {
        if (allowed == in) return true;
        // The entry "%u" is a placeholder that admits text beginning with a number: with the list
        // "auto", "%u" both "auto" and "3000" pass. The text itself is stored, not the number.
        if (allowed.ToString() == "%u") {
            unsigned int number;
            if (sscanf(in.ToString().c_str(), "%u", &number) == 1) return true;
        }
    }
    if (warn) {
        LOG(Config, Debug,
            "\"%s\" is not a valid value for variable: %s.\nIt might now be reset to the default value: %s",
            in.ToString().c_str(), propname.c_str(), default_value.ToString().c_str());
    }
    return false;
}

// Keeps two forms: value holds the text as written in the configuration, realpath the location to
// open. With current_config_dir "/etc/box", the input "caps" gives "/etc/box/caps"; with no file
// being read it stays "caps".
bool Prop_path::SetValue(std::string const& input) {
    Value val(input);
    const bool retval = SetVal(val, false, true);
    // An empty path clears realpath, so no earlier location lingers, and returns false.
    if (input.empty()) {
        realpath.clear();
        return false;
    }
    std::string workcopy(input);
    Cross::ResolveHomedir(workcopy);
    if (current_config_dir.empty()) {
        realpath = workcopy;
    } else {
        realpath = current_config_dir + "/" + workcopy;
    }
    // Tested after ResolveHomedir has worked on the copy, so a home path that became absolute does
    // not get the configuration directory put in front.
    if (Cross::IsPathAbsolute(workcopy)) realpath = workcopy;
    return retval;
}

// The parts live as properties in a nameless section that this object owns. Assigning "" gives
// value and default_value the string type, which SetVal needs later when it stores the whole text.
Prop_multival::Prop_multival(std::string const& name, Changeable::Value when, std::string const& sep)
    : Property(name, when), section(new Section_prop("")), separator(sep) {
    default_value = value = "";
}

Prop_multival::~Prop_multival() { delete section; }

// Joins the defaults of the parts into one text and stores it as the value. Empty defaults after
// the first are skipped with their separator: "auto", "" and "max" with a blank between them give
// "auto max".
void Prop_multival::make_default_value() {
    Property* p = section->Get_prop(0);
    if (!p) return;
    std::string result = p->Get_Default_Value().ToString();
    for (int i = 1; (p = section->Get_prop(i)); i++) {
        std::string part = p->Get_Default_Value().ToString();
        if (part.empty()) continue;
        result += separator;
        result += part;
    }
    Value val(result);
    SetVal(val, false, true);
}

// Offers the suggested values of the first part that has any, and this property's own list if none
// has. The written help text thus shows choices for the first such part.
std::vector<Value> const& Prop_multival::GetValues() const {
    Section_prop const* parts = section;
    for (int i = 0; Property const* p = parts->Get_prop(i); i++) {
        if (!p->GetValues().empty()) return p->GetValues();
    }
    return suggested_values;
}

// Cuts the next part off the working copy: leading separators go, then the text up to the next
// separator (or, with take_rest, everything left).
static std::string next_part(std::string& local, std::string const& separator, bool take_rest) {
    // The separator string is a set of characters here, any of which ends a part. With a blank,
    // "auto  max" first yields "auto" and leaves " max"; the next call drops that blank and yields
    // "max". Once the text is used up, further calls yield empty parts.
    std::string::size_type loc = local.find_first_not_of(separator);
    if (loc != std::string::npos) local.erase(0, loc);
    loc = local.find_first_of(separator);
    std::string part;
    if (loc != std::string::npos && !take_rest) {
        part = local.substr(0, loc);
        local.erase(0, loc + 1);
    } else {
        part = local;
        local.clear();
    }
    return part;
}

// Stores the full text as the value first, then deals it out to the parts in the order they were
// added. Without any parts the call returns false, though the text has been stored.
bool Prop_multival::SetValue(std::string const& input) {
    Value val(input);
    const bool retval = SetVal(val, false, true);
    if (!section->Get_prop(0)) return false;
    std::string local(input);
    Value::Etype prevtype = Value::V_NONE;
    std::string prevargument;
    Property* p;
    for (int i = 0; (p = section->Get_prop(i)); i++) {
        std::string in = next_part(local, separator, false);
        if (p->Get_type() == Value::V_STRING) {
            // String parts are checked before they are set, so that a refused word ends the whole
            // assignment and brings back the joined default.
            Value valtest(in, p->Get_type());
            if (!p->CheckValue(valtest, true)) {
                make_default_value();
                return false;
            }
            p->SetValue(in);
        } else if (!p->SetValue(in)) {
            // An omitted second number repeats the first.
            if (in.empty() && p->Get_type() == prevtype) {
                // For two integer parts and the input "4", the first takes "4"; the second gets
                // empty text, which Prop_int::SetValue refuses, and then takes "4" from
                // prevargument. Parts of different types do not share a number this way.
                p->SetValue(prevargument);
            } else {
                make_default_value();
            }
        }
        prevtype = p->Get_type();
        prevargument = in;
    }
    return retval;
}

// Works like Prop_multival::SetValue, but the last part receives the whole remainder, separators
// included: with two parts, "a b c d" gives "a" and "b c d". Parts of all types are checked before
// being set, and no number is repeated.
bool Prop_multival_remain::SetValue(std::string const& input) {
    Value val(input);
    const bool retval = SetVal(val, false, true);
    if (!section->Get_prop(0)) return false;
    std::string local(input);
    const int number_of_properties = static_cast<int>(section->Num_props());
    Property* p;
    for (int i = 0; (p = section->Get_prop(i)); i++) {
        std::string in = next_part(local, separator, i + 1 >= number_of_properties);
        Value valtest(in, p->Get_type());
        if (!p->CheckValue(valtest, true)) {
            make_default_value();
            return false;
        }
        p->SetValue(in);
    }
    return retval;
}

// ---------------------------------------------------------------------------------------------
// Sections

// Shut-down goes on past a destroy function that fails: the others still take their modules
// down, and no exception leaves a destructor.
void Section::ExecuteDestroyAll() noexcept {
    // Starts ExecuteDestroy again after an exception. This moves forward because the failed entry
    // had left the list before it ran, so the next round begins with the one after it.
    for (;;) {
        try {
            ExecuteDestroy(true);
            return;
        } catch (FatalExit const& e) {
            LOG(Config, Debug, "CONFIG: taking down section %s failed: %s", GetName(), e.what());
        } catch (...) {
            LOG(Config, Debug, "CONFIG: taking down section %s failed", GetName());
        }
    }
}

// Serves as a fallback for the base class. Derived destructors must call ExecuteDestroyAll
// themselves, since their members are gone by the time this runs; the list is then empty and this
// call does nothing.
Section::~Section() { ExecuteDestroyAll(); }

// Init functions run in the order they were added. One marked changeable also runs when
// ExecuteInit is called with false; a null function is ignored.
void Section::AddInitFunction(SectionFunction func, bool changeable) {
    if (func) init_list.push_back(Function_wrapper{func, changeable});
}

// Added at the front, so destroy functions run in the reverse of their registration: what was set
// up last is taken down first.
void Section::AddDestroyFunction(SectionFunction func, bool changeable) {
    if (func) destroy_list.push_front(Function_wrapper{func, changeable});
}

void Section::ExecuteInit(bool initall) {
    // A list iterator stays valid while an init function registers further functions.
    for (auto it = init_list.begin(); it != init_list.end(); ++it) {
        // A function registered during this loop goes to the end of the list and is reached in the
        // same pass.
        if (initall || it->changeable) it->function(this);
    }
}

void Section::ExecuteDestroy(bool destroyall) {
    // Each entry leaves the list before it runs, so a destroy function that fails or registers
    // another one never runs twice.
    auto it = destroy_list.begin();
    while (it != destroy_list.end()) {
        if (destroyall || it->changeable) {
            SectionFunction func = it->function;
            it = destroy_list.erase(it);
            func(this);
            // The function may have put a new entry at the front, behind the iterator. Starting
            // over from the beginning picks it up before the older ones.
            if (destroyall) it = destroy_list.begin();
        } else {
            ++it;
        }
    }
}

Section_prop::~Section_prop() {
    // The modules are taken down while their settings still exist.
    ExecuteDestroyAll();
    // The section owns its properties, so pointers returned by the Add functions are valid for the
    // life of the section and must not be deleted by the caller.
    for (Property* p : property_list) delete p;
}

// As in the other Add functions, the new property is returned so that the caller can set it up
// further. Names are not checked for duplicates; lookups by name find the one added first.
Prop_int* Section_prop::Add_int(std::string const& propname, Property::Changeable::Value when, int32_t value) {
    Prop_int* test = new Prop_int(propname, when, value);
    property_list.push_back(test);
    return test;
}

Prop_string* Section_prop::Add_string(std::string const& propname, Property::Changeable::Value when,
                                      char const* value) {
    // A null default is taken as empty text.
    Prop_string* test = new Prop_string(propname, when, value ? value : "");
    property_list.push_back(test);
    return test;
}

Prop_path* Section_prop::Add_path(std::string const& propname, Property::Changeable::Value when, char const* value) {
    Prop_path* test = new Prop_path(propname, when, value ? value : "");
    property_list.push_back(test);
    return test;
}

Prop_bool* Section_prop::Add_bool(std::string const& propname, Property::Changeable::Value when, bool value) {
    Prop_bool* test = new Prop_bool(propname, when, value);
    property_list.push_back(test);
    return test;
}

Prop_hex* Section_prop::Add_hex(std::string const& propname, Property::Changeable::Value when, Hex value) {
    Prop_hex* test = new Prop_hex(propname, when, value);
    property_list.push_back(test);
    return test;
}

Prop_multival* Section_prop::Add_multi(std::string const& propname, Property::Changeable::Value when,
                                       std::string const& sep) {
    Prop_multival* test = new Prop_multival(propname, when, sep);
    property_list.push_back(test);
    return test;
}

Prop_multival_remain* Section_prop::Add_multiremain(std::string const& propname, Property::Changeable::Value when,
                                                    std::string const& sep) {
    Prop_multival_remain* test = new Prop_multival_remain(propname, when, sep);
    property_list.push_back(test);
    return test;
}

Property* Section_prop::Get_prop(int index) {
    // Null past the end is what ends the loops that count up through the properties.
    if (index < 0 || static_cast<size_t>(index) >= property_list.size()) return nullptr;
    return property_list[static_cast<size_t>(index)];
}

Property const* Section_prop::Get_prop(int index) const { return const_cast<Section_prop*>(this)->Get_prop(index); }

// Matches the name with case, unlike HandleInputline and GetPropValue, so code has to ask for a
// setting exactly as it was added.
Property* Section_prop::Find(std::string const& propname) const {
    for (Property* p : property_list) {
        if (p->propname == propname) return p;
    }
    return nullptr;
}

// An unknown name gives 0, which cannot be told from a setting of 0. A property of another type
// makes the conversion throw WrongType. The other getters for plain values follow the same
// pattern.
int32_t Section_prop::Get_int(std::string const& propname) const {
    Property* p = Find(propname);
    return p ? static_cast<int32_t>(p->GetValue()) : 0;
}

bool Section_prop::Get_bool(std::string const& propname) const {
    Property* p = Find(propname);
    return p ? static_cast<bool>(p->GetValue()) : false;
}

double Section_prop::Get_double(std::string const& propname) const {
    Property* p = Find(propname);
    return p ? static_cast<double>(p->GetValue()) : 0.0;
}

Hex Section_prop::Get_hex(std::string const& propname) const {
    Property* p = Find(propname);
    return p ? static_cast<Hex>(p->GetValue()) : Hex(0);
}

const char* Section_prop::Get_string(std::string const& propname) const {
    Property* p = Find(propname);
    return p ? static_cast<char const*>(p->GetValue()) : "";
}

// Null means either that no such property exists or that it is of another kind; callers have to
// test for it.
Prop_path* Section_prop::Get_path(std::string const& propname) const {
    return dynamic_cast<Prop_path*>(Find(propname));
}

Prop_multival* Section_prop::Get_multival(std::string const& propname) const {
    return dynamic_cast<Prop_multival*>(Find(propname));
}

Prop_multival_remain* Section_prop::Get_multivalremain(std::string const& propname) const {
    return dynamic_cast<Prop_multival_remain*>(Find(propname));
}

// Splits at the first '=', so the value may contain more of them. False covers a missing '=', an
// unknown name and a value the property refused; ParseConfigFile works out which it was.
bool Section_prop::HandleInputline(std::string const& line) {
    std::string::size_type loc = line.find('=');
    if (loc == std::string::npos) return false;
    std::string key = line.substr(0, loc);
    std::string val = line.substr(loc + 1);
    trim(val);
    // Removes one matching pair of quotes; the size test keeps a lone quote from counting as both
    // ends. The value is trimmed again afterwards, so blanks just inside the quotes go too: "' a=b
    // '" ends as "a=b".
    if (val.size() >= 2 && ((val.front() == '"' && val.back() == '"') || (val.front() == '\'' && val.back() == '\''))) {
        val = val.substr(1, val.size() - 2);
    }
    trim(key);
    trim(val);
    for (Property* p : property_list) {
        if (strcasecmp(p->propname.c_str(), key.c_str()) == 0) return p->SetValue(val);
    }
    return false;
}

static size_t longest_name(std::vector<Property*> const& property_list) {
    size_t len = 0;
    for (Property const* p : property_list) len = std::max(len, p->propname.size());
    return len;
}

// Pads names to the longest one so that the '=' signs line up: beside "cputype", the name "core"
// is followed by three blanks of padding.
void Section_prop::PrintData(FILE* outfile) const {
    const size_t len = longest_name(property_list);
    if (len > kDataNameWidthMax) return;
    for (Property const* p : property_list) {
        fprintf(outfile, "%-*s = %s\n", static_cast<int>(len), p->propname.c_str(), p->GetValue().ToString().c_str());
    }
}

std::string Section_prop::GetPropValue(std::string const& property) const {
    for (Property const* p : property_list) {
        if (strcasecmp(p->propname.c_str(), property.c_str()) == 0) return p->GetValue().ToString();
    }
    return kPropNotExist;
}

Section_line::~Section_line() { ExecuteDestroyAll(); }

// Keeps the lines as free text, joined by line feeds with none after the last. Nothing is refused,
// so ParseConfigFile has no line to report for such a section.
bool Section_line::HandleInputline(std::string const& line) {
    if (!lines.empty()) lines += "\n";
    lines += line;
    return true;
}

void Section_line::PrintData(FILE* outfile) const { fprintf(outfile, "%s", lines.c_str()); }

// Line sections have no named settings, so GetSectionFromProperty passes over them.
std::string Section_line::GetPropValue(std::string const&) const { return kPropNotExist; }

// ---------------------------------------------------------------------------------------------
// The configuration

Config::Config(CommandLine* cmd) : command_line(cmd), started_up(false), startup_function(nullptr), secure(false) {
    // Without a command line the list of startup parameters stays empty; with one, the program's
    // file name comes first.
    if (cmd) {
        startup_parameters.push_back(cmd->GetFileName());
        cmd->FillVector(startup_parameters);
    }
}

Config::~Config() {
    // Sections go in the reverse of the order they were added, so a later one can still rely on
    // earlier ones while its destroy functions run. The global pointer is cleared afterwards and
    // remains usable during that time.
    for (auto it = sections.rbegin(); it != sections.rend(); ++it) delete *it;
    sections.clear();
    if (control == this) control = nullptr;
}

// The Config owns the section and deletes it in its destructor. The order of these calls matters:
// Init follows it and the destructor reverses it.
Section_prop* Config::AddSection_prop(char const* name, SectionFunction func, bool changeable) {
    Section_prop* blah = new Section_prop(name ? name : "");
    blah->AddInitFunction(func, changeable);
    sections.push_back(blah);
    return blah;
}

Section_line* Config::AddSection_line(char const* name, SectionFunction func) {
    Section_line* blah = new Section_line(name ? name : "");
    // Registered as not changeable, so the function runs in a full ExecuteInit(true) and is left
    // out of a partial one.
    blah->AddInitFunction(func, false);
    sections.push_back(blah);
    return blah;
}

Section* Config::GetSection(int index) const {
    if (index < 0) return nullptr;
    for (Section* sec : sections) {
        // Counts the index down to zero along the list; an index past the end runs off it and
        // yields null.
        if (index-- == 0) return sec;
    }
    return nullptr;
}

Section* Config::GetSection(std::string const& name) const {
    for (Section* sec : sections) {
        if (strcasecmp(sec->GetName(), name.c_str()) == 0) return sec;
    }
    return nullptr;
}

// Returns the first section that knows the property, so for a name used in several sections the
// order of adding decides.
Section* Config::GetSectionFromProperty(char const* prop) const {
    if (!prop) return nullptr;
    for (Section* sec : sections) {
        if (sec->GetPropValue(prop) != kPropNotExist) return sec;
    }
    return nullptr;
}

void Config::Init() {
    if (CONFIG_BeforeInit) CONFIG_BeforeInit();
    for (Section* sec : sections) sec->ExecuteInit(true);
}

void Config::StartUp() {
    // Set before the call, so the startup function already sees it as true.
    started_up = true;
    if (startup_function) startup_function();
}

// True for a line made of blanks, tabs, CR, LF and form feeds only (trim leaves those alone).
static bool is_blank_line(std::string const& line) { return line.find_first_not_of(" \t\r\n\f") == std::string::npos; }

bool Config::ParseConfigFile(char const* configfilename) {
    if (!configfilename) return false;
    FILE* in = fopen(configfilename, "r");
    if (!in) {
        LOG(Config, Debug, "CONFIG: cannot read config file %s: %s", configfilename, strerror(errno));
        return false;
    }
    struct stat st;
    // On Linux a directory can be opened for reading with fopen, so the kind of file is checked on
    // the open stream.
    if (fstat(fileno(in), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(in);
        LOG(Config, Debug, "CONFIG: %s is no file, not read", configfilename);
        return false;
    }
    // Must be read before the name is added below: the first file opened successfully is the
    // primary one.
    const char* kind = loaded_files.empty() ? "primary" : "additional";
    loaded_files.push_back(configfilename);
    LOG(Config, Debug, "CONFIG: Loading %s settings from config file %s", kind, configfilename);

    const std::string path(configfilename);
    const std::string::size_type slash = path.rfind('/');
    // Set before any line is handled, because path settings use it: "/home/box/my.conf" gives
    // "/home/box", a bare "my.conf" gives an empty directory.
    current_config_dir = (slash == std::string::npos) ? std::string() : path.substr(0, slash);

    Section* currentsection = nullptr;
    // getline allocates this buffer and enlarges it as needed; one buffer serves all lines and is
    // freed once after the loop.
    char* buffer = nullptr;
    size_t capacity = 0;
    ssize_t got;
    unsigned int lineno = 0;
    while ((got = getline(&buffer, &capacity, in)) >= 0) {
        lineno++;
        std::string line(buffer, static_cast<size_t>(got));
        trim(line);
        // Skipping blank lines here also guarantees that line[0] below is a real character.
        if (is_blank_line(line)) continue;
        switch (line[0]) {
            case '%':
            case '#': continue;
            case '[': {
                const std::string::size_type loc = line.find(']');
                if (loc == std::string::npos) {
                    LOG(Config, Debug, "CONFIG: %s:%u: unclosed section header ignored", configfilename, lineno);
                    continue;
                }
                // The name is what stands between the brackets, without trimming; text after the
                // closing bracket is ignored. Case does not matter in the lookup.
                const std::string name = line.substr(1, loc - 1);
                Section* testsec = GetSection(name);
                if (testsec) {
                    currentsection = testsec;
                } else {
                    LOG(Config, Debug, "CONFIG: %s:%u: unknown section [%s], its lines go to the section before it",
                        configfilename, lineno, name.c_str());
                }
                continue;
            }
            default: break;
        }
        if (!currentsection) {
            LOG(Config, Debug, "CONFIG: %s:%u: line outside any section ignored", configfilename, lineno);
        } else if (!currentsection->HandleInputline(line)) {
            // The cause of the refusal is found by asking again: no '=', a name the section does
            // not know, or a value turned down. In the last case the message shows what the
            // property holds now.
            const std::string::size_type eq = line.find('=');
            if (eq == std::string::npos) {
                LOG(Config, Debug, "CONFIG: %s:%u: line without '=' ignored", configfilename, lineno);
            } else {
                std::string name = line.substr(0, eq);
                trim(name);
                if (currentsection->GetPropValue(name) == kPropNotExist) {
                    LOG(Config, Debug, "CONFIG: %s:%u: no setting %s in section [%s]", configfilename, lineno,
                        name.c_str(), currentsection->GetName());
                } else {
                    LOG(Config, Debug, "CONFIG: %s:%u: value of %s refused, it is now %s", configfilename, lineno,
                        name.c_str(), currentsection->GetPropValue(name).c_str());
                }
            }
        }
    }
    free(buffer);
    // Paths set after this point are no longer taken relative to the file.
    current_config_dir.clear();
    fclose(in);
    return true;
}

static void replace_all(std::string& text, char from, std::string const& to) {
    std::string::size_type pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, 1, to);
        // Steps over the inserted text. The prefix used for help contains a line feed itself, so
        // searching it again would never end.
        pos += to.size();
    }
}

static void print_property_help(FILE* outfile, Section_prop* sec) {
    size_t width = 0;
    for (int i = 0; Property* p = sec->Get_prop(i); i++) width = std::max(width, p->propname.size());
    // Limits the column, not the names: a name longer than 60 characters is still printed whole
    // and pushes its text to the right.
    width = std::min(width, kHelpNameWidthMax);
    // Put in place of each line feed, so that further help lines stay comments. For a width of 7
    // the first text begins after 11 characters and the following lines after 13.
    const std::string prefix = "\n# " + std::string(width, ' ') + "    ";
    for (int i = 0; Property* p = sec->Get_prop(i); i++) {
        std::string help = p->Get_help();
        replace_all(help, '\n', prefix);
        fprintf(outfile, "# %*s: %s", static_cast<int>(width), p->propname.c_str(), help.c_str());
        std::vector<Value> const& values = p->GetValues();
        if (!values.empty()) {
            fprintf(outfile, "%s%s:", prefix.c_str(), MSG_Get("CONFIG_SUGGESTED_VALUES"));
            for (size_t k = 0; k < values.size(); k++) {
                const std::string text = values[k].ToString();
                // "%u" stands for any number; it is no value to suggest.
                if (text == "%u") continue;
                if (k != 0) fputc(',', outfile);
                fprintf(outfile, " %s", text.c_str());
            }
            fputc('.', outfile);
        }
        fputc('\n', outfile);
    }
}

// Line sections have one help text for the whole section, found under a key such as
// "AUTOEXEC_CONFIGFILE_HELP" for "autoexec".
static void print_line_help(FILE* outfile, Section const* sec) {
    std::string key = sec->GetName();
    upcase(key);
    key += "_CONFIGFILE_HELP";
    const std::string help = MSG_Get(key.c_str());
    std::string::size_type pos = 0;
    for (;;) {
        const std::string::size_type nl = help.find('\n', pos);
        // A line counts when a line feed ends it, so the help text has to finish with one for its
        // last line to be written.
        if (nl == std::string::npos || nl - pos > kHelpLineMax) break;
        fprintf(outfile, "# %s", help.substr(pos, nl - pos + 1).c_str());
        pos = nl + 1;
    }
}

// Writes, for each section, the header, the help as comments and then the current values. An
// existing file is replaced. False means that the file could not be opened or not written
// completely.
bool Config::PrintConfig(char const* configfilename) const {
    if (!configfilename) return false;
    FILE* outfile = fopen(configfilename, "w+t");
    if (!outfile) return false;

    // The introduction is a format; one whose conversions do not fit is written as plain text.
    const char* intro = MSG_Get("CONFIGFILE_INTRO");
    if (MSG_FormatsMatch(intro, kIntroFormat)) {
        fprintf(outfile, intro, kEdition);
    } else {
        fputs(intro, outfile);
    }
    fputc('\n', outfile);

    for (Section* sec : sections) {
        std::string name = std::string(sec->GetName()).substr(0, kSectionNameMax);
        // Lower case is for looks; GetSection ignores case when the file is read back.
        lowcase(name);
        fprintf(outfile, "[%s]\n", name.c_str());
        if (Section_prop* sec_prop = dynamic_cast<Section_prop*>(sec)) {
            print_property_help(outfile, sec_prop);
        } else {
            print_line_help(outfile, sec);
        }
        fputc('\n', outfile);
        sec->PrintData(outfile);
        fputc('\n', outfile);
    }
    // The error flag must be read before fclose, which ends the stream. fclose writes out what is
    // still buffered and can fail itself, so both results count.
    const bool failed = ferror(outfile) != 0;
    if (fclose(outfile) != 0 || failed) {
        LOG(Config, Debug, "CONFIG: writing %s failed, the file is incomplete", configfilename);
        return false;
    }
    return true;
}
