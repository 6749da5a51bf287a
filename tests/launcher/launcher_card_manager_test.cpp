// The memory-card manager's state over a test card service kept in memory: the start sequence,
// requests and their revisions, refusals, the copies of the views and the text fitting.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/ui/card_manager.h"
#include "launcher/ui/card_picker.h"
#include "launcher/ui/file_pickers.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_pages.h"
#include "test_support.h"

namespace {

// A card service whose slots are plain lists of saves; a path containing "bad" cannot be opened.
struct TestService {
    // The view handed to the manager is stored here and borrows its strings and save list from the
    // other members. It therefore describes the slot only until the next command changes it, and
    // svc_view fills it again on each call.
    struct Slot {
        std::string path, note;
        bool loaded = false, dirty = false;
        uint16_t used = 0;
        uint64_t revision = 0;
        std::vector<DravikCardSave> saves;
        DravikCardView view{};
    } slots[2];
    std::vector<DravikCardRequest> requests;  // path pointers are cleared: they live only during the call
    std::vector<std::string> paths;
    // Set per slot to make svc_view return null while the slot keeps its data, so a test can tell
    // a missing view from an empty card.
    bool null_view[2] = {false, false};
    // Gates DRAVIK_CARD_OP_SAVE. It starts false in every new service, so a test that restarts the
    // manager has to set it again before a save can succeed.
    bool backup = false;
};
// Set by svc_create and cleared by svc_destroy, so it is usable only while the manager is open.
// Requests, slots and flags go with the service, and a shutdown followed by a start begins with
// empty ones.
TestService* g_service = nullptr;
// Neither counter is reset between tests, so compare against a value read beforehand rather than a
// fixed number.
int g_creates = 0, g_destroys = 0;
bool g_create_fails = false;

// The callers pass string literals, which live for the whole program, so a save stays usable after
// it is copied between slots or its list is reallocated.
DravikCardSave make_save(const char* name, uint32_t frames) {
    DravikCardSave s{};
    s.file_name = name;
    s.title = "Title";
    s.region = "America";
    s.game_id = "SLUS-00001";
    s.raw_title = "";
    s.size_bytes = 8192;
    s.block_count = 1;
    s.icon_frame_count = frames;
    // Each frame is filled with its index plus one: frame 0 holds 1 and frame 2 holds 3. A swapped
    // frame shows up as a wrong number and an uncopied one as 0. The count is not checked against
    // the array; the largest passed here is 3.
    for (uint32_t f = 0; f < frames; ++f) std::memset(s.icon_frames[f], int(f + 1), 1024);
    return s;
}

// The attempt is counted before the failure switch is looked at, so a refused creation raises
// g_creates without a matching svc_destroy.
void* svc_create() {
    ++g_creates;
    if (g_create_fails) return nullptr;
    g_service = new TestService;
    return g_service;
}
void svc_destroy(void* h) {
    ++g_destroys;
    delete static_cast<TestService*>(h);
    g_service = nullptr;
}
const DravikCardView* svc_view(void* h, int32_t slot) {
    auto* t = static_cast<TestService*>(h);
    if (t->null_view[slot]) return nullptr;
    TestService::Slot& s = t->slots[slot];
    s.view = DravikCardView{};
    // A slot that was never opened reports a null path, not an empty one. The path expected for an
    // unreadable card therefore cannot come from this view.
    s.view.path = s.loaded ? s.path.c_str() : nullptr;
    s.view.note = s.note.c_str();
    s.view.loaded = s.loaded;
    s.view.dirty = s.dirty;
    s.view.valid = s.view.structure_ok = s.view.writable = s.loaded;
    s.view.used_blocks = s.used;
    // Derived from the number of saves, not from the used mask: three one-block saves give 15 - 3
    // = 12, and a copied save makes it 11.
    s.view.free_blocks = 15 - int(s.saves.size());
    s.view.revision = s.revision;
    s.view.save_count = s.saves.size();
    s.view.saves = s.saves.data();
    return &s.view;
}
// Returns 1 on success and 0 on refusal. Some refusals write a sentence into error and others
// leave the buffer untouched, so the caller has to prepare the buffer before the call.
int32_t svc_command(void* h, const DravikCardRequest* r, char* error, size_t size) {
    auto* t = static_cast<TestService*>(h);
    // Logged before the switch, so refused requests count too. A test can then tell "the service
    // said no" from "the service was never asked".
    t->requests.push_back(*r);
    t->requests.back().path = nullptr;
    // The text is copied while the caller's pointer is still alive. The path must not be null,
    // even for operations that use none, because a std::string cannot be built from a null
    // pointer.
    t->paths.emplace_back(r->path);
    TestService::Slot& s = t->slots[r->slot];
    switch (r->op) {
        case DRAVIK_CARD_OP_OPEN:
            // The match is anywhere in the path, so "/cards/bad2.mcd" fails as well. The return
            // comes before any assignment and leaves the slot as it was.
            if (std::strstr(r->path, "bad")) {
                std::snprintf(error, size, "Cannot read %s", r->path);
                return 0;
            }
            s.path = r->path;
            s.loaded = true;
            // The frame counts 2, 3 and 0 cover both animated lengths and a save without an icon.
            // Assigning the list replaces what the slot held, so reading a card again drops copied
            // or deleted saves.
            s.saves = {make_save("BASLUS-00001A", 2), make_save("BASLUS-00001B", 3), make_save("BASLUS-00001C", 0)};
            // 0x8007 has bits 0, 1, 2 and 15 set. With 15 blocks numbered from 0, only the first
            // three name blocks, so a correct copy of the mask counts 3 and not 4.
            s.used = 0x8007;
            ++s.revision;
            return 1;
        case DRAVIK_CARD_OP_DELETE_SAVE:
            // The index means something only for the list the caller saw. A changed revision means
            // the saves may have moved, so the request is refused before anything is erased.
            if (r->revision != s.revision) {
                std::snprintf(error, size, "Save selection changed; select it again");
                return 0;
            }
            s.saves.erase(s.saves.begin() + long(r->save_index));
            ++s.revision;
            return 1;
        case DRAVIK_CARD_OP_COPY_SAVE: {
            // The revision is checked on the source slot, while the target is the one that becomes
            // dirty and gets a new revision. This is the only operation that marks a slot dirty,
            // so tests needing an unsaved draft make one by copying.
            TestService::Slot& to = t->slots[r->target_slot];
            if (r->revision != s.revision) return 0;
            to.saves.push_back(s.saves[r->save_index]);
            to.dirty = true;
            ++to.revision;
            return 1;
        }
        case DRAVIK_CARD_OP_DISCARD:
            s.dirty = false;
            ++s.revision;
            return 1;
        case DRAVIK_CARD_OP_SAVE:
            // The refusal returns before dirty is cleared, so the draft stays unsaved. A
            // successful save leaves the revision alone, since the list of saves has not changed.
            if (!t->backup) {
                std::snprintf(error, size, "Choose backup folders before saving.");
                return 0;
            }
            s.dirty = false;
            return 1;
        case DRAVIK_CARD_OP_EXPORT_SAVE: return 1;
        // Import requests end here, which gives the tests a refusal that carries no text.
        default: return 0;  // refused with an empty sentence
    }
}

const DravikCardServiceApi kApi = {1, svc_create, svc_destroy, svc_view, svc_command, nullptr};

// Gives each test a fresh ImGui context and a zeroed model with two card paths. Starting the
// manager is left to the test, so it can first change paths, the service table or the failure
// switch.
class CardManager : public testing::Test {
protected:
    LauncherModel m{};
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Keeps ImGui from reading or writing a settings file, which would carry window positions
        // from one run to the next.
        io.IniFilename = nullptr;
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        io.Fonts->AddFontDefault();
        // No renderer backend is there to build the font atlas, and NewFrame and text measuring
        // need it built. The pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        std::memset(&m, 0, sizeof m);
        m.card_service = &kApi;
        std::strcpy(m.settings.memcard_path[0], "/cards/one.mcd");
        std::strcpy(m.settings.memcard_path[1], "/cards/two.mcd");
        g_create_fails = false;
    }
    void TearDown() override {
        // Runs even when the test has already closed the manager, so shutdown has to tolerate a
        // second call. It comes before the context is destroyed.
        card_manager_ui::shutdown();
        ImGui::DestroyContext();
    }
};

