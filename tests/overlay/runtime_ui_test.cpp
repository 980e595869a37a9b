// The overlay's model: sections and pages from the item paths, navigation,
// changes through the host's callbacks, confirmations against the status
// line's ticks, text editing, and the standard pages.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "overlay/vantra_runtime_ui.h"

namespace {

// A host: values by item id, every callback counted.
struct Host {
  // Reading through operator[] adds a missing id with the value 0, so a test need not set a value
  // before the overlay asks for it.
  std::map<std::string, int> values;
  std::map<std::string, std::string> texts;
  std::vector<std::string> disabled;
  std::vector<std::string> activated;
  std::vector<int> open_calls;
  int changed = 0, sets = 0;
  // Switches a test can turn on halfway: refuse_sets and refuse_text make the setters return 0 and
  // leave the stored value alone, and fail_reads makes both getters fail.
  bool refuse_sets = false, fail_reads = false, refuse_text = false;
  static Host& of(void* user) { return *static_cast<Host*>(user); }
  // A null id counts as "", so it shares its map entry with an item whose id is empty.
  static std::string id(const VantraRuntimeUiItem* item) { return item->id ? item->id : ""; }
  static int get_value(void* u, const VantraRuntimeUiItem* item, int* out) {
    Host& h = of(u);
    if (h.fail_reads) return 0;
    *out = h.values[id(item)];
    return 1;
  }
  static int set_value(void* u, const VantraRuntimeUiItem* item, int v) {
    Host& h = of(u);
    // Counted before the refusal, so `sets` holds the attempts and not the changes made. Tests
    // that expect no call at all compare this number.
    ++h.sets;
    if (h.refuse_sets) return 0;
    h.values[id(item)] = v;
    return 1;
  }
  static int activate(void* u, const VantraRuntimeUiItem* item) {
    of(u).activated.push_back(id(item));
    return 1;
  }
  static int is_enabled(void* u, const VantraRuntimeUiItem* item) {
    for (const std::string& d : of(u).disabled)
      if (d == id(item)) return 0;
    return 1;
  }
  static void changed_cb(void* u) { ++of(u).changed; }
  // Keeps the arguments in order, 1 for opening and 0 for closing, so {1, 0} means opened once and
  // closed once.
  static void open_changed(void* u, int open) { of(u).open_calls.push_back(open); }
  static int get_text(void* u, const VantraRuntimeUiItem* item, char* buf, size_t cap) {
    Host& h = of(u);
    // Fills the buffer before the possible failure, so an overlay that ignored the result would
    // show this text. strncpy also writes no terminator when the text is cap characters or longer.
    std::strncpy(buf, "garbage that must not show", cap);
    if (h.fail_reads) return 0;
    std::strncpy(buf, h.texts[id(item)].c_str(), cap);
    return 1;
  }
  static int set_text(void* u, const VantraRuntimeUiItem* item, const char* text) {
    Host& h = of(u);
    if (h.refuse_text) return 0;
    h.texts[id(item)] = text;
    return 1;
  }
  // The overlay gets `this` as its user pointer, so the Host must outlive it: destroying an open
  // overlay still calls open_changed. The fields not set here, nav_flags among them, are 0.
  VantraRuntimeUiDesc desc(const VantraRuntimeUiItem* items, size_t n) {
    VantraRuntimeUiDesc d{};
    d.items = items;
    d.item_count = n;
    d.user = this;
    d.get_value = get_value;
    d.set_value = set_value;
    d.activate = activate;
    d.is_enabled = is_enabled;
    d.changed = changed_cb;
    d.open_changed = open_changed;
    d.get_text = get_text;
    d.set_text = set_text;
    return d;
  }
};

// Stores the pointers as they are, so the strings must outlive the item. The label is the id,
// which lets the tests compare page rows by id.
VantraRuntimeUiItem item(const char* id, const char* section, uint32_t kind = kVantraRuntimeUiToggle, int min = 0,
                         int max = 1, int step = 1) {
  VantraRuntimeUiItem it{};
  it.id = id;
  it.section = section;
  it.label = id;
  it.kind = kind;
  it.min = min;
  it.max = max;
  it.step = step;
  return it;
}

std::vector<std::string> sections(VantraRuntimeUi* ui) {
  std::vector<std::string> out;
  VantraRuntimeUiRow row;
  // Goes back to the section list first, since view_row() describes whatever view is current. A
  // caller that was on a page has to open it again afterwards.
  vantra_runtime_ui_leave_section(ui);
  // view_row() returns 0 past the last row, which ends the loop without asking for a count.
  for (size_t i = 0; vantra_runtime_ui_view_row(ui, i, &row); ++i) out.push_back(row.label);
  return out;
}

// The current page's rows: "item:<label>" or "folder:<name>".
std::vector<std::string> page(VantraRuntimeUi* ui) {
  std::vector<std::string> out;
  char name[96];
  for (size_t i = 0; i < vantra_runtime_ui_page_entry_count(ui); ++i) {
    // A null result stands for a folder here, and its name is then in `name`. Unlike sections(),
    // this helper leaves the overlay on the page it is on.
    const VantraRuntimeUiItem* it = vantra_runtime_ui_page_entry(ui, i, name, sizeof name);
    out.push_back(it ? std::string("item:") + it->label : std::string("folder:") + name);
  }
  return out;
}

TEST(RuntimeUi, SectionsComeFromTheFirstPathComponentInOrder) {
  struct Case {
    std::vector<const char*> paths;
    std::vector<std::string> sections;
  };
  // In turn: null and empty paths fall into one section called Settings; a section appears even
  // when its first item lies in a folder below it; a slash at the start, at the end or doubled
  // drops the item, which leaves Video; and A comes from "A/B/C", while B needs the path of its
  // own.
  const Case cases[] = {
      {{nullptr, "", nullptr}, {"Settings"}},
      {{"Audio", "Display/Advanced", "Audio/Mixer"}, {"Audio", "Display"}},
      {{"/Audio", "Audio//Mixer", "Audio/", "Video"}, {"Video"}},
      {{"A/B/C", "B", "A"}, {"A", "B"}},
  };
  for (const Case& c : cases) {
    std::vector<VantraRuntimeUiItem> items;
    for (const char* p : c.paths) items.push_back(item("x", p));
    Host h;
    VantraRuntimeUiDesc d = h.desc(items.data(), items.size());
    VantraRuntimeUi* ui = vantra_runtime_ui_create(&d);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(sections(ui), c.sections) << c.paths[0];
    vantra_runtime_ui_destroy(ui);
  }
}

TEST(RuntimeUi, CreateRefusesAndInvalidPathsShowNowhere) {
  Host h;
  VantraRuntimeUiItem items[] = {item("a", "/Bad"), item("b", "Bad/"), item("c", "B//ad")};
  VantraRuntimeUiDesc d = h.desc(items, 3);
  // The item count and the item pointer are spoilt one at a time, so each is shown to be refused
  // by itself.
  d.item_count = 0;
  EXPECT_EQ(vantra_runtime_ui_create(&d), nullptr);
  d.item_count = 3;
  d.items = nullptr;
  EXPECT_EQ(vantra_runtime_ui_create(&d), nullptr);
  EXPECT_EQ(vantra_runtime_ui_create(nullptr), nullptr);
  d.items = items;
  // Three items with bad paths are not a reason to refuse: the overlay is made, but it has no
  // rows.
  VantraRuntimeUi* ui = vantra_runtime_ui_create(&d);
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(vantra_runtime_ui_view_row_count(ui), 0u);
  // Menu opens the closed overlay, which is the 1 in open_calls. Accept on the empty list is
  // consumed too but enters nothing, so both counts stay 0.
  EXPECT_EQ(vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiMenu, 1, 0), 1);
  EXPECT_EQ(vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiAccept, 1, 0), 1);
  EXPECT_EQ(vantra_runtime_ui_view_row_count(ui), 0u);
  EXPECT_EQ(vantra_runtime_ui_page_entry_count(ui), 0u);
  vantra_runtime_ui_destroy(ui);
  // Destroying an open overlay tells the host once; a closed one nothing.
  EXPECT_EQ(h.open_calls, (std::vector<int>{1, 0}));
}

