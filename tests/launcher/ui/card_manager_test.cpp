// The Memory Card Manager over a recording card service of ours: the fields
// of every request it sends, the texts of stale and refused requests, the
// drag payload, the guard's questions, the report it copies (held to what a
// card can hold), the picks this platform cannot serve, and which actions a
// read-only or damaged card leaves enabled, drawn headless.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui_cards.h"
#include "tests/launcher/ui/headless_imgui.h"

using testing::HasSubstr;
namespace cm = card_manager_ui;

namespace {

// A copy of one VantraCardRequest, taken while the service is being called. The path is an owned
// string, so a logged request stays readable after the caller's pointer has gone. Tests fill it by
// position: {VantraCardOp_Copy, 0, 1, 0, 2, 10, ""} is a copy from slot 0 to slot 1, unconfirmed,
// of save index 2 at revision 10 with an empty path.
struct Req {
  int op, slot, target;
  uint32_t confirmed;
  uint64_t index, revision;
  std::string path;
  // Compares all seven fields, so an expected request also pins the ones its operation leaves at
  // zero.
  bool operator==(const Req& o) const {
    return op == o.op && slot == o.slot && target == o.target && confirmed == o.confirmed && index == o.index &&
           revision == o.revision && path == o.path;
  }
};
// googletest finds this through the argument's namespace and prints requests with it when a
// comparison fails.
std::ostream& operator<<(std::ostream& os, const Req& r) {
  return os << "{op " << r.op << " slot " << r.slot << " target " << r.target << " confirmed " << r.confirmed
            << " index " << r.index << " revision " << r.revision << " path \"" << r.path << "\"}";
}

// A service whose panes the test sets; it records every request and answers
// with `refuse` when that is set.
struct Fake {
  // Requests are appended before the refusal check, so refused ones appear here too.
  std::vector<Req> log;
  // The views hold raw pointers into `saves` and `names`; changing either of those means pointing
  // the view at them again.
  VantraCardView views[2] = {};
  std::vector<VantraCardSaveInfo> saves[2];
  std::vector<std::string> names[2];
  std::string refuse;
  int refuse_slot = -1;  // -1: every slot
  bool no_create = false;
  int destroyed = 0;
  // Runs only for accepted requests, before success is returned, so a test can change the views as
  // the request's effect.
  std::function<void(const Req&)> on_command;