TEST_F(CardManager, StartOpensBothCardsAndCopiesTheViews) {
    card_manager_ui::start(&m);
    ASSERT_TRUE(card_manager_ui::is_open());
    ASSERT_NE(g_service, nullptr);
    ASSERT_EQ(g_service->requests.size(), 2u);
    EXPECT_EQ(g_service->requests[1].slot, 1);
    EXPECT_EQ(g_service->paths[1], "/cards/two.mcd");
    const cardview::View& c = card_manager_ui::card(1);
    EXPECT_EQ(c.path, "/cards/two.mcd");
    ASSERT_EQ(c.card.saves.size(), 3u);
    EXPECT_EQ(c.card.saves[0].icon_frames.size(), 2u);
    EXPECT_EQ(c.card.saves[1].icon_frames.size(), 3u);
    // The third frame was filled with 2 + 1 = 3, so this shows that the last frame was copied from
    // its own place.
    EXPECT_EQ(c.card.saves[1].icon_frames[2][0], 3);
    EXPECT_TRUE(c.card.saves[2].icon_frames.empty());
    // bit 15 of the mask is no block
    EXPECT_EQ(std::count(c.card.used_blocks.begin(), c.card.used_blocks.end(), true), 3);
    EXPECT_EQ(c.card.free_blocks, 12);
    EXPECT_TRUE(c.card.notes.empty());
    EXPECT_EQ(c.selected, -1);
    EXPECT_TRUE(card_manager_ui::notice().empty());
}