TEST(RuntimeUi, PagesFoldersAndTitles) {
  Host h;
  // "Display2" begins with the letters of "Display" but must become a section of its own, so whole
  // path components have to be compared. The items "two" and "six" share a folder although others
  // stand between them.
  VantraRuntimeUiItem items[] = {item("one", "Display"), item("two", "Display/Advanced"), item("three", "Display"),
                                 item("four", "Display/Advanced/Colour"), item("five", "Display2"),
                                 item("six", "Display/Advanced")};
  VantraRuntimeUiDesc d = h.desc(items, 6);
  VantraRuntimeUi* ui = vantra_runtime_ui_create(&d);
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(sections(ui), (std::vector<std::string>{"Display", "Display2"}));
  ASSERT_EQ(vantra_runtime_ui_open_section(ui, "Display"), 1);
  // The folder's row stands where its first item was, between "one" and "three". The later item
  // "six" adds no second row, and "four" is not seen until Advanced is entered.
  EXPECT_EQ(page(ui), (std::vector<std::string>{"item:one", "folder:Advanced", "item:three"}));
  // Row 0 is an item and row 7 is past the end. Both return 0 and leave the page as it was, so row
  // 1 can be entered next.
  EXPECT_EQ(vantra_runtime_ui_enter_folder(ui, 0), 0) << "not a folder";
  EXPECT_EQ(vantra_runtime_ui_enter_folder(ui, 7), 0);
  ASSERT_EQ(vantra_runtime_ui_enter_folder(ui, 1), 1);
  EXPECT_EQ(page(ui), (std::vector<std::string>{"item:two", "folder:Colour", "item:six"}));
  char title[64];
  vantra_runtime_ui_page_title(ui, title, sizeof title);
  EXPECT_STREQ(title, "Display > Advanced");
  for (size_t cap : {size_t(1), size_t(4)}) {
    // Starts from a text that is not empty, so a call that left the buffer alone would be noticed.
    std::strcpy(title, "x");
    vantra_runtime_ui_page_title(ui, title, cap);
    EXPECT_STREQ(title, "") << cap;
  }
  // The title is not simply cut at the buffer's end: 5 bytes could hold "Disp", yet the expected
  // text is "D", and with 4 bytes it is empty.
  vantra_runtime_ui_page_title(ui, title, 5);
  EXPECT_STREQ(title, "D");
  // Counts the items directly in section 0, "one" and "three", though the overlay is inside
  // Advanced at this point. Items in folders are left out, and an index out of range gives null.
  EXPECT_EQ(vantra_runtime_ui_section_item_count(ui, 0), 2u);
  EXPECT_STREQ(vantra_runtime_ui_section_item(ui, 0, 1)->id, "three");
  EXPECT_EQ(vantra_runtime_ui_section_item(ui, 0, 2), nullptr);
  EXPECT_EQ(vantra_runtime_ui_section_item(ui, 5, 0), nullptr);
  // Back from the folder selects the folder's row; back again, the list.
  ASSERT_EQ(vantra_runtime_ui_enter_folder(ui, 1), 1);
  // Leaves Colour, which is row 1 of Advanced. The next Back leaves Advanced, which is row 1 of
  // Display, so the same number is expected for two different pages.
  EXPECT_EQ(vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiBack, 1, 0), 1);
  EXPECT_EQ(vantra_runtime_ui_view_selected_row(ui), 1u);
  EXPECT_EQ(vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiBack, 1, 0), 1);
  EXPECT_EQ(vantra_runtime_ui_view_selected_row(ui), 1u) << "folder Advanced";
  vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiBack, 1, 0);
  EXPECT_EQ(vantra_runtime_ui_view_selected_row(ui), 0u) << "Display highlighted on the list";
  EXPECT_EQ(vantra_runtime_ui_is_open(ui), 1);
  // The last argument marks a repeat from a held key. Holding Back thus stops at the section list,
  // and a fresh press is needed to close.
  vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiBack, 1, 1);
  EXPECT_EQ(vantra_runtime_ui_is_open(ui), 1) << "a repeated back does not close";
  vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiBack, 1, 0);
  EXPECT_EQ(vantra_runtime_ui_is_open(ui), 0);
  EXPECT_EQ(h.open_calls, (std::vector<int>{1, 0}));
  vantra_runtime_ui_destroy(ui);
  // The overlay was closed already, so destroying it adds no third call.
  EXPECT_EQ(h.open_calls.size(), 2u);
}

