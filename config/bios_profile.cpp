#include "config/bios_profile.h"

#include <fmt/format.h>

#include <stdexcept>
#include <system_error>

#include "config/bios_rom.h"
#include "config/config_values.h"
#include "platform/path_rules.h"
#include "config/project_paths.h"
#include "config/toml_readers.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

uint32_t hex_key(const toml::value& t, const char* key, const std::string& label) {
    return parse_hex(toml::find<std::string>(t, key), label);
}

uint32_t hex_or(const toml::value& t, const char* key, const std::string& label, uint32_t fallback) {
    return t.contains(key) ? hex_key(t, key, label) : fallback;
}

uint32_t low32(const toml::value& t, const char* key) { return uint32_t(uint64_t(toml::find<int64_t>(t, key))); }

template <typename Fn>
void each_entry(const toml::value& table, const char* key, Fn&& fn) {
    if (!table.contains(key)) return;
    for (const toml::value& e : toml::find(table, key).as_array()) fn(e);
}

}  // namespace

BiosProfile load_bios_config(const fs::path& input) {
    BiosProfile b;
    std::error_code ec;
    b.config_path = input.is_absolute() ? input : fs::absolute(input, ec);
    if (ec) b.config_path = input;
    const std::string path = b.config_path.string();
    if (!fs::exists(b.config_path, ec)) fail(fmt::format("config file not found: {}", path));
    b.project_root = find_project_root(b.config_path);

    toml::value root;
    try {
        root = parse_toml_file(b.config_path);
    } catch (const toml::syntax_error& e) {
        fail(fmt::format("TOML syntax error in {}: {}", path, e.what()));
    }
    if (root.contains("runtime") && root.at("runtime").is_table())
        fail(fmt::format(
            "{}: a BIOS profile has no [runtime] block — it describes an image, not a preference. Runtime options "
            "belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
            "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
            "kernel-call HLE tier.)",
            path));

    const toml::value* program = nullptr;
    if (root.contains("program"))
        program = &toml::find(root, "program");
    else if (root.contains("game"))
        program = &toml::find(root, "game");
    else
        fail(fmt::format("{}: missing [program] (or [game]) block", path));
    const toml::value& p = *program;
    b.name = toml::find<std::string>(p, "name");
    b.id = p.contains("id") ? toml::find<std::string>(p, "id") : "";
    std::string rom_text;
    if (p.contains("rom"))
        rom_text = toml::find<std::string>(p, "rom");
    else if (p.contains("exe"))
        rom_text = toml::find<std::string>(p, "exe");
    else
        fail(fmt::format("{}: [program] missing 'rom' or 'exe' field", path));
    b.rom = resolve_bios_rom(host_resolve(b.project_root, fs::path(rom_text)));

    b.load_address = hex_key(p, "load_address", "program.load_address");
    b.entry_pc = hex_or(p, "entry_pc", "program.entry_pc", b.load_address);
    b.text_size = hex_key(p, "text_size", "program.text_size");
    if (p.contains("image")) {
        const toml::value& image = toml::find(p, "image");
        if (image.contains("sha256")) b.image_sha256 = toml::find<std::string>(image, "sha256");
        if (image.contains("redistributable")) b.redistributable = toml::find<bool>(image, "redistributable");
    }

    if (!root.contains("recompiler")) fail(fmt::format("{}: missing [recompiler] block", path));
    const toml::value& r = toml::find(root, "recompiler");
    if (!r.contains("seeds")) fail(fmt::format("{}: [recompiler] missing 'seeds' field", path));
    b.seeds = host_resolve(b.project_root, fs::path(toml::find<std::string>(r, "seeds")));
    b.out_dir = host_resolve(b.project_root,
                             fs::path(r.contains("out_dir") ? toml::find<std::string>(r, "out_dir") : "generated"));
    if (r.contains("strict")) b.strict = toml::find<bool>(r, "strict");
    if (r.contains("out_stem")) {
        b.out_stem = toml::find<std::string>(r, "out_stem");
    } else {
        const size_t sep = rom_text.find_last_of("/\\");
        b.out_stem = derive_out_stem(sep == std::string::npos ? rom_text : rom_text.substr(sep + 1));
    }

    each_entry(r, "bios_vectors", [&](const toml::value& e) {
        BiosVector v;
        v.ram_addr = hex_key(e, "ram_addr", "bios_vectors.ram_addr");
        v.index_reg = low32(e, "index_reg");
        v.table_rom_addr = hex_key(e, "table_rom_addr", "bios_vectors.table_rom_addr");
        v.table_count = low32(e, "table_count");
        v.table_ram_addr = hex_or(e, "table_ram_addr", "bios_vectors.table_ram_addr", 0);
        b.bios_vectors.push_back(v);
    });
    each_entry(r, "bios_aliases", [&](const toml::value& e) {
        BiosAlias a;
        a.ram_addr = hex_key(e, "ram_addr", "bios_aliases.ram_addr");
        a.target_key = hex_key(e, "target_key", "bios_aliases.target_key");
        b.bios_aliases.push_back(a);
    });
    if (r.contains("address_model")) {
        const toml::value& model = toml::find(r, "address_model");
        if (model.contains("normalize_mask") &&
            hex_key(model, "normalize_mask", "address_model.normalize_mask") != 0x1FFFFFFFu)
            fail(fmt::format("{}: address_model.normalize_mask must be 0x1FFFFFFF", path));
        each_entry(model, "copy", [&](const toml::value& e) {
            AddressCopyRange c;
            c.name = toml::find<std::string>(e, "name");
            c.rom_lo = hex_key(e, "rom_lo", "address_model.copy.rom_lo");
            c.rom_hi = hex_key(e, "rom_hi", "address_model.copy.rom_hi");
            c.ram_lo = hex_key(e, "ram_lo", "address_model.copy.ram_lo");
            c.runtime_base = hex_key(e, "runtime_base", "address_model.copy.runtime_base");
            const std::string key = toml::find<std::string>(e, "dispatch_key");
            if (key != "ram" && key != "rom")
                fail(fmt::format("{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'", path,
                                 c.name, key));
            c.dispatch_from_ram = key == "ram";
            if (e.contains("kernel_bless")) c.kernel_bless = toml::find<bool>(e, "kernel_bless");
            b.copy_ranges.push_back(std::move(c));
        });
    }
    each_entry(r, "install_slots", [&](const toml::value& e) {
        InstallSlot s;
        s.ram_addr = hex_key(e, "ram_addr", "install_slots.ram_addr");
        s.len = hex_or(e, "len", "install_slots.len", 0x10);
        if (e.contains("resume")) {
            const std::string resume = toml::find<std::string>(e, "resume");
            if (resume == "jalr")
                s.resume = 0;
            else if (resume == "fallthrough")
                s.resume = 1;
            else if (resume == "none")
                s.resume = 2;
            else
                fail(
                    fmt::format("{}: install_slots 0x{:08X}: resume must be \"jalr\", \"fallthrough\" or \"none\", "
                                "got '{}'",
                                path, s.ram_addr, resume));
        }
        b.install_slots.push_back(s);
    });
    if (r.contains("runtime_exports")) {
        const toml::value& x = toml::find(r, "runtime_exports");
        b.shell_entry_phys = hex_or(x, "shell_entry_phys", "runtime_exports.shell_entry_phys", 0);
        b.deliver_event_ret = hex_or(x, "deliver_event_ret", "runtime_exports.deliver_event_ret", 0);
    }
    return b;
}

}  // namespace KestrivelV4