TEST_F(CardManager, AnUnreadableCardAndRefusals) {
    std::strcpy(m.settings.memcard_path[0], "/cards/bad.mcd");
    card_manager_ui::start(&m);
    ASSERT_TRUE(card_manager_ui::is_open());
    EXPECT_TRUE(card_manager_ui::card(1).loaded);  // a failure on slot 0 does not stop slot 1
    std::strcpy(m.settings.memcard_path[0], "/cards/one.mcd");
    std::strcpy(m.settings.memcard_path[1], "/cards/bad2.mcd");
    // Ends the first service, so the second start opens both slots from nothing and card 1 cannot
    // keep the state it loaded above.
    card_manager_ui::shutdown();
    card_manager_ui::start(&m);
    ASSERT_TRUE(card_manager_ui::is_open());
    EXPECT_EQ(card_manager_ui::notice(), "Cannot read /cards/bad2.mcd");
    EXPECT_EQ(card_manager_ui::card(1).unavailable, "Cannot read /cards/bad2.mcd");
    EXPECT_EQ(card_manager_ui::card(1).path, "/cards/bad2.mcd");

    // A refusal throws the service's sentence and changes no copy.
    const uint64_t before = card_manager_ui::card(0).revision;
    // Slot 0 is loaded, but the new service has no backup yet, so the save is refused.
    EXPECT_THROW(card_manager_ui::command(DRAVIK_CARD_OP_SAVE, 0, 0, 0, {}, true, card_manager_ui::kCurrentRevision),
                 std::runtime_error);
    EXPECT_EQ(card_manager_ui::card(0).revision, before);
    try {
        // Slot 0 was opened once and has revision 1, so this sends 0, a stale but ordinary value
        // rather than the kCurrentRevision marker.
        card_manager_ui::command(DRAVIK_CARD_OP_DELETE_SAVE, 0, 0, 0, {}, true, before - 1);
        // Reached only if the command returned; without it a missing exception would pass
        // unnoticed.
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Save selection changed; select it again");
    }
    EXPECT_EQ(card_manager_ui::card(0).card.saves.size(), 3u);
}

TEST_F(CardManager, RevisionsSelectionsAndNullViews) {
    card_manager_ui::start(&m);
    ASSERT_NE(g_service, nullptr);
    const uint64_t rev = card_manager_ui::card(1).revision;
    // Index 2 is the last of three saves. Deleting index 0 leaves two, so the selection no longer
    // names an entry and must become -1.
    card_manager_ui::select_save(1, 2);
    card_manager_ui::command(DRAVIK_CARD_OP_DELETE_SAVE, 1, 0, 0, {}, true, card_manager_ui::kCurrentRevision);
    EXPECT_EQ(g_service->requests.back().revision, rev);  // all-ones becomes the current revision
    EXPECT_EQ(card_manager_ui::card(1).selected, -1);     // past the shorter list
    card_manager_ui::select_save(1, 0);
    // Removes the second of the two remaining saves. Index 0 still exists in the list of one, so
    // the selection survives.
    card_manager_ui::command(DRAVIK_CARD_OP_DELETE_SAVE, 1, 1, 0, {}, true, card_manager_ui::kCurrentRevision);
    EXPECT_EQ(card_manager_ui::card(1).selected, 0);  // still in range: kept

    card_manager_ui::select_save(0, 1);
    g_service->null_view[0] = true;
    // Emptied behind the manager's back so that a wrong refresh would be visible: the copy would
    // drop from 3 saves to 0. The delete that follows takes the last save of slot 1, so another
    // one after it would have nothing to erase.
    g_service->slots[0].saves.clear();
    card_manager_ui::command(DRAVIK_CARD_OP_DELETE_SAVE, 1, 0, 0, {}, true, card_manager_ui::kCurrentRevision);
    EXPECT_EQ(card_manager_ui::card(0).card.saves.size(), 3u);  // no view: the old copy stays
    EXPECT_EQ(card_manager_ui::card(0).selected, 1);
}