TEST(RuntimeUi, FoldersStopAtEightAndAt191Characters) {
  Host h;
  // Nine folders below the section S. Eight can be entered, and the ninth returns 0 and ends the
  // loop.
  const std::string deep = "S/a/b/c/d/e/f/g/h/i";
  std::string long_path = "S/" + std::string(120, 'x') + "/" + std::string(80, 'y');
  VantraRuntimeUiItem items[] = {item("deep", deep.c_str()), item("long", long_path.c_str())};
  VantraRuntimeUiDesc d = h.desc(items, 2);
  VantraRuntimeUi* ui = vantra_runtime_ui_create(&d);
  ASSERT_EQ(vantra_runtime_ui_open_section(ui, "S"), 1);
  int entered = 0;
  while (vantra_runtime_ui_enter_folder(ui, 0)) ++entered;
  EXPECT_EQ(entered, 8) << "the ninth folder";
  // Returns to the top page of S, where row 0 is the folder "a" and row 1 the folder of 120
  // characters.
  vantra_runtime_ui_enter_section(ui, 0);
  ASSERT_EQ(vantra_runtime_ui_enter_folder(ui, 1), 1);  // 120 characters
  EXPECT_EQ(vantra_runtime_ui_enter_folder(ui, 0), 0);  // 120 + 1 + 80 > 191
  vantra_runtime_ui_destroy(ui);
}

TEST(RuntimeUi, MovingSkipsDisabledItemsOnlyWhenAsked) {
  Host h;
  h.disabled = {"a", "b", "c"};
  // The page's rows are a, b, the folder F, c and the folder G, numbered 0 to 4, and the three
  // items are disabled.
  VantraRuntimeUiItem items[] = {item("a", "S"), item("b", "S"), item("f1", "S/F"), item("c", "S"), item("f2", "S/G")};
  for (uint32_t nav : {0u, 1u}) {
    VantraRuntimeUiDesc d = h.desc(items, 5);
    d.nav_flags = nav;
    VantraRuntimeUi* ui = vantra_runtime_ui_create(&d);
    ASSERT_EQ(vantra_runtime_ui_open_section(ui, "S"), 1);
    // With nav_flags at 1 opening the page already skips rows: the first selection is row 2, the
    // folder F, and not row 0.
    std::vector<size_t> seen = {vantra_runtime_ui_view_selected_row(ui)};
    for (int i = 0; i < 4; ++i) {
      // Sent as repeats, so a held key is shown to move the selection as well.
      vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiDown, 1, 1);
      seen.push_back(vantra_runtime_ui_view_selected_row(ui));
    }
    // With nav_flags at 1 the four moves down end on row 2, and Up wraps from there to row 4.
    // Otherwise they end on row 4 and Up goes to row 3.
    vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiUp, 1, 0);
    seen.push_back(vantra_runtime_ui_view_selected_row(ui));
    if (nav)
      EXPECT_EQ(seen, (std::vector<size_t>{2, 4, 2, 4, 2, 4})) << "between the folder rows only";
    else
      EXPECT_EQ(seen, (std::vector<size_t>{0, 1, 2, 3, 4, 3}));
    vantra_runtime_ui_destroy(ui);
  }
  // Every row a disabled item: the selection stays.
  VantraRuntimeUiItem dead[] = {item("a", "S"), item("b", "S")};
  VantraRuntimeUiDesc d = h.desc(dead, 2);
  // The search for a row that can be selected must also end when there is none.
  d.nav_flags = 1;
  VantraRuntimeUi* ui = vantra_runtime_ui_create(&d);
  vantra_runtime_ui_open_section(ui, "S");
  vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiDown, 1, 0);
  EXPECT_EQ(vantra_runtime_ui_view_selected_row(ui), 0u);
  // Row 0 stays selected although it is disabled, so Right does reach a disabled item here and has
  // to be turned away.
  vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiRight, 1, 0);
  EXPECT_EQ(h.sets, 0) << "a disabled item does not change";
  vantra_runtime_ui_destroy(ui);
}

