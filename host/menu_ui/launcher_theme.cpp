// The ten console-family themes. Only their colours differ; the metrics are shared.
#include "host/menu_ui/launcher_theme.h"

#include <cctype>

namespace {

// The order is that of the rows in kColours, which is indexed by these values; a new family needs
// its row at the same position, before kFamilies, which serves as the count.
enum Family { kPsx, kDefault, kGb, kGba, kGbc, kGenesis, kNds, kN64, kNes, kCdi, kFamilies };

struct Rgb {
    float r, g, b;
};

// The thirteen colours that differ per family, in record order (window_bg .. text_dim).
constexpr int kOwnColours = 13;
// The columns follow the pointer list in launcher_theme_by_name. Two swapped entries still compile
// and only show as wrong colours, and a row with too few entries is filled up with zeros, which is
// black.
constexpr Rgb kColours[kFamilies][kOwnColours] = {
    // psx
    {{.039f, .047f, .078f},
     {.063f, .078f, .122f},
     {.071f, .094f, .149f},
     {.110f, .153f, .251f},
     {.086f, .114f, .180f},
     {.129f, .176f, .271f},
     {.157f, .196f, .282f},
     {.180f, .490f, 1.f},
     {.102f, .353f, .839f},
     {1.f, 1.f, 1.f},
     {.180f, .490f, 1.f},
     {.910f, .925f, .961f},
     {.494f, .541f, .639f}},
    // default
    {{.039f, .051f, .086f},
     {.071f, .090f, .145f},
     {.078f, .102f, .157f},
     {.125f, .165f, .243f},
     {.106f, .137f, .208f},
     {.145f, .188f, .278f},
     {.169f, .208f, .314f},
     {.604f, .361f, 1.f},
     {.431f, .247f, .812f},
     {1.f, 1.f, 1.f},
     {.604f, .361f, 1.f},
     {.925f, .933f, .965f},
     {.529f, .565f, .659f}},
    // gb
    {{.043f, .055f, .031f},
     {.071f, .090f, .051f},
     {.082f, .102f, .059f},
     {.122f, .153f, .086f},
     {.098f, .125f, .071f},
     {.141f, .176f, .098f},
     {.180f, .220f, .125f},
     {.545f, .675f, .059f},
     {.376f, .510f, .098f},
     {.043f, .055f, .031f},
     {.604f, .361f, 1.f},
     {.914f, .929f, .878f},
     {.545f, .573f, .475f}},
    // gba
    {{.047f, .043f, .090f},
     {.082f, .075f, .145f},
     {.094f, .086f, .165f},
     {.145f, .133f, .247f},
     {.118f, .110f, .200f},
     {.161f, .149f, .271f},
     {.204f, .188f, .325f},
     {.463f, .427f, .945f},
     {.325f, .290f, .741f},
     {1.f, 1.f, 1.f},
     {.463f, .427f, .945f},
     {.922f, .918f, .957f},
     {.525f, .510f, .647f}},
    // gbc
    {{.055f, .039f, .063f},
     {.090f, .063f, .102f},
     {.102f, .071f, .114f},
     {.157f, .106f, .176f},
     {.129f, .090f, .145f},
     {.180f, .125f, .204f},
     {.235f, .161f, .263f},
     {.859f, .239f, .616f},
     {.643f, .157f, .451f},
     {1.f, 1.f, 1.f},
     {.604f, .361f, 1.f},
     {.937f, .918f, .945f},
     {.596f, .541f, .620f}},
    // genesis
    {{.035f, .047f, .075f},
     {.059f, .082f, .129f},
     {.067f, .094f, .149f},
     {.106f, .153f, .235f},
     {.082f, .114f, .176f},
     {.122f, .173f, .263f},
     {.149f, .204f, .298f},
     {.090f, .635f, .902f},
     {.055f, .451f, .702f},
     {1.f, 1.f, 1.f},
     {.090f, .635f, .902f},
     {.914f, .929f, .961f},
     {.498f, .545f, .643f}},
    // nds
    {{.035f, .043f, .055f},
     {.059f, .071f, .086f},
     {.075f, .086f, .102f},
     {.114f, .133f, .157f},
     {.094f, .110f, .129f},
     {.133f, .165f, .192f},
     {.204f, .235f, .267f},
     {.078f, .788f, .886f},
     {.047f, .553f, .667f},
     {.020f, .043f, .055f},
     {.329f, .573f, .929f},
     {.925f, .941f, .957f},
     {.557f, .596f, .639f}},
    // n64
    {{.075f, .078f, .086f},
     {.106f, .110f, .122f},
     {.098f, .102f, .114f},
     {.145f, .153f, .169f},
     {.125f, .129f, .145f},
     {.176f, .184f, .204f},
     {.204f, .212f, .235f},
     {.878f, .227f, .184f},
     {.686f, .145f, .114f},
     {1.f, 1.f, 1.f},
     {.204f, .451f, .878f},
     {.929f, .933f, .945f},
     {.541f, .557f, .596f}},
    // nes
    {{.051f, .055f, .063f},
     {.086f, .094f, .106f},
     {.098f, .106f, .118f},
     {.149f, .161f, .180f},
     {.125f, .137f, .153f},
     {.173f, .188f, .212f},
     {.200f, .216f, .239f},
     {.898f, .196f, .153f},
     {.659f, .118f, .090f},
     {1.f, 1.f, 1.f},
     {.898f, .196f, .153f},
     {.925f, .925f, .933f},
     {.541f, .557f, .588f}},
    // cdi
    {{.025f, .043f, .059f},
     {.043f, .086f, .106f},
     {.055f, .098f, .122f},
     {.075f, .149f, .176f},
     {.075f, .133f, .157f},
     {.102f, .192f, .220f},
     {.153f, .267f, .298f},
     {.290f, .855f, .784f},
     {.161f, .647f, .592f},
     {.020f, .082f, .086f},
     {.941f, .757f, .388f},
     {.937f, .957f, .949f},
     {.580f, .694f, .706f}},
};

// Matches on the leading letters, so longer names work too: "GBA SP" gives kGba and "psx2" gives
// kPsx. What matches no rule, such as "gamegear" with its second letter 'a', ends at kDefault.
Family family_of(const char* name) {
    if (!name) return kDefault;
    // Looks for the terminator before position i first, so a short name is never read past its
    // end: for "g", at(2) meets the terminator at position 1 and returns '\0'.
    auto at = [name](int i) {
        for (int k = 0; k < i; ++k)
            if (!name[k]) return '\0';
        // The cast matters because tolower is undefined for negative values other than EOF, which
        // a signed char above 127 would become.
        return static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    };
    const char a = at(0), b = at(1), c = at(2);
    // The one family that must match as a whole: at(3) has to be the terminator, so "cdi" and
    // "CDI" match while "cdi2" falls through to the default.
    if (a == 'c' && b == 'd' && c == 'i' && at(3) == '\0') return kCdi;
    // Any third letter other than 'a' or 'c' means kGb, including none at all: "gb" alone has c ==
    // '\0'.
    if (a == 'g' && b == 'b') return c == 'a' ? kGba : c == 'c' ? kGbc : kGb;
    if (a == 'g' && b == 'e') return kGenesis;
    if (a == 'p' && b == 's') return kPsx;
    if (a == 'n' && b == 'd' && c == 's') return kNds;
    if (a == 'n' && b == '6' && c == '4') return kN64;
    if (a == 'n' && b == 'e' && c == 's') return kNes;
    return kDefault;
}

LauncherThemeColor opaque(Rgb c) { return LauncherThemeColor{c.r, c.g, c.b, 1.f}; }

}  // namespace