TEST_F(CardManager, StartConditionsAndShutdown) {
    m.in_game = true;
    card_manager_ui::start(&m);
    EXPECT_FALSE(card_manager_ui::is_open());
    m.in_game = false;
    // A copy of the table that differs only in its version, so the refusal can have no other
    // cause. It lives on this test's stack, and the model is pointed back at kApi before it goes.
    DravikCardServiceApi v2 = kApi;
    v2.version = 2;
    m.card_service = &v2;
    card_manager_ui::start(&m);
    EXPECT_FALSE(card_manager_ui::is_open());
    m.card_service = &kApi;
    g_create_fails = true;
    card_manager_ui::start(&m);
    EXPECT_FALSE(card_manager_ui::is_open());
    // With no service, a command has to throw instead of calling through a missing handle.
    EXPECT_THROW(card_manager_ui::command(DRAVIK_CARD_OP_OPEN, 0, 0, 0, {}, false, 0), std::runtime_error);
    g_create_fails = false;
    const int destroyed = g_destroys;
    card_manager_ui::start(&m);
    ASSERT_TRUE(card_manager_ui::is_open());
    card_manager_ui::shutdown();
    EXPECT_EQ(g_destroys, destroyed + 1);
    EXPECT_FALSE(card_manager_ui::is_open());
    EXPECT_FALSE(card_manager_ui::card(1).loaded);
    // Shutting down is not the same as agreeing to quit; exit_ready becomes true through
    // request_quit, as the guard test shows.
    EXPECT_FALSE(card_manager_ui::exit_ready());
}

TEST_F(CardManager, FitElidesWholeCharacters) {
    // ImGui needs a display size before NewFrame, and text can be measured only once NewFrame has
    // chosen the current font.
    ImGui::GetIO().DisplaySize = ImVec2(800, 600);
    ImGui::NewFrame();
    const float w = ImGui::CalcTextSize("abc").x;
    // The width is exactly that of the text, so the limit is inclusive: a text that just fits is
    // not shortened.
    EXPECT_EQ(card_manager_ui::fit("abc", w), "abc");
    const std::string fitted = card_manager_ui::fit("abcdefghijklmnop", ImGui::CalcTextSize("abcd...").x);
    EXPECT_EQ(fitted, "abcd...");
    // Even the dots are wider than one pixel, yet they are still returned: this is the shortest
    // result for a text that does not fit.
    EXPECT_EQ(card_manager_ui::fit("\xC3\xA9\xC3\xA9\xC3\xA9", 1.f), "...");
    // Each character here takes two bytes. The result must keep four of the twelve bytes; cutting
    // at an odd byte would leave half a character before the dots.
    const std::string two = card_manager_ui::fit("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
                                                 ImGui::CalcTextSize("\xC3\xA9\xC3\xA9...").x);
    EXPECT_EQ(two, "\xC3\xA9\xC3\xA9...");
    ImGui::EndFrame();
}

TEST(CardPicker, DialogCommandLines) {
    testsupport::TempDir dir;
    // This folder exists, so the expected argument ends in a slash, which makes the dialog open
    // inside it instead of selecting it by name.
    const std::filesystem::path folder = dir.path();
    const std::string f = folder.string();
    const std::filesystem::path export_to = folder / "BASLUS-00001A.mcs";
    // A file name of 32768 characters is too long to hand over, so the expected argument falls
    // back to the folder that contains it.
    const std::filesystem::path long_path = folder / std::string(32768, 'a');
    const struct {
        cardpicker::Kind kind;
        std::filesystem::path initial;
        std::vector<std::string> want;
    } cases[] = {
        {cardpicker::import_save,
         folder,
         {"zenity", "--file-selection", "--title=Import PS1 save", "--filename=" + f + "/",
          "--file-filter=PS1 single saves | *.mcs", "--file-filter=All files | *"}},
        {cardpicker::export_save,
         export_to,
         {"zenity", "--file-selection", "--title=Export PS1 save", "--save", "--confirm-overwrite",
          "--filename=" + export_to.string(), "--file-filter=PS1 single saves | *.mcs", "--file-filter=All files | *"}},
        {cardpicker::save_card_as,
         long_path,
         {"zenity", "--file-selection", "--title=Save Card As", "--save", "--confirm-overwrite",
          "--filename=" + f + "/", "--file-filter=PS1 memory cards | *.mcd *.mcr *.mc *.srm",
          "--file-filter=All files | *"}},
        {cardpicker::Kind(9),
         std::filesystem::path(),
         {"zenity", "--file-selection", "--title=Open Card", "--file-filter=PS1 memory cards | *.mcd *.mcr *.mc *.srm",
          "--file-filter=All files | *"}},
    };
    // The last case uses a value outside the enumeration and an empty start path: it gets the Open
    // Card title and filters, and no --filename argument at all.
    for (const auto& c : cases) EXPECT_EQ(cardpicker::dialog_args({c.kind, c.initial}), c.want) << int(c.kind);
}