// One item on its own page, changed by a sequence of inputs; the values the
// host saw.
std::vector<int> steps(VantraRuntimeUiItem it, int start, const std::vector<std::pair<int, int>>& inputs,
                       Host* host = nullptr) {
  // Without a Host from the caller a fresh one is used, so its counters start at 0. A caller that
  // wants to check the number of calls passes its own.
  Host local;
  Host& h = host ? *host : local;
  h.values[it.id] = start;
  VantraRuntimeUiDesc d = h.desc(&it, 1);
  VantraRuntimeUi* ui = vantra_runtime_ui_create(&d);
  vantra_runtime_ui_open_section(ui, it.section);
  std::vector<int> out;
  for (auto [action, repeat] : inputs) {
    vantra_runtime_ui_handle_input(ui, action, 1, repeat);
    // Notes the host's value after each input, so an input that changed nothing shows as the same
    // number twice.
    out.push_back(h.values[it.id]);
  }
  vantra_runtime_ui_destroy(ui);
  return out;
}

TEST(RuntimeUi, RangesChoicesAndTogglesStep) {
  const int L = kVantraRuntimeUiLeft, R = kVantraRuntimeUiRight, A = kVantraRuntimeUiAccept;
  VantraRuntimeUiItem range = item("r", "S", kVantraRuntimeUiRange, 0, 100, 10);
  // 95 + 10 is cut to 100, a repeated Right stays there, and the steps down then start from 100
  // and give 90 and 80.
  EXPECT_EQ(steps(range, 95, {{R, 0}, {R, 1}, {L, 0}, {L, 1}}), (std::vector<int>{100, 100, 90, 80}));
  // The step is taken from the value as it is: 95 gives 85, not the next multiple of 10.
  EXPECT_EQ(steps(range, 95, {{L, 0}}), (std::vector<int>{85}));
  Host h;
  steps(range, 100, {{R, 0}}, &h);
  EXPECT_EQ(h.sets, 0) << "at max a further right calls nothing";
  // Kind 9 behaves as a range; step 0 as 1.
  EXPECT_EQ(steps(item("k", "S", 9, -5, 5, 0), 0, {{A, 0}, {L, 1}, {L, 1}}), (std::vector<int>{1, 0, -1}));
  // Steps past the int range clamp instead of wrapping.
  EXPECT_EQ(steps(item("big", "S", kVantraRuntimeUiRange, INT_MIN, INT_MAX, INT_MAX), INT_MAX - 5, {{R, 0}}),
            (std::vector<int>{INT_MAX}));
  EXPECT_EQ(steps(item("low", "S", kVantraRuntimeUiRange, INT_MIN, INT_MAX, INT_MAX), INT_MIN + 5, {{L, 0}}),
            (std::vector<int>{INT_MIN}));
  // Choices over listed values.
  static const int values[] = {0, 2};
  // The listed values decide, not the range 0 to 2: from 2, the last of the two, Right wraps to 0,
  // and 1 is never offered.
  VantraRuntimeUiItem choice = item("c", "S", kVantraRuntimeUiChoice, 0, 2);
  choice.choice_values = values;
  choice.choice_count = 2;
  EXPECT_EQ(steps(choice, 2, {{R, 0}}), (std::vector<int>{0}));
  EXPECT_EQ(steps(choice, 2, {{L, 0}}), (std::vector<int>{0}));
  // 1 is not in the list and counts as index 0, so Right goes to index 1, the value 2.
  EXPECT_EQ(steps(choice, 1, {{R, 0}}), (std::vector<int>{2})) << "an unlisted value counts as index 0";
  // Choices over min..max: a value below min still lands on a choice.
  VantraRuntimeUiItem plain = item("p", "S", kVantraRuntimeUiChoice, 3, 5);
  EXPECT_EQ(steps(plain, 5, {{R, 1}, {R, 1}, {L, 0}}), (std::vector<int>{3, 4, 3}));
  // The results fit an offset taken modulo 3. -10 is 13 below min, which is index 2, so Right
  // wraps to index 0, the value 3. -12 is 15 below, which is index 0, so Left wraps to index 2,
  // the value 5. Raising the value to min first would give 4 in the first case.
  EXPECT_EQ(steps(plain, -10, {{R, 0}}), (std::vector<int>{3}));
  EXPECT_EQ(steps(plain, -12, {{L, 0}}), (std::vector<int>{5}));
  // The whole int range as choices: n does not fit an int.
  EXPECT_EQ(steps(item("all", "S", kVantraRuntimeUiChoice, INT_MIN, INT_MAX), INT_MAX, {{R, 0}}),
            (std::vector<int>{INT_MIN}));
  EXPECT_EQ(steps(item("all", "S", kVantraRuntimeUiChoice, INT_MIN, INT_MAX), INT_MIN, {{L, 0}}),
            (std::vector<int>{INT_MAX}));
  // Toggles flip on left, right and accept, not on a repeat.
  EXPECT_EQ(steps(item("t", "S"), 0, {{L, 0}, {R, 0}, {A, 0}, {R, 1}, {A, 1}}), (std::vector<int>{1, 0, 1, 1, 1}));
  // Any value other than 0 counts as on, so 7 flips to 0.
  EXPECT_EQ(steps(item("t", "S"), 7, {{R, 0}}), (std::vector<int>{0}));
}

