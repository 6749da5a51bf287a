// The "pfx 1" preset parser, its shader loaders and the built-in chains, without GL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "render/opengl/pfx_preset.h"
#include "test_support.h"

namespace {

// A loader that answers every argument with a fixed body, so rules can be tested without files.
char* any_body(const char* argument, const void*, char* err, size_t err_size) {
    if (!std::strcmp(argument, "missing")) {
        std::snprintf(err, err_size, "cannot open '%s'", argument);
        return nullptr;
    }
    // Each call returns its own malloc allocation, so two passes with the same argument never
    // share a buffer.
    return strdup("void main() { o = vec4(1.0); }\n");
}

// Parses once in the constructor and keeps the outcome for the checks. Use it as a local and do
// not copy it, because the destructor of every copy would run pfx_chain_free on the same parse
// result.
struct Parsed {
    PfxChain chain{};
    char err[256] = "";
    int ok = 0;
    explicit Parsed(const std::string& text, PfxLoader loader = any_body) {
        // The "t" becomes the chain's name. A null loader switches the parser to the built-in
        // rule, where a shader argument must start with "builtin:".
        ok = pfx_chain_parse(text.c_str(), "t", loader, nullptr, &chain, err, sizeof err);
    }
    // This also runs after a failed parse, so the parser has to leave a chain that can be freed in
    // either case.
    ~Parsed() { pfx_chain_free(&chain); }
};

std::string passes(int n) {
    std::string s = "pfx 1\n";
    for (int i = 0; i < n; ++i) s += "pass p" + std::to_string(i) + "\nshader x\n";
    return s;
}

// Errors tied to a directive start with the line number. The checks on a pass as a whole, a
// missing shader or a blend before the last pass, give the pass name instead.
TEST(PfxPresetParse, FailuresGiveTheExactMessage) {
    struct Case {
        std::string text;
        const char* message;
    };
    // For an empty preset the number is the count of lines read: three lines of comments and
    // blanks give 3, and no text gives 0. Some rows also fix the order of checks: the ninth
    // uniform has no values, yet the error is the limit of 8, so the limit is tested first.
    // Directive names and option words are case-sensitive, hence the rows with "Pass" and
    // "Linear".
    const Case cases[] = {
        {"", "line 0: empty preset"},
        {"# one\n\n# three\n", "line 3: empty preset"},
        {"# one\r\n  # two\r\n", "line 2: empty preset"},
        {"pfx 2\npass a\nshader x\n", "line 1: expected 'pfx 1' first"},
        {"# c\npass a\n", "line 2: expected 'pfx 1' first"},
        {"pfx 1\n# only\n", "line 2: no passes"},
        {passes(17), "line 34: more than 16 passes"},
        {"pfx 1\npass\n", "line 2: pass needs a name"},
        {"pfx 1\npass a\nshader x\npass a\n", "line 4: duplicate pass 'a'"},
        {"pfx 1\nshader x\n", "line 2: 'shader' outside a pass"},
        {"pfx 1\npass a\nshader\n", "line 3: shader needs an argument"},
        {"pfx 1\npass a\nshader missing\n", "line 3: cannot open 'missing'"},
        {"pfx 1\npass a\ninput u_tex\n", "line 3: input <sampler> <source>"},
        {"pfx 1\npass a\ninput a source\ninput b source\ninput c source\ninput d source\ninput e source\n",
         "line 7: more than 4 inputs"},
        {"pfx 1\npass a\ninput u_tex previous\n", "line 3: the first pass has no previous"},
        {"pfx 1\npass a\nshader x\ninput u_tex b\npass b\nshader x\n",
         "line 4: unknown input 'b' (source, mask, depth, history, previous or an earlier pass)"},
        {"pfx 1\npass a\ninput u_tex a\n",
         "line 3: unknown input 'a' (source, mask, depth, history, previous or an earlier pass)"},
        {"pfx 1\npass a\nscale 5\n", "line 3: scale must be in (0, 4]"},
        {"pfx 1\npass a\nscale 0\n", "line 3: scale must be in (0, 4]"},
        {"pfx 1\npass a\nscale -1\n", "line 3: scale must be in (0, 4]"},
        {"pfx 1\npass a\nscale abc\n", "line 3: scale must be in (0, 4]"},
        {"pfx 1\npass a\nscale\n", "line 3: scale must be in (0, 4]"},
        {"pfx 1\npass a\nformat rgb\n", "line 3: format must be rgba8 or rgba16f"},
        {"pfx 1\npass a\nfilter Linear\n", "line 3: filter must be linear or nearest"},
        {"pfx 1\npass a\nblend add\n", "line 3: blend must be replace or screen"},
        {"pfx 1\npass a\ngenerated never\n", "line 3: generated must be reuse or run"},
        {"pfx 1\npass a\nuniform\n", "line 3: uniform needs a name"},
        {"pfx 1\npass a\nuniform u\n", "line 3: uniform 'u' needs 1..4 values"},
        {"pfx 1\npass a\nuniform u 1e\n", "line 3: bad number '1e'"},
        {"pfx 1\npass a\nuniform u 1 2abc\n", "line 3: bad number '2abc'"},
        {"pfx 1\npass a\nuniform a 1\nuniform b 1\nuniform c 1\nuniform d 1\nuniform e 1\nuniform f 1\n"
         "uniform g 1\nuniform h 1\nuniform i\n",
         "line 11: more than 8 uniforms"},
        {"pfx 1\npass a\nwobble 1\n", "line 3: unknown directive 'wobble'"},
        {"pfx 1\npass a\nPass b\n", "line 3: unknown directive 'Pass'"},
        {"pfx 1\npass a\ninput u_tex source\n", "pass 'a' has no shader"},
        {"pfx 1\npass x\nshader s\nblend screen\npass y\nshader s\n", "pass 'x': only the last pass may blend"},
    };
    for (const Case& c : cases) {
        // A new object for each row keeps one row's message and chain from reaching the next.
        Parsed p(c.text);
        EXPECT_EQ(p.ok, 0) << c.text;
        EXPECT_STREQ(p.err, c.message) << c.text;
        EXPECT_EQ(p.chain.pass_count, 0) << c.text;
    }
}

TEST(PfxPresetParse, ReadsPassesInputsAndUniforms) {
    // The text mixes line endings, a leading tab and comments on purpose; in "second#comment" the
    // # ends the word without a space before it. "scale 2abc" is read as 2, while a uniform value
    // of "2abc" is an error in the table above.
    Parsed p(
        "pfx 1 # header comment\r\n"
        "pass first\n"
        "\tshader x\n"
        "scale 2abc\n"
        "format rgba16f\nfilter nearest\ngenerated reuse\n"
        "input u_a source_down\ninput u_m mask\n"
        "uniform u_v 1 -2.5 3e1 +4 99 words\n"
        "pass second#comment right after the name\n"
        "shader x\n"
        "input u_p previous\ninput u_f first\ninput u_h history\ninput u_d depth\n"
        "scale 0.5\ngenerated reuse\nblend screen\n");
    ASSERT_EQ(p.ok, 1) << p.err;
    EXPECT_STREQ(p.chain.name, "t");
    ASSERT_EQ(p.chain.pass_count, 2);
    // The two flags belong to the whole chain: the mask is read by the first pass and the depth by
    // the second.
    EXPECT_EQ(p.chain.uses_mask, 1);
    EXPECT_EQ(p.chain.uses_depth, 1);
    const PfxPass& a = p.chain.passes[0];
    EXPECT_FLOAT_EQ(a.scale, 2.0f);
    // In these fields 1 stands for the choice that was written in the text: rgba16f, then nearest,
    // then reuse.
    EXPECT_EQ(a.format, 1);
    EXPECT_EQ(a.filter, 1);
    EXPECT_EQ(a.generated, 1);
    ASSERT_EQ(a.input_count, 2);
    // source_down is a valid input name, although the "unknown input" message does not list it.
    EXPECT_EQ(a.inputs[0].source, kPfxSrcSourceDown);
    EXPECT_EQ(a.inputs[1].source, kPfxSrcMask);
    ASSERT_EQ(a.uniform_count, 1);
    EXPECT_EQ(a.uniforms[0].count, 4);  // the fifth number and anything after it are ignored
    EXPECT_FLOAT_EQ(a.uniforms[0].values[1], -2.5f);
    EXPECT_FLOAT_EQ(a.uniforms[0].values[2], 30.0f);
    EXPECT_FLOAT_EQ(a.uniforms[0].values[3], 4.0f);
    const PfxPass& b = p.chain.passes[1];
    EXPECT_STREQ(b.name, "second");
    ASSERT_EQ(b.input_count, 4);
    // An input from an earlier pass is stored as that pass's index. "previous" is resolved while
    // parsing, so in the second pass it gives the same 0 as naming "first".
    EXPECT_EQ(b.inputs[0].source, 0);
    EXPECT_EQ(b.inputs[1].source, 0);
    EXPECT_EQ(b.inputs[2].source, kPfxSrcHistory);
    EXPECT_EQ(b.inputs[3].source, kPfxSrcDepth);
    // The last pass always runs at full size on every frame, and it alone may blend.
    EXPECT_FLOAT_EQ(b.scale, 1.0f);
    // The text asked for scale 0.5 and reuse on this pass, so the parser overrides both values
    // rather than refusing the preset.
    EXPECT_EQ(b.generated, 0);
    EXPECT_EQ(b.blend, 1);
}

TEST(PfxPresetParse, LongWordsAreCutAndSecondShaderReplacesTheFirst) {
    // Forty characters are nine more than a name keeps. The rest is dropped and the parse still
    // succeeds.
    const std::string long_name(40, 'n');
    Parsed p("pfx 1\npass " + long_name + "\nshader x\nshader y\n");
    ASSERT_EQ(p.ok, 1) << p.err;
    EXPECT_EQ(std::string(p.chain.passes[0].name), std::string(31, 'n'));
    ASSERT_NE(p.chain.passes[0].source, nullptr);
}

// Together with the passes(17) row above, this fixes the limit from both sides.
TEST(PfxPresetParse, SixteenPassesAreAllowed) {
    Parsed p(passes(16));
    EXPECT_EQ(p.ok, 1) << p.err;
    EXPECT_EQ(p.chain.pass_count, 16);
}

TEST(PfxPresetBuiltins, ChainsAndShaders) {
    PfxChain c{};
    char err[256] = "";
    ASSERT_EQ(pfx_chain_builtin("bloom", &c, err, sizeof err), 1) << err;
    EXPECT_EQ(c.pass_count, 8);
    EXPECT_EQ(c.uses_mask, 1);
    EXPECT_EQ(c.uses_depth, 0);
    EXPECT_EQ(c.passes[0].inputs[0].source, kPfxSrcSourceDown);
    EXPECT_EQ(c.passes[7].blend, 1);
    // Passes 0 to 6 work at a quarter of the size in rgba16f and may be reused on generated
    // frames. Pass 7 is left out because the last pass follows its own rules and is the one that
    // blends.
    for (int i = 0; i < 7; ++i) {
        EXPECT_FLOAT_EQ(c.passes[i].scale, 0.25f);
        EXPECT_EQ(c.passes[i].format, 1);
        EXPECT_EQ(c.passes[i].generated, 1);
    }
    const float strength = 0.7f;
    // The result is the number of uniforms that were set under this name: one here, six for u_dir
    // below and zero for a name the chain does not have.
    EXPECT_EQ(pfx_chain_set_uniform(&c, "u_strength", 1, &strength), 1);
    EXPECT_FLOAT_EQ(c.passes[7].uniforms[0].values[0], 0.7f);
    // A count of 9 is cut to the 4 values a uniform can hold, and a null value pointer is
    // accepted.
    EXPECT_EQ(pfx_chain_set_uniform(&c, "u_dir", 9, nullptr), 6);
    EXPECT_EQ(c.passes[1].uniforms[0].count, 4);
    EXPECT_EQ(pfx_chain_set_uniform(&c, "nothing", 1, &strength), 0);
    pfx_chain_free(&c);
    // Freeing also resets the chain, which is why the same variable can be filled again below.
    EXPECT_EQ(c.pass_count, 0);

    ASSERT_EQ(pfx_chain_builtin("fxaa_hq", &c, err, sizeof err), 1) << err;
    // fxaa_hq has no shader of its own: it runs the fxaa source with its first uniform at 1.
    EXPECT_FLOAT_EQ(c.passes[0].uniforms[0].values[0], 1.0f);
    EXPECT_STREQ(c.passes[0].source, pfx_builtin_shader("fxaa"));
    pfx_chain_free(&c);

    // The marker shows that an unknown preset name leaves the caller's chain untouched.
    std::strcpy(c.name, "kept");
    EXPECT_EQ(pfx_chain_builtin("sharpen", &c, err, sizeof err), 0);
    EXPECT_STREQ(err, "unknown preset 'sharpen'");
    EXPECT_STREQ(c.name, "kept");
    pfx_chain_free(nullptr);

    for (const char* name : {"fxaa", "bloom_bright", "blur", "bloom_composite"}) EXPECT_NE(pfx_builtin_shader(name), nullptr);
    // The lookup takes the bare name. The "builtin:" prefix is part of the preset syntax and must
    // be removed before the call.
    EXPECT_EQ(pfx_builtin_shader("builtin:fxaa"), nullptr);

    // Built-in presets take built-in shaders only.
    Parsed p1("pfx 1\npass a\nshader blur.glsl\n", nullptr);
    EXPECT_STREQ(p1.err, "line 3: built-in presets take built-in shaders only: 'blur.glsl'");
    Parsed p2("pfx 1\npass a\nshader builtin:sharpen\n", nullptr);
    EXPECT_STREQ(p2.err, "line 3: unknown built-in shader 'sharpen'");
}

TEST(PfxPresetFiles, ReaderLimitAndLoaderPaths) {
    testsupport::TempDir dir;
    const std::string at_limit = (dir / "at_limit.pfx").string();
    const std::string over = (dir / "over.pfx").string();
    // The limit is 1024 * 1024 = 1048576 bytes and is inclusive, so the second file is too large
    // by a single byte.
    testsupport::write_text(at_limit, std::string(1048576, '#'));
    testsupport::write_text(over, std::string(1048577, '#'));
    char err[512] = "";
    char* text = pfx_read_file(at_limit.c_str(), err, sizeof err);
    ASSERT_NE(text, nullptr) << err;
    // strlen sees the full length because the file holds no zero byte and the reader adds the
    // terminator after the last one.
    EXPECT_EQ(std::strlen(text), 1048576u);
    // The text belongs to the caller, who releases it with free.
    std::free(text);
    EXPECT_EQ(pfx_read_file(over.c_str(), err, sizeof err), nullptr);
    EXPECT_EQ(std::string(err), "'" + over + "' too large");
    const std::string absent = (dir / "absent.pfx").string();
    EXPECT_EQ(pfx_read_file(absent.c_str(), err, sizeof err), nullptr);
    EXPECT_EQ(std::string(err), "cannot open '" + absent + "'");
    // A FIFO in a preset's place is refused at once rather than waiting for a writer.
    const std::string fifo = (dir / "fifo.pfx").string();
    // Nobody opens the writing end, so a reader that used a plain blocking open would hang here
    // instead of failing a check.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(pfx_read_file(fifo.c_str(), err, sizeof err), nullptr);
    EXPECT_EQ(std::string(err), "cannot open '" + fifo + "'");

    // A file preset: relative shaders are found next to the preset, built-in ones by name.
    testsupport::write_text(dir / "invert.glsl", "void main() { o = vec4(1.0) - texture(u_tex, v_uv); }\n");
    const std::string preset = (dir / "two.pfx").string();
    // The two passes take the two routes of the file loader: a "builtin:" name is looked up in the
    // program, and a plain name is opened in the preset's folder.
    testsupport::write_text(preset,
                            "pfx 1\npass aa\nshader builtin:fxaa\ninput u_tex source\nuniform u_quality 0\n"
                            "pass inv\nshader invert.glsl\ninput u_tex previous\n");
    PfxChain c{};
    ASSERT_EQ(pfx_chain_load_file(preset.c_str(), &c, err, sizeof err), 1) << err;
    EXPECT_EQ(c.pass_count, 2);
    EXPECT_STREQ(c.passes[0].source, pfx_builtin_shader("fxaa"));
    EXPECT_NE(std::strstr(c.passes[1].source, "texture(u_tex"), nullptr);
    pfx_chain_free(&c);

    testsupport::write_text(preset, "pfx 1\npass a\nshader builtin:sharpen\n");
    EXPECT_EQ(pfx_chain_load_file(preset.c_str(), &c, err, sizeof err), 0);
    // An unknown "builtin:" name is an error of its own; the loader does not go on to look for a
    // file of that name.
    EXPECT_STREQ(err, "line 3: unknown built-in shader 'sharpen'");
    EXPECT_EQ(pfx_chain_load_file(absent.c_str(), &c, err, sizeof err), 0);
    // This error has no line number because the preset itself could not be opened, unlike a shader
    // that fails while a line is parsed.
    EXPECT_EQ(std::string(err), "cannot open '" + absent + "'");
    EXPECT_EQ(c.pass_count, 0);

    // A preset path with backslashes: the folder keeps them and the shader is joined with "/".
    testsupport::write_text(dir / "win\\pfx\\p.pfx", "pfx 1\npass a\nshader s.glsl\n");
    // The load is meant to fail, because its message shows the path that was built. The folder is
    // everything before the last backslash, and under POSIX, where a backslash is an ordinary
    // character in a name, no such folder exists.
    const std::string win = (dir / "win\\pfx\\p.pfx").string();
    EXPECT_EQ(pfx_chain_load_file(win.c_str(), &c, err, sizeof err), 0);
    EXPECT_EQ(std::string(err), "line 3: cannot open '" + (dir / "win\\pfx").string() + "/s.glsl'");
}

}  // namespace