TEST_F(CardManager, PendingPicksAreServedAfterTheFrame) {
    card_manager_ui::start(&m);
    std::vector<std::string> argv_seen;
    int exit_code = 0;
    // exit_code is captured by reference, so each step below picks the outcome by changing it. The
    // output stays the same throughout, which shows that the exit code, not the text, decides
    // whether a file was chosen.
    const cardpicker::Dialog dialog = [&](const std::vector<std::string>& argv) {
        argv_seen = argv;
        platform::ProcessResult r;
        r.started = true;
        r.exit_code = exit_code;
        // The dialog program ends its answer with a newline. It must be stripped before the path
        // reaches the completion, as the comparison below expects.
        r.output = "/cards/chosen.mcs\n";
        return r;
    };
    std::vector<std::string> chosen;
    // The completion may record the next selection: the pending one is cleared before it runs.
    card_manager_ui::pick(cardpicker::import_save, "/cards", [&](const std::filesystem::path& p) {
        chosen.push_back(p.string());
        card_manager_ui::pick(cardpicker::open_card, "/cards", [](const std::filesystem::path&) {});
    });
    // Only one selection can be waiting. The second request throws and the first one, with its
    // completion, stays in place.
    EXPECT_THROW(card_manager_ui::pick(cardpicker::open_card, "/", [](const std::filesystem::path&) {}),
                 std::runtime_error);
    card_manager_ui::serve_pending_pick(dialog);
    EXPECT_EQ(chosen, std::vector<std::string>{"/cards/chosen.mcs"});
    // The pick recorded by the completion is still waiting, so one call serves one selection and
    // does not loop into the next dialog.
    EXPECT_TRUE(card_manager_ui::pick_pending());
    exit_code = 1;  // cancelled: nothing runs, the notice stays
    card_manager_ui::serve_pending_pick(dialog);
    EXPECT_FALSE(card_manager_ui::pick_pending());
    EXPECT_TRUE(card_manager_ui::notice().empty());

    exit_code = 5;
    card_manager_ui::pick(cardpicker::export_save, "/cards/x.mcs",
                          [&](const std::filesystem::path&) { chosen.push_back("no"); });
    card_manager_ui::serve_pending_pick(dialog);
    EXPECT_EQ(card_manager_ui::notice(), "The file dialog failed (code 5). No card was changed.");
    EXPECT_EQ(chosen.size(), 1u);

    exit_code = 0;
    // An exception thrown by a completion does not leave serve_pending_pick; its text becomes the
    // notice.
    card_manager_ui::pick(cardpicker::import_save, "/cards",
                          [](const std::filesystem::path&) { throw std::runtime_error("Not a PS1 single save"); });
    card_manager_ui::serve_pending_pick(dialog);
    EXPECT_EQ(card_manager_ui::notice(), "Not a PS1 single save");

    // An empty completion is never invoked: no dialog opens for it.
    argv_seen.clear();
    card_manager_ui::pick(cardpicker::open_card, "/cards", nullptr);
    card_manager_ui::serve_pending_pick(dialog);
    EXPECT_TRUE(argv_seen.empty());
    EXPECT_FALSE(card_manager_ui::pick_pending());
}