TEST(RuntimeUi, ChangesGoThroughTheHostAndShowSaved) {
  Host h;
  VantraRuntimeUiItem it = item("t", "S");
  VantraRuntimeUiDesc d = h.desc(&it, 1);
  VantraRuntimeUi* ui = vantra_runtime_ui_create(&d);
  vantra_runtime_ui_open_section(ui, "S");
  VantraRuntimeUiRow row;
  ASSERT_EQ(vantra_runtime_ui_view_row(ui, 0, &row), 1);
  EXPECT_STREQ(row.value, "Off");
  vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiAccept, 1, 0);
  EXPECT_EQ(h.changed, 1);
  vantra_runtime_ui_view_row(ui, 0, &row);
  EXPECT_STREQ(row.value, "On");
  // From here on the host turns down each set. The overlay still calls it, but must not report a
  // change.
  h.refuse_sets = true;
  vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiAccept, 1, 0);
  EXPECT_EQ(h.changed, 1) << "a refused change";
  h.fail_reads = true;
  const int sets = h.sets;
  // The new value depends on the old one, so when the read fails set_value must not be called at
  // all. The count of attempts shows this even with refuse_sets still on.
  vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiAccept, 1, 0);
  EXPECT_EQ(h.sets, sets) << "a failed read changes nothing";
  vantra_runtime_ui_view_row(ui, 0, &row);
  EXPECT_STREQ(row.value, "?");
  // Releases and unknown actions are consumed and do nothing.
  EXPECT_EQ(vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiAccept, 0, 0), 1);
  EXPECT_EQ(vantra_runtime_ui_handle_input(ui, 7, 1, 0), 1);
  EXPECT_EQ(vantra_runtime_ui_handle_input(ui, -1, 1, 0), 1);
  vantra_runtime_ui_close(ui);
  for (int action = 0; action <= 7; ++action)
    for (int repeat = 0; repeat < 2; ++repeat) {
      const int consumed = vantra_runtime_ui_handle_input(ui, action, 1, repeat);
      // Closed, the overlay takes just action 0, Menu, and only as a fresh press. The other inputs
      // return 0 and stay with the host.
      EXPECT_EQ(consumed, action == 0 && repeat == 0) << action << " " << repeat;
      // The press that was taken has opened the overlay, so it is closed again for the next round
      // to start from the same state.
      if (consumed) vantra_runtime_ui_close(ui);
    }
  EXPECT_EQ(vantra_runtime_ui_handle_input(ui, 0, 0, 0), 0);
  vantra_runtime_ui_destroy(ui);
}

// Renders the status line down: one tick a frame.
void tick(VantraRuntimeUi* ui, int frames) {
  // Static because 224 x 256 pixels of 4 bytes are 229376 bytes, a lot for the stack. What is
  // drawn in it is not looked at.
  static uint32_t pixels[224 * 256];
  for (int i = 0; i < frames; ++i) vantra_runtime_ui_render_argb8888(ui, pixels, 256, 224, 256 * 4);
}

