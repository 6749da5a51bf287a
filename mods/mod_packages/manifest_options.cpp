// [[option]] entries, their disabled_by pass, and the conditions other sections attach to options.
#include <algorithm>

#include "mods/mod_packages/manifest_sections.h"
#include "mods/mod_packages/package_routines.h"

namespace KestrivelV4 {

namespace {

// Writes out only when a word matches. The caller skips the call when the key is missing, which
// leaves the initial value of ModOption in place.
void read_display_context(const std::string& text, ModDisplayContext& out) {
    if (text == "any")
        out = ModDisplayContext::any;
    else if (text == "offline")
        out = ModDisplayContext::offline;
    else if (text == "online")
        out = ModDisplayContext::online;
    else
        manifest_fail("option display_context must be any, offline or online");
}

// Compares with 1, 10, 100 and so on up to 1000000. Zero, negative numbers and values such as 50
// match none of them, and the loop ends at 10000000, far from overflow.
bool power_of_ten_divisor(int64_t d) {
    for (int64_t p = 1; p <= 1000000; p *= 10)
        if (d == p) return true;
    return false;
}

// The slider, binding and wheel keys, each allowed from a format version and on some types only.
void check_presentation(const toml::value& entry, const ModOption& o, const std::string& type, int32_t format) {
    const char* newer_format = "binding/slider options require format_version 12";
    bool integer_slider = false;
    // Tests that the key is present, not what it holds. Writing display_divisor = 1 therefore
    // needs format 13 and an integer slider, although 1 is also the value used when the key is
    // missing.
    if (entry.contains("display_divisor")) {
        if (format < 13 || type != "integer" || !o.slider)
            manifest_fail("display_divisor requires a format-13 integer slider");
        if (!power_of_ten_divisor(o.display_divisor))
            manifest_fail("display_divisor must be a power of ten from 1 to 1000000");
        integer_slider = true;
    } else if (o.slider) {
        // The version is tested before the type, so a slider in an older manifest gets the message
        // about the format.
        if (format < 12) manifest_fail(newer_format);
        if (type != "integer") manifest_fail("slider requires an integer option");
        integer_slider = true;
    } else if (type == "binding") {
        // A binding may set allow_wheel, so the version is the only thing to check. A binding with
        // slider = true does not get here, because the slider branch above takes it first and
        // refuses its type.
        if (format < 12) manifest_fail(newer_format);
    } else if (o.allow_wheel) {
        manifest_fail(format < 12 ? newer_format : "allow_wheel requires a binding option");
    }
    // Only one branch of the chain above runs, so an integer slider that also sets allow_wheel has
    // not met the wheel test yet. It is refused here.
    if (integer_slider && o.allow_wheel) manifest_fail("allow_wheel requires a binding option");
}

// The default is stored as text for every type. Each branch sets o.type, and any bounds or
// choices, before calling valid_option_value, because that call sees only the option and the text.
void read_typed_default(const toml::value& entry, ModOption& o, const std::string& type) {
    if (type == "boolean") {
        o.type = ModOptionType::boolean;
        // Lenient: an unquoted true is not a string and reads as "false".
        o.default_value = lenient<std::string>(entry, "default", "false");
        if (o.default_value != "true" && o.default_value != "false")
            manifest_fail("boolean default must be true or false");
    } else if (type == "choice") {
        o.type = ModOptionType::choice;
        o.default_value = required_string(entry, "default");
        for (const toml::value& c : toml::find(entry, "choice").as_array()) {
            ModChoice choice;
            choice.value = required_string(c, "value");
            choice.label = required_string(c, "label");
            o.choice.push_back(std::move(choice));
        }
        // Has to follow the loop, as the default is looked for among the choices just read.
        if (!valid_option_value(o, o.default_value)) manifest_fail("choice default is not declared");
    } else if (type == "decimal") {
        o.type = ModOptionType::decimal;
        o.min = required_integer(entry, "min");
        o.max = required_integer(entry, "max");
        o.default_value = required_string(entry, "default");
        if (o.min > o.max || !valid_option_value(o, o.default_value)) manifest_fail("invalid decimal bounds/default");
    } else if (type == "binding") {
        o.type = ModOptionType::binding;
        o.default_value = required_string(entry, "default");
        if (!valid_option_value(o, o.default_value)) manifest_fail("invalid input binding default");
    } else if (type == "integer") {
        o.type = ModOptionType::integer;
        o.min = required_integer(entry, "min");
        o.max = required_integer(entry, "max");
        o.step = lenient<toml::integer>(entry, "step", 1);
        const int64_t def = required_integer(entry, "default");
        // Going through a number gives one spelling: a default written as 0x10 is stored as "16".
        o.default_value = std::to_string(def);
        // The step test must come before the remainder, or a step of 0 would divide by zero. The
        // subtraction is unsigned because def - min can exceed int64_t, for example with a very
        // negative min. With min 10 and step 5, a default of 25 passes (15 % 5 is 0) and 27 fails
        // (17 % 5 is 2).
        const bool ok = o.min <= o.max && o.step >= 1 && def >= o.min && def <= o.max &&
                        (uint64_t(def) - uint64_t(o.min)) % uint64_t(o.step) == 0;
        if (!ok) manifest_fail("invalid integer bounds/default");
    } else {
        manifest_fail("unknown option type");
    }
}

// Runs over the finished list, so an option may name one that is declared later in the manifest.
void check_disabled_by(const std::vector<ModOption>& options) {
    for (const ModOption& o : options) {
        if (o.disabled_by.empty()) continue;
        // Needed as a separate test, since a boolean option naming itself would pass the lookup
        // below.
        if (o.disabled_by == o.id) manifest_fail("option disabled_by references itself");
        const auto named = std::find_if(options.begin(), options.end(), [&](const ModOption& other) {
            return other.feature == o.feature && other.id == o.disabled_by;
        });
        if (named == options.end() || named->type != ModOptionType::boolean)
            manifest_fail("option disabled_by must name a boolean option in the same feature");
    }
}

}  // namespace

void read_manifest_options(const ManifestContext& context) {
    const toml::value& doc = context.document;
    ModPackage& p = context.package;
    if (!doc.contains("option")) return;
    for (const toml::value& entry : toml::find(doc, "option").as_array()) {
        ModOption o;
        // Outside feature style, options belong to one feature with the id "legacy". It must
        // already be in the package, because the lookup below is made for it as well.
        o.feature = context.feature_style ? required_string(entry, "feature") : "legacy";
        o.id = required_string(entry, "id");
        o.label = required_string(entry, "label");
        o.description = optional_string(entry, "description", "");
        o.group = optional_string(entry, "group", "General");
        o.disabled_by = optional_string(entry, "disabled_by", "");
        if (entry.contains("display_context"))
            read_display_context(required_string(entry, "display_context"), o.display_context);
        const std::string type = required_string(entry, "type");
        o.slider = lenient(entry, "slider", false);
        o.allow_wheel = lenient(entry, "allow_wheel", false);
        o.display_divisor = lenient<toml::integer>(entry, "display_divisor", 1);
        check_presentation(entry, o, type, p.format_version);
        if (!find_feature(p, o.feature)) manifest_fail("option references unknown feature");
        // The package holds only the earlier entries at this point, so the option cannot find
        // itself. Ids are unique within a feature; two features may use the same id.
        const bool repeated = find_option(p, o.feature, o.id) != nullptr;
        if (!valid_id(o.id) || repeated) manifest_fail("invalid or duplicate option id");
        read_typed_default(entry, o, type);
        p.option.push_back(std::move(o));
    }
    check_disabled_by(p.option);
}

// Merges two spellings into one map: the when_option and when_value pair, and the "when" table.
// With the pair mode = fast and a table of mode = fast and size = big, out ends with two
// conditions. The options must have been read before this is called.
void read_conditions(const toml::value& entry, const std::vector<ModOption>& options, const std::string& feature,
                     ModConditions& out, const std::string& kind) {
    const std::string when_option = optional_string(entry, "when_option", "");
    const std::string when_value = optional_string(entry, "when_value", "");
    if (when_option.empty() != when_value.empty())
        manifest_fail(kind + " condition requires both when_option and when_value");
    if (!when_option.empty()) out[when_option] = when_value;
    if (entry.contains("when")) {
        // A std::map walks the keys byte-wise, whatever order toml11 keeps them in.
        const auto when = toml::find<std::map<std::string, std::string>>(entry, "when");
        for (const auto& [id, value] : when) {
            const auto it = out.find(id);
            // Giving the same condition in both spellings is allowed; only a different value for
            // the same id is a conflict.
            if (it != out.end() && it->second != value) manifest_fail(kind + " has conflicting conditions for " + id);
            out[id] = value;
        }
    }
    // Validation waits until the merge is done, so both spellings meet the same checks. A
    // condition can name only options of the given feature, and the kind text just tells the
    // reader of an error which section it came from.
    for (const auto& condition : out) {
        const std::string& id = condition.first;
        const std::string& value = condition.second;
        const auto option = std::find_if(options.begin(), options.end(),
                                         [&](const ModOption& o) { return o.feature == feature && o.id == id; });
        if (option == options.end()) manifest_fail(kind + " references unknown option");
        if (!valid_option_value(*option, value)) manifest_fail(kind + " condition has invalid option value");
    }
}

}  // namespace KestrivelV4