TEST_F(CardManager, WithoutADesktopDialogTheBuiltInBrowserServes) {
    testsupport::TempDir empty;
    const char* old = std::getenv("PATH");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv changes
    // the variable.
    const std::string saved = old ? old : "";
    ::setenv("PATH", empty.path().c_str(), 1);
    g_picker = PickerState{};
    card_manager_ui::start(&m);
    std::string chosen;
    card_manager_ui::pick(cardpicker::export_save, empty.path() / "BASLUS-00001A.mcs",
                          [&](const std::filesystem::path& p) { chosen = p.string(); });
    // Called without a dialog, so the real one is looked for. PATH names only an empty folder, so
    // zenity cannot be found. PATH is restored before the first ASSERT, which could otherwise
    // leave the test early and spoil later ones.
    card_manager_ui::serve_pending_pick();
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(g_picker.open);
    EXPECT_EQ(g_picker.mode, 1);  // a save: overwriting asks first
    EXPECT_STREQ(g_picker.title, "Export PS1 save");
    EXPECT_EQ(std::string(g_picker.folder), empty.path().string());
    EXPECT_STREQ(g_picker.name, "BASLUS-00001A.mcs");
    EXPECT_TRUE(g_picker.in_card_manager);  // drawn inside the manager's window, not over it
    ASSERT_TRUE(g_picker.on_pick);
    // Stands for the user's choice in the browser. The temporary path lives until the end of this
    // statement, so the pointer is valid during the call only.
    g_picker.on_pick((empty.path() / "x.mcs").c_str());
    EXPECT_EQ(chosen, (empty.path() / "x.mcs").string());

    // A browser the manager left open goes with it.
    card_manager_ui::pick(cardpicker::import_save, empty.path(), [](const std::filesystem::path&) {});
    ::setenv("PATH", empty.path().c_str(), 1);
    card_manager_ui::serve_pending_pick();
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(g_picker.open);
    card_manager_ui::shutdown();
    EXPECT_FALSE(g_picker.open);
}

// Counts requests that reached the service, refused ones included. It needs a running service.
int count_ops(int op) {
    int n = 0;
    for (const DravikCardRequest& r : g_service->requests) n += r.op == op;
    return n;
}

TEST_F(CardManager, CopySaveAndConfirmations) {
    card_manager_ui::start(&m);
    ASSERT_NE(g_service, nullptr);
    card_manager_ui::select_save(0, 1);
    card_manager_ui::copy_selected(&m, 0);
    EXPECT_EQ(card_manager_ui::notice(), "Save copied to the other card draft. Use Save Card to write it.");
    EXPECT_TRUE(card_manager_ui::card(1).dirty);
    // The three saves from opening plus the copied one.
    EXPECT_EQ(card_manager_ui::card(1).card.saves.size(), 4u);

    // Save without a backup folder: the service's refusal is the notice.
    card_manager_ui::request_save(1, false);
    EXPECT_TRUE(card_manager_ui::save_prompt_pending());
    card_manager_ui::save_prompt_confirm();
    EXPECT_EQ(card_manager_ui::notice(), "Choose backup folders before saving.");
    EXPECT_TRUE(card_manager_ui::card(1).dirty);
    g_service->backup = true;
    card_manager_ui::request_save(1, false);
    card_manager_ui::save_prompt_confirm();
    EXPECT_EQ(card_manager_ui::notice(), "Memory Card 2 saved. Backups verified.");
    EXPECT_FALSE(card_manager_ui::card(1).dirty);

    // A draft changed after the confirmation opened: no write, no delete.
    card_manager_ui::request_save(1, false);
    // Both prompts are now waiting and hold revision 2 of card 2: 1 from opening, 2 from the first
    // copy, unchanged by the save. The next copy makes it 3, so both have to refuse.
    card_manager_ui::arm_delete(1, 0);
    card_manager_ui::select_save(0, 0);
    card_manager_ui::copy_selected(&m, 0);  // changes card 2's revision
    const int saves_before = count_ops(DRAVIK_CARD_OP_SAVE);
    card_manager_ui::save_prompt_confirm();
    EXPECT_EQ(card_manager_ui::notice(), "Draft changed after confirmation was opened; review and save again.");
    EXPECT_EQ(count_ops(DRAVIK_CARD_OP_SAVE), saves_before);
    EXPECT_FALSE(card_manager_ui::save_prompt_pending());
    card_manager_ui::delete_prompt_confirm();
    EXPECT_EQ(card_manager_ui::notice(), "Save selection changed; select it again");
    // The service was never asked, so the stale delete was stopped in the manager.
    EXPECT_EQ(count_ops(DRAVIK_CARD_OP_DELETE_SAVE), 0);
    // Arming again takes the present revision, so the same delete now goes through.
    card_manager_ui::arm_delete(1, 0);
    card_manager_ui::delete_prompt_confirm();
    EXPECT_EQ(card_manager_ui::notice(), "Save removed from the draft. Use Save Card to write changes.");
}