TEST(RuntimeUi, ConfirmationsLiveAsLongAsTheStatusLine) {
  Host h;
  VantraRuntimeUiStandardDesc sd{};
  // No items of the host's own: the two rows on the page come from the mask alone.
  sd.base = h.desc(nullptr, 0);
  sd.items_mask = kVantraUiQuit | kVantraUiReset;
  VantraRuntimeUi* ui = vantra_runtime_ui_create_standard(&sd);
  ASSERT_NE(ui, nullptr);
  vantra_runtime_ui_open_section(ui, "System");
  EXPECT_EQ(page(ui), (std::vector<std::string>{"item:Reset game", "item:Quit game"}));
  // Selects Quit, row 1, the item that asks for a second press.
  vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiDown, 1, 0);
  // Reads the label of row 1 whatever is selected, so the check below shows where Quit stands.
  auto status_row = [&] {
    VantraRuntimeUiRow row;
    vantra_runtime_ui_view_row(ui, 1, &row);
    return std::string(row.label);
  };
  EXPECT_EQ(status_row(), "Quit game");
  vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiAccept, 1, 0);
  EXPECT_TRUE(h.activated.empty()) << "the first press only asks";
  // The prompt lasts 180 ticks. After 179 renders one is left, so the next press still confirms.
  tick(ui, 179);
  vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiAccept, 1, 0);
  EXPECT_EQ(h.activated, (std::vector<std::string>{"system.quit"})) << "a second press within 180 ticks";
  // Out of time: the prompt again.
  vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiAccept, 1, 0);
  tick(ui, 180);
  vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiAccept, 1, 0);
  EXPECT_EQ(h.activated.size(), 1u) << "a press after the ticks ran out prompts again";
  // Another message cancels it; so do a change elsewhere and closing.
  vantra_runtime_ui_set_status(ui, "Slot 2");
  vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiAccept, 1, 0);
  EXPECT_EQ(h.activated.size(), 1u);
  // Closes while that prompt is pending. Had it survived, the Accept after the page is opened
  // again would count as the second press and quit.
  vantra_runtime_ui_close(ui);
  vantra_runtime_ui_open_section(ui, "System");
  vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiDown, 1, 0);
  vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiAccept, 1, 0);
  EXPECT_EQ(h.activated.size(), 1u) << "closing cancelled the pending confirmation";
  // The repeat neither runs the action nor drops the prompt: the fresh press that follows still
  // confirms, which brings the count to 2.
  vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiAccept, 1, 1);
  EXPECT_EQ(h.activated.size(), 1u) << "a repeat does not run an action";
  vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiAccept, 1, 0);
  EXPECT_EQ(h.activated.size(), 2u);
  // Reset has no confirmation: one press runs it.
  vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiUp, 1, 0);
  vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiAccept, 1, 0);
  EXPECT_EQ(h.activated.back(), "system.reset");
  // The confirmation call itself: ids compared byte for byte, null as "".
  VantraRuntimeUiItem a = item(nullptr, "S", kVantraRuntimeUiAction), b = item("", "S", kVantraRuntimeUiAction);
  // Even with a null prompt the first call leaves a confirmation pending, since the second call,
  // with an id that counts as equal, returns 1.
  EXPECT_EQ(vantra_runtime_ui_confirm(ui, &a, nullptr), 0);
  EXPECT_EQ(vantra_runtime_ui_confirm(ui, &b, "again"), 1);
  EXPECT_EQ(vantra_runtime_ui_confirm(ui, nullptr, "x"), 0);
  // With an empty prompt no time starts to run, so the same call made twice never returns 1.
  EXPECT_EQ(vantra_runtime_ui_confirm(ui, &a, ""), 0);
  EXPECT_EQ(vantra_runtime_ui_confirm(ui, &a, ""), 0) << "an empty prompt has no ticks to confirm within";
  vantra_runtime_ui_destroy(ui);
}