  // Gives a slot a sound, writable card with `count` saves of one block each. With count 3 the
  // names run from BASLUS-00000SAVE to BASLUS-00002SAVE and 12 of 15 blocks are free. The whole
  // view is replaced, so flags such as `unsaved` or `error` must be set after this call.
  void card(int slot, int count, uint64_t revision, const char* path) {
    names[slot].clear();
    saves[slot].assign(size_t(count), VantraCardSaveInfo{});
    // All names are pushed before any c_str() is taken: a push_back that grows the vector moves
    // the strings, and pointers into short ones would dangle.
    for (int i = 0; i < count; ++i) names[slot].push_back("BASLUS-0000" + std::to_string(i) + "SAVE");
    for (int i = 0; i < count; ++i) {
      VantraCardSaveInfo& s = saves[slot][size_t(i)];
      s.file_name = s.title = s.region = s.game_id = s.raw_title = names[slot][size_t(i)].c_str();
      s.block_count = 1;
      s.size_bytes = 8192;
      s.frame_count = 1;
    }
    VantraCardView& v = views[slot];
    v = VantraCardView{};
    v.path = path;
    v.status = "";
    v.loaded = v.valid = v.structure_ok = v.writable = 1;
    v.free_blocks = 15 - count;
    v.revision = revision;
    v.save_count = uint64_t(count);
    // An empty card reports a null list together with a count of zero.
    v.saves = count ? saves[slot].data() : nullptr;
  }
};
// The table's callbacks are lambdas without captures, as plain function pointers require, so they
// reach the current test's fake through this pointer.
Fake* g_fake = nullptr;

// Entries are positional. Creating hands out the fake itself as the service handle, or null when
// `no_create` is set; destroying only counts, because the fixture owns the fake.
const VantraLauncherCCardService kTable = {
    1,
    []() -> void* { return g_fake->no_create ? nullptr : g_fake; },
    [](void*) { ++g_fake->destroyed; },
    [](void*, int32_t slot) -> const VantraCardView* { return &g_fake->views[slot]; },
    [](void*, const VantraCardRequest* r, char* error, int32_t size) -> int32_t {
      // A null path is logged as "(null)", so an expected "" shows that the manager passed an
      // empty string rather than no pointer.
      Req q{r->op, r->slot, r->target, r->confirmed, r->index, r->revision, r->path ? r->path : "(null)"};
      g_fake->log.push_back(q);
      // A refusal returns before `on_command`, so a refused request never changes the views.
      if (!g_fake->refuse.empty() && (g_fake->refuse_slot < 0 || g_fake->refuse_slot == r->slot)) {
        // Fills the whole buffer, as a careless service might, without a NUL.
        std::memset(error, 0, size_t(size));
        // A text shorter than the buffer is ended by the zeros set above; one of 2000 characters
        // is cut at `size` and leaves no room for them.
        std::memcpy(error, g_fake->refuse.data(), std::min(g_fake->refuse.size(), size_t(size)));
        return 0;
      }
      if (g_fake->on_command) g_fake->on_command(q);
      return 1;
    },
    [](void*, int32_t index) -> const char* { return index == 0 ? "/backups/one" : nullptr; },
};

// Each test starts with three saves at revision 10 in slot 0 and one save at revision 20 in slot
// 1. The manager's state lives outside the fixture, behind cm::state(), so it has to be shut down
// between tests.
class CardManager : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = &fake_;
    model_ = std::make_unique<LauncherModel>();
    model_->memcard_api = &kTable;
    std::snprintf(model_->settings.MemcardPath[0], 512, "%s", "/cards/one.mcd");
    std::snprintf(model_->settings.MemcardPath[1], 512, "%s", "/cards/two.mcd");
    fake_.card(0, 3, 10, "/cards/one.mcd");
    fake_.card(1, 1, 20, "/cards/two.mcd");
    headless_imgui_create(1280, 800);
  }
  // The order matters: shutting down calls the service's destroy callback, which dereferences
  // g_fake, so the pointer is cleared last.
  void TearDown() override {
    cm::shutdown();
    ImGui::DestroyContext();
    g_fake = nullptr;
  }
  // Opening sends requests of its own; they are dropped here so that the log holds only what the
  // test does next.
  void open() {
    cm::open_manager(model_.get());
    ASSERT_TRUE(cm::state().open);
    fake_.log.clear();
  }
  // Draws n frames without a window and returns their text for substring checks.
  std::string frames(int n = 3) {
    return headless_frames(1280, n, [&] { cm::draw(nullptr); });
  }
  cm::State& st() { return cm::state(); }
  Fake fake_;
  std::unique_ptr<LauncherModel> model_;
};

TEST_F(CardManager, OpeningAsksForBothSlotsCards) {
  cm::open_manager(model_.get());
  ASSERT_TRUE(st().open);
  // The first request carries revision 0 because no pane has been loaded yet. Accepting it reloads
  // both panes, which is why the second already carries card 2's revision 20.
  const std::vector<Req> want = {{VantraCardOp_Open, 0, 0, 0, 0, 0, "/cards/one.mcd"},
                                 {VantraCardOp_Open, 1, 0, 0, 0, 20, "/cards/two.mcd"}};  // refreshed by the first
  EXPECT_EQ(fake_.log, want);
  EXPECT_EQ(st().cards[0].card.saves.size(), 3u);
  EXPECT_EQ(st().cards[1].revision, 20u);
  // -1 means that no save is selected.
  EXPECT_EQ(st().cards[0].selected, -1);
  // Opening again while open does nothing; a game running keeps it closed.
  cm::open_manager(model_.get());
  EXPECT_EQ(fake_.log.size(), 2u);
  cm::shutdown();
  // The second opening created no further service, and shutting down released the one there was.
  EXPECT_EQ(fake_.destroyed, 1);
  model_->in_game = true;
  cm::open_manager(model_.get());
  EXPECT_FALSE(st().open);
}