// Every field of the record is assigned, so the caller may pass uninitialised memory. A new field
// in LauncherTheme has to be set here as well, or it would keep whatever was in that memory.
LauncherTheme* launcher_theme_by_name(LauncherTheme* out, const char* name) {
    if (!out) return out;
    const Family f = family_of(name);
    const Rgb* c = kColours[f];
    // Ties column i of kColours to its field. The order here is what gives the table its meaning,
    // so the two change together, along with kOwnColours.
    LauncherThemeColor* own[kOwnColours] = {
        &out->window_bg,     &out->surface, &out->panel,   &out->panel_hover,   &out->control,
        &out->control_hover, &out->border,  &out->accent,  &out->accent_active, &out->on_accent,
        &out->highlight,     &out->text,    &out->text_dim};
    for (int i = 0; i < kOwnColours; ++i) *own[i] = opaque(c[i]);
    out->success = opaque({.275f, .890f, .608f});
    out->warning = opaque({.961f, .698f, .235f});
    // The cdi family takes its own highlight colour for info; the other families share one.
    out->info = f == kCdi ? opaque({.941f, .757f, .388f}) : opaque({.220f, .882f, .902f});
    // Not passed through opaque, since this is the one colour with an alpha below 1.
    out->shadow = LauncherThemeColor{0.f, 0.f, 0.f, .18f};
    out->space_xs = 4;
    out->space_s = 8;
    out->space_m = 16;
    out->space_l = 24;
    out->rounding = 6;
    out->window_rounding = 14;
    out->row_height = 44;
    out->font_size = 18;
    out->control_height = 34;
    out->font_size_small = 13;
    out->stroke_width = 2.5f;
    // A null or unknown name also gets 1 here, because family_of has already turned it into
    // kDefault.
    out->style_flag = (f == kDefault || f == kGenesis || f == kNes) ? 1 : 0;
    return out;
}