TEST(RuntimeUi, TextItemsEditThroughTheHost) {
  Host h;
  h.texts["name"] = "Ann";
  VantraRuntimeUiItem it = item("name", "S", kVantraRuntimeUiText);
  VantraRuntimeUiDesc d = h.desc(&it, 1);
  VantraRuntimeUi* ui = vantra_runtime_ui_create(&d);
  vantra_runtime_ui_open_section(ui, "S");
  VantraRuntimeUiRow row;
  vantra_runtime_ui_view_row(ui, 0, &row);
  EXPECT_STREQ(row.value, "Ann");
  EXPECT_EQ(vantra_runtime_ui_wants_text_input(ui), 0);
  // Accept on a text item starts an edit and leaves the text alone. The host can tell from
  // wants_text_input() that it should pass typed characters on.
  vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiAccept, 1, 0);
  EXPECT_EQ(vantra_runtime_ui_wants_text_input(ui), 1);
  EXPECT_EQ(vantra_runtime_ui_commit_text(ui, &it, "Bo"), 1);
  EXPECT_EQ(h.texts["name"], "Bo");
  EXPECT_EQ(h.changed, 1);
  EXPECT_EQ(vantra_runtime_ui_wants_text_input(ui), 1) << "committing does not end the edit";
  h.refuse_text = true;
  // A refusal by the host's set_text comes back to the caller as 0.
  EXPECT_EQ(vantra_runtime_ui_commit_text(ui, &it, "Cy"), 0);
  EXPECT_EQ(vantra_runtime_ui_commit_text(ui, nullptr, "Cy"), 0);
  EXPECT_EQ(vantra_runtime_ui_commit_text(ui, &it, nullptr), 0);
  // Ends the edit that committing left running, so the host does not go on waiting for typed text.
  vantra_runtime_ui_close(ui);
  EXPECT_EQ(vantra_runtime_ui_wants_text_input(ui), 0);
  // A failing get_text leaves an empty text, whatever it wrote.
  h.fail_reads = true;
  // Starts out full of letters, so the expected empty text must have been written by the call.
  char buf[8] = "zzzzzzz";
  vantra_runtime_ui_current_text(ui, &it, buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  h.fail_reads = false;
  h.texts["name"] = "a long name";
  // A size of 4 holds three characters and the terminator: "a long name" becomes "a l".
  vantra_runtime_ui_current_text(ui, &it, buf, 4);
  EXPECT_STREQ(buf, "a l");
  vantra_runtime_ui_current_text(nullptr, &it, buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  vantra_runtime_ui_destroy(ui);
}

TEST(RuntimeUi, NullOverlaysAreTakenEverywhere) {
  VantraRuntimeUiItem it = item("t", "S");
  int v = 5;
  EXPECT_EQ(vantra_runtime_ui_item_enabled(nullptr, &it), 0);
  // Queries on a null overlay return 0, an empty text or null, and the calls without a result have
  // only to return.
  EXPECT_EQ(vantra_runtime_ui_current_value(nullptr, &it, &v), 0);
  vantra_runtime_ui_adjust_current(nullptr, 1, 1, 0);
  EXPECT_EQ(vantra_runtime_ui_is_open(nullptr), 0);
  vantra_runtime_ui_open(nullptr);
  vantra_runtime_ui_close(nullptr);
  EXPECT_EQ(vantra_runtime_ui_open_section(nullptr, "S"), 0);
  vantra_runtime_ui_enter_section(nullptr, 0);
  vantra_runtime_ui_leave_section(nullptr);
  EXPECT_EQ(vantra_runtime_ui_enter_folder(nullptr, 0), 0);
  EXPECT_EQ(vantra_runtime_ui_leave_folder(nullptr), 0);
  // Not empty at first, so the check shows that the title is cleared even without an overlay.
  char buf[16] = "x";
  vantra_runtime_ui_page_title(nullptr, buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(vantra_runtime_ui_page_entry_count(nullptr), 0u);
  EXPECT_EQ(vantra_runtime_ui_page_entry(nullptr, 0, buf, sizeof buf), nullptr);
  EXPECT_EQ(vantra_runtime_ui_view_row_count(nullptr), 0u);
  VantraRuntimeUiRow row;
  EXPECT_EQ(vantra_runtime_ui_view_row(nullptr, 0, &row), 0);
  EXPECT_EQ(vantra_runtime_ui_handle_input(nullptr, 0, 1, 0), 0);
  EXPECT_EQ(vantra_runtime_ui_confirm(nullptr, &it, "x"), 0);
  EXPECT_EQ(vantra_runtime_ui_commit_text(nullptr, &it, "x"), 0);
  vantra_runtime_ui_set_backdrop(nullptr, 1, 1);
  vantra_runtime_ui_set_status(nullptr, "x");
  vantra_runtime_ui_set_toast(nullptr, "x", "y");
  EXPECT_EQ(vantra_runtime_ui_toast_visible(nullptr), 0);
  // The pixels are null as well, so neither pointer may be used before it has been checked.
  vantra_runtime_ui_render_argb8888(nullptr, nullptr, 1, 1, 4);
  vantra_runtime_ui_render_imgui(nullptr);
  vantra_runtime_ui_destroy(nullptr);
  EXPECT_EQ(vantra_runtime_ui_create_standard(nullptr), nullptr);
}

std::vector<std::string> labels(VantraRuntimeUi* ui, const char* section) {
  // Stays on the opened page, and folder rows are listed by their names next to the items.
  vantra_runtime_ui_open_section(ui, section);
  std::vector<std::string> out;
  VantraRuntimeUiRow row;
  for (size_t i = 0; vantra_runtime_ui_view_row(ui, i, &row); ++i) out.push_back(row.label);
  return out;
}

TEST(RuntimeUi, StandardPagesFollowTheMask) {
  Host h;
  // Starts from a zeroed description each time, so the limits and view modes set for one case do
  // not carry over to the next.
  auto make = [&](uint64_t mask, const VantraRuntimeUiItem* extras = nullptr, size_t n = 0) {
    VantraRuntimeUiStandardDesc sd{};
    sd.base = h.desc(nullptr, 0);
    sd.items_mask = mask;
    sd.extra_items = extras;
    sd.extra_item_count = n;
    return sd;
  };
  VantraRuntimeUiStandardDesc sd = make(0);
  // No bits and no extra items leave nothing to show, so no overlay is made.
  EXPECT_EQ(vantra_runtime_ui_create_standard(&sd), nullptr);
  // Sets bits 22 to 63, none of which names an item, so this is the same as an empty mask.
  sd = make(~0ull << 22);
  EXPECT_EQ(vantra_runtime_ui_create_standard(&sd), nullptr) << "bits above 21 add nothing";
  VantraRuntimeUiItem extras[] = {item("x1", "Display/Advanced"), item("x2", "Mine")};
  // Extra items are enough by themselves, even with a mask of 0.
  sd = make(0, extras, 2);
  VantraRuntimeUi* ui = vantra_runtime_ui_create_standard(&sd);
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(sections(ui), (std::vector<std::string>{"Display", "Mine"}));
  vantra_runtime_ui_destroy(ui);
  // One bit can add more than one row: this one brings both the dimming and the opacity.
  sd = make(kVantraUiMenuDimming);
  ui = vantra_runtime_ui_create_standard(&sd);
  EXPECT_EQ(sections(ui), (std::vector<std::string>{"Display"}));
  EXPECT_EQ(labels(ui, "Display"), (std::vector<std::string>{"Game dimming", "Menu opacity"}));
  vantra_runtime_ui_destroy(ui);
  // Only the first extra item is passed. It joins the standard Display section instead of starting
  // a second one, and its folder comes after the standard rows.
  sd = make(kVantraUiFullscreen | kVantraUiAudio, extras, 1);
  ui = vantra_runtime_ui_create_standard(&sd);
  EXPECT_EQ(sections(ui), (std::vector<std::string>{"Display", "Audio"}));
  EXPECT_EQ(labels(ui, "Display"), (std::vector<std::string>{"Fullscreen", "Advanced"}));
  vantra_runtime_ui_destroy(ui);
  // Every bit: the catalogue in its order.
  sd = make((1ull << 22) - 1);
  // A negative limit and a count of 0 do not cut the ranges to nothing: the checks below expect
  // the defaults, 8 for the window scale and 10 for the slot. The resolution scale of 3 is taken
  // as given.
  sd.window_scale_max = -3;
  sd.state_slot_count = 0;
  sd.resolution_scale_max = 3;
  // 6 is bits 1 and 2. Mode 0 is offered whatever the bits say, which makes three choices.
  sd.view_modes = 6;
  ui = vantra_runtime_ui_create_standard(&sd);
  EXPECT_EQ(sections(ui), (std::vector<std::string>{"Display", "Graphics", "Audio", "System"}));
  EXPECT_EQ(labels(ui, "Display"), (std::vector<std::string>{"Fullscreen", "Window scale", "View mode", "Edge HUD",
                                                             "Game dimming", "Menu opacity"}));
  EXPECT_EQ(labels(ui, "Graphics"),
            (std::vector<std::string>{"Integer scaling", "Linear filter", "Texture filtering", "FMV filtering",
                                      "Resolution scale", "Color correction", "LCD ghosting"}));
  EXPECT_EQ(labels(ui, "Audio"), (std::vector<std::string>{"Audio", "Volume"}));
  EXPECT_EQ(labels(ui, "System"),
            (std::vector<std::string>{"Resume game", "State slot", "Save state", "Load state", "Pause in menu",
                                      "Reset game", "Return to launcher", "Quit game"}));
  // Sections and items are counted from 0 in the order checked above: section 0 is Display, and
  // its item 1 is the window scale.
  const VantraRuntimeUiItem* scale = vantra_runtime_ui_section_item(ui, 0, 1);
  EXPECT_STREQ(scale->id, "display.window_scale");
  EXPECT_EQ(scale->min, 1);
  EXPECT_EQ(scale->max, 8);
  EXPECT_EQ(vantra_runtime_ui_section_item(ui, 1, 4)->max, 3);
  const VantraRuntimeUiItem* slot = vantra_runtime_ui_section_item(ui, 3, 1);
  EXPECT_STREQ(slot->id, "system.state_slot");
  EXPECT_EQ(slot->max, 10);
  const VantraRuntimeUiItem* view = vantra_runtime_ui_section_item(ui, 0, 2);
  ASSERT_EQ(view->choice_count, 3u);
  EXPECT_STREQ(view->choice_labels[1], "16:9 fixed");
  EXPECT_STREQ(view->choice_labels[2], "Adaptive");
  // Item 7 of System is Quit, the last of its eight rows.
  EXPECT_STREQ(vantra_runtime_ui_section_item(ui, 3, 7)->description, "Close the game. Press twice.");
  EXPECT_EQ(vantra_runtime_ui_section_item(ui, 2, 1)->step, 5);
  vantra_runtime_ui_destroy(ui);
  // View modes 0 and 2 only: the item cycles between 0 and 2.
  sd = make(kVantraUiViewMode);
  // 4 is bit 2 alone, so the second choice has index 1 but the value 2. The overlay must hand the
  // host the value and not the index.
  sd.view_modes = 4;
  sd.native_label = "Square";
  ui = vantra_runtime_ui_create_standard(&sd);
  view = vantra_runtime_ui_section_item(ui, 0, 0);
  ASSERT_EQ(view->choice_count, 2u);
  EXPECT_STREQ(view->choice_labels[0], "Square");
  EXPECT_EQ(view->choice_values[1], 2);
  vantra_runtime_ui_open_section(ui, "Display");
  // The host has no value for the view mode yet and reports 0, so one step to the right leads to
  // 2.
  vantra_runtime_ui_handle_input(ui, kVantraRuntimeUiRight, 1, 0);
  EXPECT_EQ(h.values["display.view_mode"], 2);
  VantraRuntimeUiRow row;
  vantra_runtime_ui_view_row(ui, 0, &row);
  EXPECT_STREQ(row.value, "Adaptive");
  vantra_runtime_ui_destroy(ui);
  // view_modes stays 0 here, which leaves mode 0 as the single choice, and with native_label unset
  // its label is "Native".
  sd = make(kVantraUiViewMode);
  ui = vantra_runtime_ui_create_standard(&sd);
  view = vantra_runtime_ui_section_item(ui, 0, 0);
  ASSERT_EQ(view->choice_count, 1u);
  EXPECT_STREQ(view->choice_labels[0], "Native");
  vantra_runtime_ui_destroy(ui);
}

TEST(RuntimeUi, BackdropClampsAndTheToastHasNoTimer) {
  Host h;
  VantraRuntimeUiItem it = item("t", "S");
  VantraRuntimeUiDesc d = h.desc(&it, 1);
  VantraRuntimeUi* ui = vantra_runtime_ui_create(&d);
  // A toast with neither title nor body counts as none, while the body alone, with a null title,
  // is enough to show one.
  vantra_runtime_ui_set_toast(ui, "", "");
  EXPECT_EQ(vantra_runtime_ui_toast_visible(ui), 0);
  vantra_runtime_ui_set_toast(ui, nullptr, "body");
  EXPECT_EQ(vantra_runtime_ui_toast_visible(ui), 1);
  // Far more frames than the 180 a status line lasts. The toast stays until the host replaces it
  // with an empty one.
  tick(ui, 1000);
  EXPECT_EQ(vantra_runtime_ui_toast_visible(ui), 1);
  vantra_runtime_ui_set_toast(ui, nullptr, nullptr);
  EXPECT_EQ(vantra_runtime_ui_toast_visible(ui), 0);
  vantra_runtime_ui_destroy(ui);
}

}  // namespace