TEST_F(CardManager, GuardsKeepDirtyDrafts) {
    card_manager_ui::start(&m);
    ASSERT_NE(g_service, nullptr);
    // Refresh of a clean draft reads again at once.
    const int opens = count_ops(DRAVIK_CARD_OP_OPEN);
    card_manager_ui::request_reread(1);
    EXPECT_EQ(count_ops(DRAVIK_CARD_OP_OPEN), opens + 1);
    EXPECT_EQ(card_manager_ui::guard_action(), 0);

    card_manager_ui::select_save(0, 0);
    card_manager_ui::copy_selected(&m, 0);
    ASSERT_TRUE(card_manager_ui::card(1).dirty);
    card_manager_ui::request_reread(1);  // a dirty draft asks first
    EXPECT_EQ(count_ops(DRAVIK_CARD_OP_OPEN), opens + 1);
    // The guard remembers which action it holds back: 2 for reading again here, 3 for closing and
    // 4 for quitting further down.
    EXPECT_EQ(card_manager_ui::guard_action(), 2);
    // Drops the waiting action and keeps the draft, so the quit request below starts without an
    // older guard in the way.
    card_manager_ui::guard_keep_editing();

    EXPECT_FALSE(card_manager_ui::request_quit());
    EXPECT_EQ(card_manager_ui::guard_action(), 4);
    EXPECT_EQ(card_manager_ui::guard_slot(), 1);  // Memory Card 2 has unsaved changes
    card_manager_ui::guard_keep_editing();
    EXPECT_FALSE(card_manager_ui::exit_ready());
    EXPECT_TRUE(card_manager_ui::card(1).dirty);

    EXPECT_FALSE(card_manager_ui::request_quit());
    // Discarding also carries out the action that was held back, so the quit finishes without a
    // second request.
    card_manager_ui::guard_discard();
    EXPECT_FALSE(card_manager_ui::card(1).dirty);
    EXPECT_TRUE(card_manager_ui::exit_ready());
    EXPECT_FALSE(card_manager_ui::is_open());

    // Save and Continue that fails leaves the guard pending with the refusal as the notice.
    card_manager_ui::start(&m);
    card_manager_ui::select_save(0, 0);
    card_manager_ui::copy_selected(&m, 0);
    card_manager_ui::request_close();
    EXPECT_TRUE(card_manager_ui::is_open());
    // The restarted service has no backup yet, so the save inside this step fails and the close
    // must not go ahead.
    card_manager_ui::guard_save_and_continue();
    EXPECT_EQ(card_manager_ui::notice(), "Choose backup folders before saving.");
    EXPECT_EQ(card_manager_ui::guard_action(), 3);
    g_service->backup = true;
    card_manager_ui::guard_save_and_continue();
    EXPECT_FALSE(card_manager_ui::is_open());
    // exit_ready was true after the earlier quit. False here shows that the restart cleared it and
    // that a plain close does not set it again.
    EXPECT_FALSE(card_manager_ui::exit_ready());
}

TEST_F(CardManager, ExportAndImportStartInTheCardsFolder) {
    card_manager_ui::start(&m);
    std::vector<std::string> argv_seen;
    const cardpicker::Dialog dialog = [&](const std::vector<std::string>& argv) {
        argv_seen = argv;
        platform::ProcessResult r;
        r.started = true;
        r.exit_code = 0;
        r.output = "/cards/out.mcs\n";
        return r;
    };
    card_manager_ui::select_save(1, 0);
    card_manager_ui::request_export(1);
    card_manager_ui::serve_pending_pick(dialog);
    // Built from the folder of the card in slot 1 and the selected save's file name, with ".mcs"
    // added.
    EXPECT_NE(std::find(argv_seen.begin(), argv_seen.end(), "--filename=/cards/BASLUS-00001A.mcs"), argv_seen.end());
    EXPECT_EQ(card_manager_ui::notice(), "MCS exported. No card changed and no backup created.");
    EXPECT_EQ(g_service->paths.back(), "/cards/out.mcs");
    card_manager_ui::request_import(1);
    card_manager_ui::serve_pending_pick(dialog);
    // The folder does not exist here, so it is handed over as a path; the service refuses the import.
    EXPECT_NE(std::find(argv_seen.begin(), argv_seen.end(), "--filename=/cards"), argv_seen.end());
    EXPECT_TRUE(card_manager_ui::notice().empty());
}