TEST_F(CardManager, FailedOpeningsSayWhy) {
  fake_.no_create = true;
  cm::open_manager(model_.get());
  EXPECT_FALSE(st().open);
  EXPECT_EQ(st().notice, "Cannot create card service");
  fake_.no_create = false;
  // The service refuses an empty slot path: the pane shows why.
  model_->settings.MemcardPath[1][0] = 0;
  // A blank view and a refusal for slot 1 alone leave card 1 to open normally, so the manager
  // still opens with one pane unavailable.
  fake_.views[1] = VantraCardView{};
  fake_.refuse = "No card file is chosen for this slot.";
  fake_.refuse_slot = 1;
  cm::open_manager(model_.get());
  ASSERT_TRUE(st().open);
  EXPECT_EQ(fake_.log.back(), (Req{VantraCardOp_Open, 1, 0, 0, 0, 0, ""}));
  EXPECT_EQ(st().cards[1].status, "No card file is chosen for this slot.");
  EXPECT_EQ(st().notice, "No card file is chosen for this slot.");
  EXPECT_THAT(frames(), HasSubstr("Unavailable: No card file is chosen for this slot."));
}

// Each flow and the one request it sends.
TEST_F(CardManager, RequestFieldsOfEachFlow) {
  // The actions have no captures and reach the manager only through cm::state(); each runs just
  // after open() has cleared the log.
  struct Case {
    const char* name;
    std::function<void()> act;
    Req want;
    const char* notice;
  };
  // Only delete, save and save as carry confirmed = 1, after their confirm step. Calling
  // picker.done() plays the part of a finished file choice. Slots count from 0 here while the
  // notices count from 1, so slot 1 reads as "Memory Card 2".
  const Case cases[] = {
      {"copy to card 2", [] { cm::state().cards[0].selected = 2; cm::copy_selected(nullptr, 0); },
       {VantraCardOp_Copy, 0, 1, 0, 2, 10, ""}, "Save copied to the other card draft. Use Save Card to write it."},
      {"copy to card 1", [] { cm::state().cards[1].selected = 0; cm::copy_selected(nullptr, 1); },
       {VantraCardOp_Copy, 1, 0, 0, 0, 20, ""}, "Save copied to the other card draft. Use Save Card to write it."},
      {"drop", [] {
         // The payload is slot 0, save 1, revision 7. The pane is at revision 10, so the 7 in the
         // expected request proves that a drop sends the revision the drag began with.
         const cardview::Drag d{0, 1, 7};
         EXPECT_TRUE(cm::drop(&d, sizeof d, 1));
       },
       {VantraCardOp_Copy, 0, 1, 0, 1, 7, ""}, "Save copied to the other card draft. Use Save Card to write it."},
      {"delete", [] { cm::state().cards[0].selected = 1; cm::ask_delete(0); cm::confirm_delete(); },
       {VantraCardOp_Delete, 0, 0, 1, 1, 10, ""}, "Save removed from the draft. Use Save Card to write changes."},
      {"save", [] { cm::request_save(1, false); cm::confirm_save(); },
       {VantraCardOp_Save, 1, 0, 1, 0, 20, ""}, "Memory Card 2 saved. Backups verified."},
      {"save as", [] { cm::request_save(0, true); cm::state().picker.done("/new/card.mcd"); cm::confirm_save(); },
       {VantraCardOp_SaveAs, 0, 0, 1, 0, 10, "/new/card.mcd"}, "Memory Card 1 saved. Backups verified."},
      {"import", [] { cm::request_import(1); cm::state().picker.done("/x/in.mcs"); },
       {VantraCardOp_Import, 1, 0, 0, 0, 20, "/x/in.mcs"}, "Save imported into the draft. Use Save Card to write changes."},
      {"refresh", [] { cm::refresh(0); }, {VantraCardOp_Open, 0, 0, 0, 0, 10, "/cards/one.mcd"}, ""},
      {"open card", [] { cm::request_open(1, {}); cm::state().picker.done("/cards/three.mcd"); },
       {VantraCardOp_Open, 1, 0, 0, 0, 20, "/cards/three.mcd"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open();
    c.act();
    // Exactly one request: this rules out extra traffic and makes the index below valid.
    ASSERT_EQ(fake_.log.size(), 1u);
    EXPECT_EQ(fake_.log[0], c.want);
    EXPECT_EQ(st().notice, c.notice);
    // Closing after each case keeps its selection, prompt and notice out of the next one.
    cm::shutdown();
  }
}

// Export carries the revision seen when it was pressed and proposes the
// card's folder and the save's PS1 name, made safe as a file name.
TEST_F(CardManager, ExportKeepsTheRevisionItWasAskedAgainst) {
  fake_.names[0][1] = "BA/../../etc\x01";
  // Assigning the longer name may have moved the string's storage, so the save is pointed at it
  // again.
  fake_.saves[0][1].file_name = fake_.names[0][1].c_str();
  open();
  st().cards[0].selected = 1;
  cm::request_export(0);
  ASSERT_TRUE(st().picker.pending);
  EXPECT_EQ(st().picker.kind, cardpicker::ExportSave);
  // The folder comes from /cards/one.mcd. In the name each slash and the control byte 1 become an
  // underscore while the dots stay, so BA/../../etc plus that byte gives BA_.._.._etc_ and cannot
  // lead out of the folder.
  EXPECT_EQ(st().picker.start, "/cards/BA_.._.._etc_.mcs");
  st().cards[0].revision = 11;  // the draft moved on meanwhile
  st().picker.done("/out/a.mcs");
  // Index 1 and revision 10 were fixed when the export was requested; the pane's later 11 does not
  // reach the request.
  EXPECT_EQ(fake_.log.at(0), (Req{VantraCardOp_Export, 0, 0, 0, 1, 10, "/out/a.mcs"}));
  EXPECT_EQ(st().notice, "MCS exported. No card changed and no backup created.");
}

// Both prompts remember the revision they were opened against. If the pane has another one at
// confirmation, the prompt closes with a notice and the service is not called.
TEST_F(CardManager, StaleDeletionsAndSavesAreNotSent) {
  open();
  st().cards[0].selected = 0;
  cm::ask_delete(0);
  EXPECT_TRUE(st().delete_prompt.requested);
  // The prompt was opened at revision 10, so 99 makes it stale.
  st().cards[0].revision = 99;
  cm::confirm_delete();
  EXPECT_EQ(st().notice, "Save selection changed; select it again");
  EXPECT_FALSE(st().delete_prompt.requested);
  cm::request_save(1, false);
  st().cards[1].revision = 98;
  cm::confirm_save();
  EXPECT_EQ(st().notice, "Draft changed after confirmation was opened; review and save again.");
  EXPECT_FALSE(st().save_prompt.requested);
  // Checked once at the end, this covers the deletion and the save together.
  EXPECT_TRUE(fake_.log.empty());
}

// A refusal shows the service's words and changes no pane; a report is
// taken only within what a card can hold.
TEST_F(CardManager, RefusalsAndReportsAreHeldToTheirBounds) {
  open();
  st().cards[0].selected = 2;
  const std::string long_text(2000, 'x');
  fake_.refuse = long_text;
  fake_.card(1, 0, 21, "/cards/two.mcd");  // what a refresh would report
  cm::copy_selected(nullptr, 0);
  // The fake fills the error buffer without a terminator, so the manager has to end the text
  // itself; 1023 of the 2000 characters remain.
  EXPECT_EQ(st().notice, std::string(1023, 'x'));
  // The service now reports an empty card 2, but the pane still lists its one save, because only
  // an accepted request reloads the panes.
  EXPECT_EQ(st().cards[1].card.saves.size(), 1u) << "a refused request refreshed the panes";
  EXPECT_EQ(st().cards[0].selected, 2);
  fake_.refuse.clear();

  fake_.card(0, 2, 12, nullptr);
  // The view points at these same entries, so edits made after card() reach the manager. Each
  // value is beyond what a card can hold: 9 icon frames come back as 3, 99 blocks as 15, and 40
  // free blocks as 15.
  fake_.saves[0][0].frame_count = 9;
  fake_.saves[0][0].block_count = 99;
  fake_.saves[0][1].title = nullptr;
  fake_.saves[0][1].file_name = nullptr;
  fake_.views[0].free_blocks = 40;
  fake_.views[0].status = nullptr;
  fake_.views[0].error = nullptr;
  // A null list that claims three saves must be read as empty instead of being followed.
  fake_.views[1].saves = nullptr;
  fake_.views[1].save_count = 3;
  // Refreshing slot 0 reloads both panes, so card 2's bad list is taken in by the same call.
  cm::refresh(0);
  const cardview::View& v = st().cards[0];
  EXPECT_TRUE(v.file.empty());
  EXPECT_EQ(v.card.free_blocks, 15);
  ASSERT_EQ(v.card.saves.size(), 2u);
  EXPECT_EQ(v.card.saves[0].icon_frames.size(), 3u);
  EXPECT_EQ(v.card.saves[0].blocks.size(), 15u);
  EXPECT_EQ(v.card.saves[1].title, "");
  EXPECT_EQ(v.card.saves[1].file_name, "");
  EXPECT_TRUE(v.card.errors.empty());
  EXPECT_TRUE(st().cards[1].card.saves.empty());
}

// After a reload the selected index is kept if a save still exists there and dropped otherwise.
TEST_F(CardManager, SelectionFollowsTheRefresh) {
  open();
  st().cards[0].selected = 2;
  // The accepted deletion leaves two saves, indices 0 and 1, so the selected index 2 no longer
  // exists.
  fake_.on_command = [&](const Req&) { fake_.card(0, 2, 13, "/cards/one.mcd"); };
  st().cards[0].selected = 2;
  cm::ask_delete(0);
  cm::confirm_delete();
  EXPECT_EQ(st().cards[0].selected, -1) << "the last save was deleted";
  st().cards[0].selected = 0;
  fake_.on_command = [&](const Req&) { fake_.card(0, 1, 14, "/cards/one.mcd"); };
  cm::ask_delete(0);
  cm::confirm_delete();
  // One save remains, so index 0 is still valid and stays selected.
  EXPECT_EQ(st().cards[0].selected, 0);
}

TEST_F(CardManager, DropsOfAnotherSizeOrOnADamagedCardAreIgnored) {
  open();
  const cardview::Drag d{0, 0, 10};
  // A valid payload plus one spare byte: only its length can be the reason for ignoring it.
  char bigger[sizeof d + 1] = {};
  std::memcpy(bigger, &d, sizeof d);
  EXPECT_FALSE(cm::drop(bigger, int(sizeof bigger), 1));
  EXPECT_FALSE(cm::drop(&d, int(sizeof d) - 1, 1));
  // The payload is now well formed and of the right size, so the damaged target alone decides.
  st().cards[1].card.structure_ok = false;
  EXPECT_FALSE(cm::drop(&d, int(sizeof d), 1));
  EXPECT_TRUE(fake_.log.empty());
}

// "Copy to Card 2" with nothing open on the right first asks for a card,
// and copies only once it opened.
TEST_F(CardManager, CopyIntoAnEmptyPaneOpensACardFirst) {
  // Blanked before opening, so pane 2 starts without a card.
  fake_.views[1] = VantraCardView{};
  open();
  st().cards[0].selected = 1;
  cm::copy_selected(nullptr, 0);
  ASSERT_TRUE(st().picker.pending);
  EXPECT_EQ(st().picker.kind, cardpicker::OpenCard);
  EXPECT_TRUE(fake_.log.empty());
  // Only Open loads the new card; the copy that follows must not replace the view again.
  fake_.on_command = [&](const Req& r) {
    if (r.op == VantraCardOp_Open) fake_.card(1, 0, 30, "/cards/new.mcd");
  };
  // Finishing the pick sends both requests in order: the open for slot 1 at revision 0, then the
  // copy of save 1 from slot 0 at its unchanged revision 10.
  st().picker.done("/cards/new.mcd");
  ASSERT_EQ(fake_.log.size(), 2u);
  EXPECT_EQ(fake_.log[0], (Req{VantraCardOp_Open, 1, 0, 0, 0, 0, "/cards/new.mcd"}));
  EXPECT_EQ(fake_.log[1], (Req{VantraCardOp_Copy, 0, 1, 0, 1, 10, ""}));
}

// This platform has no card file chooser: a pick ends with the notice and
// its completion never runs; a second pick meanwhile is refused.
TEST_F(CardManager, PicksEndWithoutAChooser) {
  open();
  cm::request_import(0);
  ASSERT_TRUE(st().picker.pending);
  // Save As needs a file choice as well, and only one may be pending.
  EXPECT_THROW(cm::request_save(0, true), std::runtime_error);
  EXPECT_THROW(cm::pick(cardpicker::OpenCard, "/x", [](const cardview::Path&) { FAIL(); }), std::runtime_error);
  // Ends the pending pick without calling its completion, so no import is sent.
  cm::serve_pick();
  EXPECT_FALSE(st().picker.pending);
  EXPECT_EQ(st().notice, "No writable card service is available on this platform.");
  EXPECT_TRUE(fake_.log.empty());
  // The window's Open Card press while one is pending.
  cm::request_import(0);
  // Drawing a frame does not end the pick; request_open below still finds it pending.
  headless_frames(1280, 1, [&] { cm::draw(nullptr); });
  // Caught by hand because the message is checked too, not just the type.
  try {
    cm::request_open(0, {});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "A file selection is already pending");
  }
}

// In a guard, kind 3 closes the manager, kind 4 leaves the launcher and kind 0 means nothing is
// being asked. The slot names the card the current question is about.
TEST_F(CardManager, ClosingWithUnsavedCardsAsksAboutEachInTurn) {
  fake_.views[0].unsaved = fake_.views[1].unsaved = 1;
  open();
  fake_.on_command = [&](const Req& r) {
    // Clearing the flag is what lets the guard move on: after the discard the panes are reloaded,
    // and a card still marked unsaved would be asked about again.
    if (r.op == VantraCardOp_Discard) fake_.views[r.slot].unsaved = 0;
  };
  // The window's close box: Memory Card 1 first.
  st().guard = cm::Guard{3, 0, {}, {}, false};
  // Stops at the first unsaved card, so the question is about slot 0 although both cards have
  // changes.
  cm::continue_guard();
  EXPECT_EQ(st().guard.kind, 3);
  EXPECT_EQ(st().guard.slot, 0);
  EXPECT_THAT(frames(), HasSubstr("Memory Card 1 has unsaved changes."));
  // Drops the guard without sending a discard; both cards stay unsaved, so the next attempt starts
  // again at card 1.
  cm::keep_editing();
  EXPECT_TRUE(st().open);
  EXPECT_EQ(st().guard.kind, 0);
  // Again, discarding card 1 leads to card 2, then the manager closes.
  st().guard = cm::Guard{3, 0, {}, {}, false};
  cm::continue_guard();
  cm::discard_and_continue();
  EXPECT_EQ(fake_.log.back(), (Req{VantraCardOp_Discard, 0, 0, 1, 0, 10, ""}));
  EXPECT_EQ(st().guard.slot, 1);
  EXPECT_THAT(frames(), HasSubstr("Memory Card 2 has unsaved changes."));
  cm::discard_and_continue();
  // No unsaved card is left after the second discard, so the pending close goes through.
  // exit_ready stays false because only the manager was closing.
  EXPECT_FALSE(st().open);
  EXPECT_FALSE(st().exit_ready);
  // Leaving the launcher: the same questions, then the way out.
  cm::shutdown();
  // The discards above cleared both flags, so they are set again before reopening.
  fake_.views[0].unsaved = fake_.views[1].unsaved = 1;
  open();
  // A hidden manager can still hold unsaved drafts; guard_leave has to show it again to ask about
  // them.
  st().open = false;
  ASSERT_TRUE(cm::any_unsaved());
  cm::guard_leave();
  EXPECT_TRUE(st().open);
  EXPECT_EQ(st().guard.kind, 4);
  fake_.on_command = [&](const Req& r) {
    if (r.op == VantraCardOp_Discard) fake_.views[r.slot].unsaved = 0;
  };
  cm::discard_and_continue();
  EXPECT_FALSE(st().exit_ready);
  cm::discard_and_continue();
  // Set only after the last unsaved card is settled; after the first discard it was still false.
  EXPECT_TRUE(st().exit_ready);
  EXPECT_FALSE(st().open);
}

TEST_F(CardManager, ClosingWithNothingUnsavedClosesAtOnce) {
  open();
  st().guard = cm::Guard{3, 0, {}, {}, false};
  cm::continue_guard();
  EXPECT_FALSE(st().open);
  EXPECT_FALSE(st().exit_ready);
}

// Which actions each kind of card leaves enabled, as drawn.
TEST_F(CardManager, ReadOnlyAndDamagedCardsDisableTheirEdits) {
  // `set` alters a sound view, `want` maps button labels to their enabled state, and `line` is the
  // status text the pane must show.
  struct Case {
    const char* name;
    std::function<void(VantraCardView&)> set;
    std::map<std::string, bool> want;  // pane 1's actions
    const char* line;
  };
  // Read-only turns off just Save Card, since a draft can still be edited and written elsewhere. A
  // broken structure turns off everything that edits, copies or writes saves and leaves Open Card,
  // Refresh and Details.
  const Case cases[] = {
      {"sound",
       [](VantraCardView& v) { v.unsaved = 1; },
       {{"Open Card", true}, {"Refresh", true}, {"Save Card", true}, {"Save Card As", true}, {"Export", true},
        {"Import", true}, {"Copy to Card 2", true}, {"Delete", true}, {"Details", true}},
       "Valid card"},
      {"read-only",
       [](VantraCardView& v) {
         v.unsaved = 1;
         v.writable = 0;
       },
       {{"Open Card", true}, {"Refresh", true}, {"Save Card", false}, {"Save Card As", true}, {"Export", true},
        {"Import", true}, {"Copy to Card 2", true}, {"Delete", true}, {"Details", true}},
       "Disk file is read-only: use Save Card As."},
      {"bad chain",
       [](VantraCardView& v) {
         v.unsaved = 1;
         v.structure_ok = 0;
         v.error = "The block chain of BASLUS-00000SAVE is broken or loops.";
       },
       {{"Open Card", true}, {"Refresh", true}, {"Save Card", false}, {"Save Card As", false}, {"Export", false},
        {"Import", false}, {"Copy to Card 2", false}, {"Delete", false}, {"Details", true}},
       "The block chain of BASLUS-00000SAVE is broken or loops."},
      {"bad header",
       [](VantraCardView& v) {
         // No error text is set here, so the pane falls back to its general "Damaged card" line.
         v.valid = 0;
         v.structure_ok = 0;
       },
       {{"Open Card", true}, {"Refresh", true}, {"Save Card", false}, {"Save Card As", false}, {"Export", false},
        {"Import", false}, {"Copy to Card 2", false}, {"Delete", false}, {"Details", true}},
       "Damaged card"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilds the view, which clears the flags the previous case set.
    fake_.card(0, 3, 10, "/cards/one.mcd");
    c.set(fake_.views[0]);
    open();
    st().cards[0].selected = 0;
    const std::string text = frames();
    // at() throws for a label that was not drawn, so a missing button cannot pass as a disabled
    // one.
    for (const auto& [label, on] : c.want) EXPECT_EQ(cm::actions_drawn().at("1/" + label), on) << label;
    EXPECT_THAT(text, HasSubstr(c.line));
    EXPECT_THAT(text, HasSubstr("12 / 15 blocks free"));
    if (std::string(c.name) == "read-only") {
      st().guard = cm::Guard{3, 0, {}, {}, false};
      cm::continue_guard();
      // The guard's buttons are recorded only when drawn, so frames are needed before looking one
      // up.
      frames();
      EXPECT_FALSE(cm::actions_drawn().at("guard/Save and Continue"));
    }
    cm::shutdown();
  }
}

TEST_F(CardManager, FitCutsWholeCharacters) {
  // Measuring text needs a current ImGui font, so the checks run inside a frame.
  headless_frames(1280, 1, [] {
    EXPECT_EQ(cm::fit("Memory", 1000), "Memory");
    EXPECT_EQ(cm::fit("Memory Card Manager", 1), "...");
    // Six katakana of three UTF-8 bytes each, 18 bytes in all.
    const std::string jp = "\xE3\x82\xA2\xE3\x83\xBC\xE3\x83\x87\xE3\x83\xB3\xE3\x83\x95\xE3\x82\xA9";
    const float full = ImGui::CalcTextSize(jp.c_str()).x;
    // One pixel less than the full width forces at least one character out.
    const std::string cut = cm::fit(jp, full - 1);
    // Guards the subtraction below, which would wrap around on a shorter string.
    ASSERT_GE(cut.size(), 3u);
    const std::string kept = cut.substr(0, cut.size() - 3);
    EXPECT_EQ(cut.substr(cut.size() - 3), "...");
    EXPECT_EQ(kept.size() % 3, 0u) << "a character was split";
    EXPECT_EQ(jp.compare(0, kept.size(), kept), 0);
  });
}

}  // namespace