TEST(CardIcons, FramesAlternate) {
    // The times lie on either side of each switch. Two frames change between 0.31 and 0.33 s and
    // are back at the first by 0.65 s; three change sooner, between 0.21 and 0.23 s. No frames
    // gives index 0, so a caller must still check for an empty list before using it.
    const struct {
        size_t frames;
        double t;
        size_t shown;
    } cases[] = {{2, 0.0, 0},  {2, 0.31, 0}, {2, 0.33, 1}, {2, 0.65, 0}, {3, 0.21, 0},
                 {3, 0.23, 1}, {3, 0.45, 2}, {3, 0.67, 0}, {1, 5.0, 0},  {0, 1.0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(card_manager_ui::icon_frame_at(c.frames, c.t), c.shown) << c.frames << " " << c.t;
}

struct Rect {
    int x = 0, y = 0, w = 0, h = 0, enabled = -1;
};

class CardWindow : public CardManager {
protected:
    std::filesystem::path trace;
    void SetUp() override {
        CardManager::SetUp();
        // Static, so the path left in the environment names an existing folder for the rest of the
        // run.
        static testsupport::TempDir shared;  // removed at exit
        trace = shared.path() / "items.txt";
        ::setenv("LNG_ITEM_TRACE", trace.c_str(), 1);
    }
    // Draws count frames and returns the traced items by name; if a name occurs twice, the later
    // line wins. The check that mcm_window is gone after closing relies on the trace not keeping
    // items from earlier frames.
    std::map<std::string, Rect> frames(int count, const std::function<void(int)>& input = nullptr) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1280, 800);
        io.DeltaTime = 1.f / 60.f;
        for (int i = 0; i < count; ++i) {
            // Input is set before NewFrame, because that is where ImGui takes over the mouse state
            // for the frame.
            if (input) input(i);
            ImGui::NewFrame();
            item_trace_begin_frame();
            card_manager_ui::draw(&m);
            item_trace_end_frame();
            ImGui::Render();
        }
        std::map<std::string, Rect> out;
        std::ifstream in(trace);
        std::string line;
        while (std::getline(in, line)) {
            char n[64] = "";
            Rect r;
            // The width 63 leaves room for the terminator in n. Lines that do not give all six
            // values are skipped.
            if (std::sscanf(line.c_str(), "%63s %d %d %d %d %d", n, &r.x, &r.y, &r.w, &r.h, &r.enabled) == 6)
                out[n] = r;
        }
        return out;
    }
};

TEST_F(CardWindow, BothPanesAndDragASaveAcross) {
    card_manager_ui::start(&m);
    auto items = frames(3);
    // Stops the test here if nothing was drawn, since the at() calls below would throw on a
    // missing name.
    ASSERT_TRUE(items.count("mcm_window"));
    EXPECT_TRUE(items.count("mcm_pane0") && items.count("mcm_pane1"));
    EXPECT_EQ(items.at("mcm_status1").enabled, 1);  // "Valid card | 12 / 15 blocks free"
    EXPECT_TRUE(items.count("mcm_clean1"));
    EXPECT_EQ(items.at("mcm_save_card1").enabled, 0);
    ASSERT_TRUE(items.count("mcm_save0_0"));
    // Copied out because items is replaced by the result of the drag.
    const Rect from = items.at("mcm_save0_0"), to = items.at("mcm_body1");
    ImGuiIO& io = ImGui::GetIO();
    const ImVec2 a(float(from.x + from.w / 2), float(from.y + from.h / 2));
    const ImVec2 b(float(to.x + to.w / 2), float(to.y + to.h / 2));
    items = frames(12, [&](int i) {
        // The pointer rests on the save in frames 0 and 1, so the press lands there. It is halfway
        // at frame 4 (3 / 6 = 0.5) and reaches the other pane at frame 7. The button is held until
        // frame 9 and released in frame 10; frame 11 draws the result.
        const float t = std::min(1.f, std::max(0.f, float(i - 1) / 6.f));
        io.MousePos = ImVec2(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
        io.MouseDown[0] = i < 10;
    });
    EXPECT_EQ(card_manager_ui::notice(), "Save copied to the other card draft. Use Save Card to write it.");
    EXPECT_TRUE(items.count("mcm_dirty1"));  // "Memory Card 2  * Unsaved changes"
    EXPECT_EQ(items.at("mcm_save_card1").enabled, 1);
    EXPECT_EQ(card_manager_ui::card(1).card.saves.size(), 4u);

    // The window's close button with card 2 dirty keeps the manager open behind the prompt.
    card_manager_ui::request_close();
    EXPECT_TRUE(card_manager_ui::is_open());
    EXPECT_EQ(card_manager_ui::guard_slot(), 1);
    frames(2);
    card_manager_ui::guard_discard();
    frames(2);
    EXPECT_FALSE(card_manager_ui::is_open());
    EXPECT_FALSE(frames(2).count("mcm_window"));
}

}  // namespace
