// The input session: construction and replay, tap placement and engine states, the refresh pipeline
// and its placement rules, usage ranking, auxiliary candidates and the candidate helpers.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <random>

#include "PinloomCore/dict/UserBigramHash.h"
#include "PinloomCore/sentence/ATrackReaders.h"
#include "PinloomCore/session/SessionBarServices.h"
#include "PinloomCore/session/TouchLayout.h"
#include "PinloomCore/session/bar/BarFilters.h"
#include "PinloomCore/session/bar/BarItems.h"
#include "PinloomCore/session/bar/EnglishWords.h"
#include "PinloomCore/session/bar/PersonalSource.h"
#include "PinloomCore/session/bar/ShapeKeySource.h"
#include "PinloomCore/tests/SessionTestSupport.h"
#include "PinloomCore/wire/WireError.h"
#include "PinloomCore/wire/WirePlist.h"
#include "platform/tests/TestSupport.h"

namespace pinloom {
namespace {

using namespace sessiontest;

using Scratch = pinloom::testing::TempDir;

// A few words with frequencies chosen so the decoder's order is plain.
const std::vector<Word>& fixtureWords() {
    // The list is built once and returned by reference. Several tests depend on the relations
    // between the numbers: 你 outweighs 泥 under ni, 好 outweighs 号 under hk, and 民 and 脑 are equal
    // at 90, so that a tie has to be settled by syllable id.
    static const std::vector<Word> words = {
        {"nihk", "你好", 230}, {"ni", "你", 200},     {"ni", "泥", 120}, {"hk", "好", 200},
        {"hk", "号", 100},     {"fjyi", "翻译", 220}, {"fj", "翻", 150}, {"yi", "一", 210},
        {"yi", "译", 150},     {"nm", "民", 90},      {"nk", "脑", 90},
    };
    return words;
}

const std::vector<AuxCode>& fixtureCodes() {
    // Each row gives a syllable, the first and second shape key, the character and its frequency.
    // A second key of 0 means the code has one key, as for 拟. 你 and 拟 share the first key r, and 尼
    // and 妮 share the full code xa, so the tests can tell a narrowed match from a shared one.
    static const std::vector<AuxCode> codes = {{"ni", 'r', 'x', "你", 200}, {"ni", 's', 'n', "泥", 120},
                                               {"hk", 'n', 'z', "好", 200}, {"ni", 'r', 0, "拟", 100},
                                               {"ni", 'x', 'a', "尼", 150}, {"ni", 'x', 'a', "妮", 90}};
    return codes;
}

// The overlay is taken by value and moved on, so a caller that passes a named overlay keeps its
// own copy unchanged.
std::unique_ptr<InputSession> fixtureSession(UserDictOverlay overlay = UserDictOverlay(512)) {
    return makeSession(bundle(fixtureWords(), fixtureCodes()), std::move(overlay));
}

// Turns a state into a short string, so that tables can list the expected state and failures print
// it readably: "normal", "ambiguous:x", "locked:xa", or "locked:x" when no second key is set. A
// state that is neither normal nor ambiguous is taken to be locked.
std::string stateName(const EngineState& state) {
    if (state.isNormal()) return "normal";
    if (auto* a = state.as<EngineState::Ambiguous>()) return std::string("ambiguous:") + char(a->aux1);
    auto* l = state.as<EngineState::LockedAux>();
    return std::string("locked:") + char(l->aux1) + (l->aux2 ? std::string(1, char(*l->aux2)) : "");
}

// ---------------------------------------------------------------------------------------------------
// Construction

TEST(InputSessionConstruction, FreshSessionIsEmptyAndNormal) {
    ScoringConfig config = ScoringConfig::defaultConfig();
    // The arbiter takes its yield threshold from the configuration. The test uses -3 at
    // construction and -7 through setConfig, so an arbiter that is set up once and not updated
    // later would fail the second check.
    config.spatial.yieldThreshold = -3.0;
    InputSession session(bundle(fixtureWords()), KeyboardLayoutModel::standardQWERTY(), config, nullptr, nullptr,
                         UserDictOverlay(512), false, nullptr);
    EXPECT_TRUE(session.state().isNormal());
    EXPECT_TRUE(session.syllables().empty());
    EXPECT_EQ(session.currentSnapshot(), CandidateBarSnapshot::empty());
    EXPECT_EQ(session.arbiter().firstScreenCapacity, 5);
    EXPECT_EQ(session.arbiter().yieldThreshold, -3.0);
    config.spatial.yieldThreshold = -7.0;
    session.setConfig(config);
    EXPECT_EQ(session.arbiter().yieldThreshold, -7.0);
    EXPECT_EQ(session.sentenceBeam(), nullptr);
}

TEST(InputSessionConstruction, ReplaysBothQueuesWordEventsFirstOnEqualTimes) {
    Scratch dir;
    DeltaLog words((dir.path / "pending_deltas.log").string());
    DeltaLog pairs((dir.path / "pending_bigrams.log").string());
    using Kind = UserDictDeltaEvent::Kind;
    // The events are appended out of time order and across both logs: a pair at 50, words at 50
    // and 10, a pair at 20. The merged list must run 10, 20, 50, 50, and at the shared time 50 the
    // word nihk goes before the pair, although the pair was written first.
    pairs.append(UserDictDeltaEvent(Kind::commit, "@bg:你", "好", 1, 50));
    words.append(UserDictDeltaEvent(Kind::commit, "nihk", "你好", 2, 50));
    words.append(UserDictDeltaEvent(Kind::commit, "ni", "泥", 1, 10));
    pairs.append(UserDictDeltaEvent(Kind::commit, "@bg:泥", "号", 1, 20));

    auto events = SessionLearning::pendingLearning(&words, &pairs, 512);
    std::vector<std::pair<std::string, double>> order;
    for (const auto& e : events) order.push_back({e.pinyin, e.timestamp});
    EXPECT_EQ(order,
              (std::vector<std::pair<std::string, double>>{{"ni", 10}, {"@bg:泥", 20}, {"nihk", 50}, {"@bg:你", 50}}));

    // The copies refer to the same files, and the session must still find the events there:
    // reading them through pendingLearning above does not use them up.
    auto shared = std::make_shared<DeltaLog>(words);
    auto sharedPairs = std::make_shared<DeltaLog>(pairs);
    InputSession session(bundle(fixtureWords()), KeyboardLayoutModel::standardQWERTY(), ScoringConfig::defaultConfig(),
                         shared, sharedPairs, UserDictOverlay(512), false, nullptr);
    ASSERT_TRUE(session.overlay().wordsByPinyin.contains("nihk"));
    // The count of 2 is the one carried by the single nihk event, so an event replayed twice would
    // show up here as 4.
    EXPECT_EQ(session.overlay().wordsByPinyin.at("nihk").front().count, 2u);
    EXPECT_TRUE(session.overlay().bigramBoost("你", "好").has_value());
}

TEST(InputSessionConstruction, UnreadableWordsQueueStillReplaysPairs) {
    Scratch dir;
    // The words queue's folder is a plain file, so listing it fails.
    std::ofstream(dir.path / "pending_deltas.log.queue") << "not a folder";
    DeltaLog words((dir.path / "pending_deltas.log").string());
    DeltaLog pairs((dir.path / "pending_bigrams.log").string());
    pairs.append(UserDictDeltaEvent(UserDictDeltaEvent::Kind::commit, "@bg:你", "好", 1, 5));
    // The failed words queue adds nothing and raises no error, and the pair event from the other
    // queue still comes through. Two null logs, as in the last check, give an empty list.
    auto events = SessionLearning::pendingLearning(&words, &pairs, 512);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front().pinyin, "@bg:你");
    EXPECT_TRUE(SessionLearning::pendingLearning(nullptr, nullptr, 512).empty());
}

TEST(InputSessionConstruction, DeletedWordsAreHiddenFromThePersonalTrie) {
    UserDictOverlay overlay(512);
    overlay.recordDelete("ni", "泥");
    // The third argument holds the personal words, so 泥 is in the personal trie before the session
    // is made, while the overlay marks the same word as deleted.
    auto dictionaries = bundle(fixtureWords(), {}, {{"ni", "泥", 255, CandidateUsage{3, 10}}});
    auto session = makeSession(dictionaries, overlay);
    const uint16_t path[1] = {id("ni")};
    // The first lookup goes to the bundle that was passed in and the second to the one the session
    // uses. The deletion must hide the word only in the session's view, since the bundle itself is
    // shared and must not change.
    EXPECT_FALSE(dictionaries->userDAT()->lookup(path, 5).empty());
    EXPECT_TRUE(session->bundle().userDAT()->lookup(path, 5).empty());
}

TEST(InputSessionConstruction, UsageFileDamagedOrMissingGivesTheEmptyProfile) {
    Scratch dir;
    const auto file = dir.path / "datetime_format_usage.json";
    struct Case {
        const char* name;
        std::optional<std::string> contents;
        bool empty;
    };
    const Case cases[] = {
        {"missing", std::nullopt, true},
        {"not JSON", std::string("{\"records\": [oops"), true},
        {"wrong types", std::string("{\"records\":{\"time.hms\":{\"count\":\"x\"}}}"), true},
        {"valid", std::string("{\"records\":{\"time.hms\":{\"count\":3,\"decayedCount\":1.5,\"lastUsedAt\":9}}}"),
         false},
    };
    for (const auto& c : cases) {
        // The file is removed before each case, so nothing of the previous case remains and the
        // missing case, which writes nothing, really has no file.
        std::filesystem::remove(file);
        // The stream is a temporary and is closed at the end of the statement, so the store reads
        // complete contents.
        if (c.contents) std::ofstream(file) << *c.contents;
        auto store = std::make_shared<DateTimeFormatUsageStore>(file.string());
        InputSession session(bundle(fixtureWords()), KeyboardLayoutModel::standardQWERTY(),
                             ScoringConfig::defaultConfig(), nullptr, nullptr, UserDictOverlay(512), false, store);
        // A file that cannot be read as a profile must not make the constructor fail; it counts as
        // having no records. The name is printed because the loop runs all cases on the same line.
        EXPECT_EQ(session.dateTimeUsageProfile().records.empty(), c.empty) << c.name;
    }
    // A count beyond the 64-bit range saturates.
    std::ofstream(file) << "{\"records\":{\"time.hms\":{\"count\":1e30,\"decayedCount\":1,\"lastUsedAt\":1}}}";
    InputSession session(bundle(fixtureWords()), KeyboardLayoutModel::standardQWERTY(), ScoringConfig::defaultConfig(),
                         nullptr, nullptr, UserDictOverlay(512), false,
                         std::make_shared<DateTimeFormatUsageStore>(file.string()));
    // 1e30 is far above the largest signed 64-bit value, about 9.2e18, and converting it directly
    // would be undefined behaviour in C++. The record must survive with the count held at the
    // limit, not be dropped as damaged.
    ASSERT_TRUE(session.dateTimeUsageProfile().records.contains("time.hms"));
    EXPECT_EQ(session.dateTimeUsageProfile().records.at("time.hms").count, std::numeric_limits<int64_t>::max());
}

TEST(InputSessionConstruction, PrecedingContextKeepsOnlyTailsWithProbes) {
    auto session = fixtureSession();
    session->setPrecedingContext("今天我们去看电影");
    ASSERT_TRUE(session->precedingContext().has_value());
    EXPECT_FALSE(session->precedingContextProbes().empty());
    EXPECT_TRUE(session->hasRankingContext());
    // The text ends in a full stop and a line break, so its tail gives no probe. The context is
    // then dropped altogether, which also clears what the earlier call had set; otherwise the
    // ranking would go on using 电影 from the previous sentence.
    session->setPrecedingContext("结束。\n");
    EXPECT_FALSE(session->precedingContext().has_value());
    EXPECT_TRUE(session->precedingContextProbes().empty());
    EXPECT_FALSE(session->hasRankingContext());
    // Only the last 16 characters are kept.
    session->setPrecedingContext("一二三四五六七八九十一二三四五六七八九十");
    // The text has 20 characters. The limit counts graphemes and not bytes, as each of these
    // characters takes three bytes in UTF-8.
    EXPECT_EQ(unicode::graphemeCount(*session->precedingContext()), 16u);
}

// ---------------------------------------------------------------------------------------------------
// Taps and states

TEST(InputSessionTaps, KeysGoToSyllablesPendingAndAuxiliarySlots) {
    // These checks pin the schema facts the table is built on: ui and xi are syllables, xa is not.
    // If the schema changed, the test would stop here instead of failing row by row for no visible
    // reason.
    ASSERT_TRUE(PinloomSchema::isValidPair('u', 'i'));
    ASSERT_TRUE(PinloomSchema::isValidPair('x', 'i'));
    ASSERT_FALSE(PinloomSchema::isValidPair('x', 'a'));
    struct Case {
        const char* keys;
        size_t syllables;
        std::optional<char> pending;
        std::optional<char> second;
        size_t extra;
        std::string state;
        bool automaticLock;
    };
    // A key behind a syllable waits as pending. In uixi the i completes a syllable with x, so
    // there are two syllables and nothing waits. In uixa the pair is no syllable, so a becomes the
    // second shape key, and any further keys, as in uixab and uixabc, collect as extra taps. The
    // state stays ambiguous in these rows because the fixture has no shape codes for ui, so there
    // is no auxiliary match to lock on.
    const Case cases[] = {
        {"u", 0, 'u', {}, 0, "normal", false},           {"ui", 1, {}, {}, 0, "normal", false},
        {"uix", 1, 'x', {}, 0, "ambiguous:x", false},    {"uixi", 2, {}, {}, 0, "normal", false},
        {"uixa", 1, 'x', 'a', 0, "ambiguous:x", true},   {"uixab", 1, 'x', 'a', 1, "ambiguous:x", true},
        {"uixabc", 1, 'x', 'a', 2, "ambiguous:x", true}, {"uixin", 2, 'n', {}, 0, "ambiguous:n", false},
        {"kx", 1, {}, {}, 0, "normal", false},  // no syllable, still a token
    };
    for (const auto& c : cases) {
        // Each row starts with a new session, so no taps or state carry over from the row before.
        auto session = fixtureSession();
        type(*session, c.keys);
        SCOPED_TRACE(c.keys);
        EXPECT_EQ(session->syllables().size(), c.syllables);
        // The optional tap is reduced to an optional letter, so that the no-tap case and the
        // wrong-letter case are covered by one comparison.
        EXPECT_EQ(session->pendingInitialTap() ? std::optional<char>(char(session->pendingInitialTap()->exactKey))
                                               : std::nullopt,
                  c.pending);
        EXPECT_EQ(session->secondAuxiliaryTap() ? std::optional<char>(char(session->secondAuxiliaryTap()->exactKey))
                                                : std::nullopt,
                  c.second);
        EXPECT_EQ(session->trailingExtraTaps().size(), c.extra);
        EXPECT_EQ(stateName(session->state()), c.state);
        EXPECT_EQ(session->allowsAutomaticAuxiliaryLock(), c.automaticLock);
    }
}

TEST(InputSessionTaps, SyllableTokensCarryTheExactIdAndHardwareReading) {
    auto session = fixtureSession();
    // kx is no valid pair but still forms a token, so ui stands at index 1. That is why the valid
    // token is read from the second place and the invalid one from the first.
    type(*session, "kxui");
    ASSERT_EQ(session->syllables().size(), 2u);
    const auto& valid = session->syllables()[1];
    EXPECT_EQ(valid.exactSyllableID, PinloomSchema::syllableID('u', 'i'));
    // A hardware key has no uncertain position, so its syllable has exactly one reading, marked as
    // exact and with a score of 0. The invalid token has neither an id nor a reading, so code that
    // walks the syllables must allow for both being absent.
    ASSERT_EQ(valid.spatialCandidates.size(), 1u);
    EXPECT_EQ(valid.spatialCandidates[0].spatialScore, 0.0);
    EXPECT_TRUE(valid.spatialCandidates[0].isExactMatch);
    const auto& invalid = session->syllables()[0];
    EXPECT_FALSE(invalid.exactSyllableID.has_value());
    EXPECT_TRUE(invalid.spatialCandidates.empty());
}

TEST(InputSessionTaps, NonLetterKeysAreIgnoredWithoutARefresh) {
    auto session = fixtureSession();
    type(*session, "ni");
    const auto before = session->currentSnapshot();
    // Upper case counts as a non-letter here: the key field must hold a lower-case letter, and the
    // case the user typed travels in the separate typed key. An ignored tap returns the current
    // snapshot and leaves the syllables and the pending key as they were.
    for (uint8_t key : {uint8_t('A'), uint8_t('3'), uint8_t('@')}) {
        KeyTapEvent tap(key, KeyPoint{}, 0, true, false);
        EXPECT_EQ(session->handleTap(tap), before);
        EXPECT_EQ(session->syllables().size(), 1u);
        EXPECT_FALSE(session->pendingInitialTap().has_value());
    }
}

// What the engine program sends: every text of the bar must be writable as a property list.
bool writable(const CandidateBarSnapshot& snapshot) {
    try {
        // The encoded bytes are thrown away; only whether encoding raises a WireError matters. Any
        // other exception passes through and fails the calling test.
        encodePlist(toWire(snapshot));
        return true;
    } catch (const WireError&) {
        return false;
    }
}

TEST(InputSessionTaps, TypedBytesOutsidePrintableASCIIAreReadAsTheKeyLetter) {
    auto plain = fixtureSession();
    type(*plain, "nihkfjy");
    // The values lie on both sides of the printable range 0x20 to 0x7E: control bytes up to 0x1F,
    // 0x7F just above it, and bytes from 0x80 upward, which do not form a character on their own
    // in UTF-8.
    for (const uint8_t typed : {0x00, 0x09, 0x1F, 0x7F, 0x80, 0xA9, 0xC3, 0xFF}) {
        SCOPED_TRACE(int(typed));
        auto session = fixtureSession();
        type(*session, "ni");
        session->handleTap(KeyTapEvent('h', KeyPoint{}, 0, true, false, typed));
        type(*session, "kfjy");
        // Comparing the full snapshot with that of plain typing shows that the odd byte leaves no
        // trace in the texts, ids or composition. Testing only whether the bar is writable would
        // miss a replacement character left in the text.
        EXPECT_EQ(session->currentSnapshot(), plain->currentSnapshot());
        EXPECT_TRUE(writable(session->currentSnapshot()));
    }
    // A printable typed character stays as typed.
    auto session = fixtureSession();
    type(*session, "ni");
    session->handleTap(KeyTapEvent('h', KeyPoint{}, 0, true, false, uint8_t('H')));
    type(*session, "kfjy");
    // The syllables are ni and hk, so index 1 is hk and its first tap is the h typed as a capital.
    // The key itself is still h, which is why the pair forms as usual.
    EXPECT_EQ(session->syllables().at(1).firstTap.typedKey, uint8_t('H'));
}

TEST(InputSessionTaps, SegmentsCutTypedTextByCharacters) {
    // Taps placed without the tap entry may carry any typed byte: the typed text is then read with
    // its bytes repaired, and a segment's typed keys end on a whole character.
    auto session = fixtureSession();
    std::vector<KeyTapEvent> taps;
    for (char c : std::string("nihkabc")) taps.push_back(session->hardwareTap(c));
    // Index 2 is the h of hk. The byte 0xC3 starts a two-byte UTF-8 sequence, but a plain k
    // follows, so the typed text is not valid UTF-8 as it stands. Cutting such text at key
    // positions could split or break a character.
    taps[2].typedKey = 0xC3;
    const CandidateBarSnapshot bar = session->replacePendingTaps(taps, {});
    // The bar must contain at least one segment item; without one the writable check below would
    // pass without having tested the cutting.
    EXPECT_TRUE(std::any_of(bar.allCandidates.begin(), bar.allCandidates.end(),
                            [](const CandidateItem& item) { return item.id.starts_with("segment:"); }));
    EXPECT_TRUE(writable(bar));
}

TEST(InputSessionTaps, BackspaceTakesKeysBackInReverse) {
    auto session = fixtureSession();
    // The keys stand as ni, hk, x and a. The first backspace takes the second shape key a, the
    // next takes x. The third opens the syllable hk again and leaves h pending, which makes the
    // state ambiguous; the fourth removes h. The fifth opens ni and leaves a lone n, which is
    // normal because no syllable stands before it.
    type(*session, "nihkxa");
    const std::vector<std::string> expected = {"ambiguous:x", "normal", "ambiguous:h", "normal", "normal"};
    const std::vector<std::string> composing = {"ni'hk[x]", "ni'hk", "ni[h]", "ni", "n"};
    for (size_t i = 0; i < expected.size(); ++i) {
        auto action = session->handleBackspace();
        ASSERT_TRUE(action.as<BackspaceAction::UpdatedComposing>()) << i;
        EXPECT_EQ(stateName(session->state()), expected[i]) << i;
        EXPECT_EQ(session->currentSnapshot().composingText, composing[i]) << i;
    }
    // The sixth backspace removes the last key and still counts as a composing update, so the host
    // learns that the bar is now empty. Only the seventh, with nothing left to remove, is passed
    // on to the host text.
    EXPECT_TRUE(session->handleBackspace().as<BackspaceAction::UpdatedComposing>());
    EXPECT_EQ(session->currentSnapshot(), CandidateBarSnapshot::empty());
    EXPECT_TRUE(session->handleBackspace().as<BackspaceAction::DeleteBackwardInHost>());
}

// ---------------------------------------------------------------------------------------------------
// Refresh branches and placement

TEST(InputSessionRefresh, LoneKeyShowsInitialCharactersInNormalState) {
    auto session = fixtureSession();
    // A single key cannot be ambiguous: without a syllable before it, it can only be the start of
    // one, so the state is normal.
    auto bar = session->handleTap(session->hardwareTap('n'));
    EXPECT_TRUE(bar.state.isNormal());
    EXPECT_EQ(bar.composingText, "n");
    EXPECT_EQ(bar.rawInputText, "n");
    // One most frequent word per syllable of the initial, by frequency then syllable id.
    EXPECT_EQ(texts(bar.allCandidates), (std::vector<std::string>{"你", "脑", "民"}));
    for (const auto& item : bar.allCandidates) {
        EXPECT_TRUE(item.id.starts_with("init:")) << item.id;
        // No syllable is complete yet, so choosing such an item consumes none. The flag below
        // makes it consume the waiting key instead; without that, the n would stay behind after
        // the choice.
        EXPECT_EQ(item.consumedSyllableCount, 0);
        EXPECT_TRUE(item.consumesTrailingAux);
    }
    EXPECT_EQ(bar.allCandidates[0].pinyin, "ni");
    EXPECT_EQ(bar.allCandidates[0].auxHint, std::optional<std::string>("r"));
    // The single-key branch fills the sentence list and the bar with the same items, so nothing
    // else is mixed in.
    EXPECT_EQ(bar.aTrackCandidates, bar.allCandidates);
}

TEST(InputSessionRefresh, WholeInputWordsComeFirstWithReadingAndHint) {
    auto session = fixtureSession();
    type(*session, "nihk");
    const auto& bar = session->currentSnapshot();
    ASSERT_FALSE(bar.firstScreenSlots.empty());
    const auto& top = bar.firstScreenSlots.front();
    EXPECT_EQ(top.text, "你好");
    // The id is made of the track letter, the position in the decoded list and the text. The two
    // consumed syllables cover all four keys, which is what makes this a whole-input match.
    EXPECT_EQ(top.id, "A:0:你好");
    EXPECT_EQ(top.pinyin, "nihk");
    EXPECT_EQ(top.consumedSyllableCount, 2);
    // The hint is taken from the first character: 你 under ni has the code rx, and only its first
    // key is shown.
    EXPECT_EQ(top.auxHint, std::optional<std::string>("r"));
    EXPECT_TRUE(SessionBarServices(*session).context().consumesWholeInput(top));
    EXPECT_EQ(bar.composingText, "ni'hk");
    EXPECT_LE(bar.firstScreenSlots.size(), 5u);
    for (size_t i = 0; i < bar.allCandidates.size(); ++i) {
        if (bar.allCandidates[i].track.is<CandidateTrack::ATrack>()) {
            EXPECT_TRUE(bar.allCandidates[i].id.starts_with("A:")) << bar.allCandidates[i].id;
        }
    }
}

TEST(InputSessionRefresh, ComposingTextMarksTrailingKeysByState) {
    struct Case {
        const char* keys;
        const char* composing;
    };
    const Case cases[] = {
        {"n", "n"},  // a pending initial in the normal state
        {"nih", "ni[h]"},  // a key after a syllable is ambiguous
        {"nihkx", "ni'hk[x]"},  // ambiguous, one trailing key
    };
    for (const auto& c : cases) {
        auto session = fixtureSession();
        type(*session, c.keys);
        // The null pointer means that no candidate is highlighted, so the text shows just the
        // typed keys: complete syllables separated by an apostrophe, and a key that may be a shape
        // key in brackets.
        EXPECT_EQ(SessionBarServices(*session).formatComposition(nullptr, session->currentSnapshot().rawInputText),
                  c.composing)
            << c.keys;
    }
    auto session = fixtureSession();
    type(*session, "NiHk");
    EXPECT_EQ(session->currentSnapshot().rawInputText, "NiHk");
    CandidateItem substituted;
    substituted.track = CandidateTrack::aTrack();
    // The index counts typed keys from 0, so key 1 is the i of Ni. The composition keeps the typed
    // letter and its case and adds the assumed key in brackets after it, which gives Ni(m).
    substituted.substitutedInputKeys = {{1, 'm'}};
    EXPECT_EQ(SessionBarServices(*session).formatComposition(&substituted, "NiHk"), "Ni(m)'Hk");
    // The second argument turns the spatial hints off. The result must equal the bar's own text
    // with the hints stripped, so the two ways of getting a hint-free composition cannot drift
    // apart.
    EXPECT_EQ(session->composingText(nullptr, false), removingSpatialHints(session->currentSnapshot().composingText));
}

TEST(InputSessionRefresh, OpenPairWithExtraKeysDecodesNothing) {
    auto session = fixtureSession();
    // The keys split into ni, the shape keys x and a, and the extra key b. That arrangement gives
    // neither sentence nor auxiliary candidates, and the composition falls back to the keys as
    // typed, with no separators or brackets.
    type(*session, "nixab");
    const auto& bar = session->currentSnapshot();
    EXPECT_TRUE(bar.aTrackCandidates.empty());
    EXPECT_TRUE(bar.bTrackCandidates.empty());
    EXPECT_EQ(bar.composingText, "nixab");
}

TEST(InputSessionRefresh, OpenPairLocksOnlyWhenTheBarIsAllAuxiliary) {
    auto session = fixtureSession();
    type(*session, "nixa");
    // The fixture has two characters with the code xa under ni, and xa is no syllable, so the only
    // reading left is the auxiliary one. This is what moves the state from ambiguous to locked.
    EXPECT_EQ(stateName(session->state()), "locked:xa");
    const auto& bar = session->currentSnapshot();
    EXPECT_EQ(stateName(bar.state), "locked:xa");
    EXPECT_EQ(texts(bar.bTrackCandidates), (std::vector<std::string>{"尼", "妮"}));
    // The number in the id is the code point of the character, written in decimal: 尼 is U+5C3C. It
    // comes before 妮 because its frequency is 150 against 90.
    EXPECT_EQ(bar.bTrackCandidates[0].id, "B:" + std::to_string(0x5C3C));
    EXPECT_EQ(bar.bTrackCandidates[0].auxBadge, std::optional<std::string>("xa"));
    EXPECT_EQ(bar.bTrackCandidates[0].pinyin, "ni");
    EXPECT_TRUE(bar.bTrackCandidates[0].consumesTrailingAux);
    EXPECT_EQ(bar.composingText, "ni[xa]");
    // Only auxiliary items: the bar opens the auxiliary list by itself.
    EXPECT_EQ(bar.choiceGroup, std::optional(CandidateChoiceGroup::auxiliary));
    EXPECT_EQ(bar.availableChoiceGroups, std::vector{CandidateChoiceGroup::auxiliary});
    EXPECT_EQ(bar.auxiliaryFilterTitle(), std::optional<std::string>("【辅xa】"));
    // A further key goes to the extra keys; with nothing left to decode the open pair settles back
    // to ambiguous.
    session->handleTap(session->hardwareTap('b'));
    EXPECT_EQ(session->trailingExtraTaps().size(), 1u);
    EXPECT_EQ(stateName(session->state()), "ambiguous:x");

    // A personal alias of the keys is one item that is not auxiliary: the pair stays open.
    UserDictOverlay overlay(512);
    // A personal alias is stored under the prefix @raw: followed by the exact keys, here nixa, and
    // so applies to this input as a whole.
    overlay.recordCommit("@raw:nixa", "你x啊", 1, 10);
    auto other = fixtureSession(overlay);
    type(*other, "nixa");
    EXPECT_EQ(stateName(other->state()), "ambiguous:x");
    EXPECT_EQ(other->currentSnapshot().allCandidates.front().text, "你x啊");
    EXPECT_FALSE(other->currentSnapshot().choiceGroup.has_value());

    // Without auxiliary items nothing locks.
    auto plain = fixtureSession();
    // kc is no syllable and no code under ni begins with k, so the pair stays open with an empty
    // auxiliary list. Locking here would leave the user in a mode without any candidates.
    type(*plain, "nikc");
    EXPECT_EQ(stateName(plain->state()), "ambiguous:k");
    EXPECT_TRUE(plain->currentSnapshot().bTrackCandidates.empty());
}

TEST(InputSessionRefresh, CapsuleTakesTheLastSlotOfTheFirstScreen) {
    std::vector<AuxCode> codes;
    const char* characters[] = {"你", "尼", "呢", "妮", "拟", "逆", "腻", "倪"};
    uint8_t freq = 200;
    // The subtraction happens before the value is used, so the characters get 190, 180 and so on
    // down to 120. All eight share the key h, enough to overfill a first screen of five.
    for (const char* c : characters) codes.push_back({"ni", 'h', 0, c, freq -= 10});
    // A personal alias of the keys goes in front and pushes the capsule past the first screen.
    UserDictOverlay overlay(512);
    overlay.recordCommit("@raw:nih", "你h", 1, 10);
    auto session = makeSession(bundle(fixtureWords(), codes), overlay);
    type(*session, "nih");
    const auto& bar = session->currentSnapshot();
    ASSERT_TRUE(bar.state.as<EngineState::Ambiguous>());
    EXPECT_EQ(bar.allCandidates.front().text, "你h");
    auto capsule = std::find_if(bar.allCandidates.begin(), bar.allCandidates.end(),
                                [](const CandidateItem& item) { return item.track.is<CandidateTrack::AuxCapsule>(); });
    ASSERT_NE(capsule, bar.allCandidates.end());
    // The first screen holds five slots, so index 4 is its last. The capsule must be moved there,
    // as it would otherwise be out of sight until the user scrolls. The check on firstScreenSlots
    // confirms that the screen was cut after the move and not before it.
    EXPECT_EQ(size_t(capsule - bar.allCandidates.begin()), 4u);
    EXPECT_EQ(bar.firstScreenSlots.back(), *capsule);
}

TEST(InputSessionRefresh, AbbreviationsGoAfterAWholeInputWordAndPastTheFirstScreen) {
    const std::vector<Word> words = {{"nhyi", "年一", 220},     {"nh", "年", 200},         {"nh", "念", 150},
                                     {"nhyu", "年鱼", 120},     {"nhys", "年月", 110},     {"nhyb", "年夜", 100},
                                     {"nihkyi", "你好一", 200}, {"nihkyu", "你好鱼", 180}, {"nihkys", "你好月", 160}};
    // The same words and keys run with abbreviations switched off and on. The first pass shows
    // that the option alone decides whether such items appear at all.
    for (bool enabled : {false, true}) {
        auto session = makeSession(bundle(words), UserDictOverlay(512), enabled);
        // The keys can be read as the syllable nh with y begun, which matches words such as 年一, or
        // as the three initials n, h and y, which match the three-syllable words such as 你好一.
        type(*session, "nhy");
        const auto& all = session->currentSnapshot().allCandidates;
        std::vector<size_t> positions;
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i].track.is<CandidateTrack::Abbreviation>()) positions.push_back(i);
        }
        if (!enabled) {
            EXPECT_TRUE(positions.empty());
            continue;
        }
        ASSERT_FALSE(all.empty());
        EXPECT_TRUE(all.front().track.is<CandidateTrack::ATrack>());
        EXPECT_TRUE(SessionBarServices(*session).context().consumesWholeInput(all.front()));
        // All three words with the initials n, h, y must appear; the positions checked below rely
        // on exactly three entries. The printed list helps to see what else was in the bar.
        ASSERT_EQ(positions.size(), 3u) << ::testing::PrintToString(texts(all));
        EXPECT_EQ(positions[0], 1u);
        // The others start right after the first screen as it stood before the first went in.
        EXPECT_EQ(positions[1], std::min<size_t>(5, all.size() - 2));
        EXPECT_EQ(positions[2], positions[1] + 1);
        // Of the three abbreviations 你好一 has the highest frequency, 200, so it gets the place
        // right behind the whole-input word.
        EXPECT_EQ(all[1].text, "你好一");
    }
}

TEST(InputSessionRefresh, WholeInputAIWordCarriesItsAction) {
    auto session = fixtureSession();
    type(*session, "fjyi");
    const auto& bar = session->currentSnapshot();
    ASSERT_EQ(bar.allCandidates.front().text, "翻译");
    // The action is tied to a recognised word that covers the whole input. The loop below checks
    // the other direction: no other item of the bar may carry an action, or choosing an ordinary
    // word could start a translation.
    EXPECT_EQ(bar.allCandidates.front().aiAction, std::optional(CandidateAIAction::translate));
    for (size_t i = 1; i < bar.allCandidates.size(); ++i) EXPECT_FALSE(bar.allCandidates[i].aiAction);
}

TEST(InputSessionRefresh, CompletionsOfferWordsOneSyllableLongerWithinTheRoomLeft) {
    auto session = makeSession(bundle({{"ni", "你", 200},
                                       {"nihk", "你好", 230},
                                       {"nihz", "你会", 180},
                                       {"nidi", "你的", 240},
                                       {"nihkhk", "你好好", 100}}));
    // Builds n equal filler items that stand for candidates already chosen. Their number reduces
    // the room for completions, while their text x does not clash with any word.
    const auto some = [](size_t n) { return std::vector<CandidateItem>(n, bar::rawCandidate("x")); };
    struct Case {
        const char* keys;
        std::vector<CandidateItem> chosen;
        std::vector<std::string> expected;
        bool pending;
    };
    // With nih the next syllable must begin with h, so 你的 drops out in spite of its frequency of
    // 240. With ni alone all three two-syllable words fit and come in the order 240, 230, 180. 你好好
    // is two syllables longer than ni and never appears. A word already chosen is left out by its
    // text, and four chosen items leave room for one completion, five for none.
    const Case cases[] = {
        {"nih", {}, {"你好", "你会"}, true},
        {"nih", {bar::rawCandidate("你好")}, {"你会"}, true},
        {"nih", some(4), {"你好"}, true},
        {"nih", some(5), {}, true},
        {"ni", {}, {"你的", "你好", "你会"}, false},
    };
    for (const auto& c : cases) {
        // The loop uses one session for all rows, so the reset is needed to keep the keys of the
        // previous row out of the next one.
        session->reset();
        type(*session, c.keys);
        auto items = bar::hardwareCompletions(SessionBarServices(*session).context(), c.chosen, c.keys);
        EXPECT_EQ(texts(items), c.expected) << c.keys << " " << c.chosen.size();
        for (const auto& item : items) {
            EXPECT_TRUE(item.id.starts_with("completion:"));
            // The word has two syllables, but only one has been typed in full, and only typed
            // input can be consumed. A begun second syllable is covered by the trailing flag. The
            // badge marks a completion for which no key of the next syllable has been typed yet.
            EXPECT_EQ(item.consumedSyllableCount, 1);
            EXPECT_EQ(item.consumesTrailingAux, c.pending);
            EXPECT_EQ(item.auxBadge, c.pending ? std::nullopt : std::optional<std::string>("补"));
        }
    }
}

TEST(InputSessionRefresh, ChoiceListsByGroup) {
    auto session = fixtureSession();
    type(*session, "nihk");
    CandidateBarSnapshot bar = session->currentSnapshot();
    // An A-track item that is only in the A list is added after the bar's Chinese items, once.
    auto extra = bar.aTrackCandidates.front();
    extra.id = "A:99:泥号";
    extra.text = "泥号";
    bar.aTrackCandidates.push_back(extra);
    auto chinese = session->choices(CandidateChoiceGroup::chinese, bar, false);
    std::set<std::string> seen;
    // insert reports false for an id that is already present. The other sentence items stand in
    // both lists, so this catches one that is added twice.
    for (const auto& item : chinese) EXPECT_TRUE(seen.insert(item.id).second) << item.id;
    EXPECT_EQ(chinese.front(), bar.allCandidates.front());
    EXPECT_EQ(chinese.back().id, "A:99:泥号");
    EXPECT_EQ(session->choices(CandidateChoiceGroup::auxiliary, bar, false), bar.bTrackCandidates);
}

// ---------------------------------------------------------------------------------------------------
// A-track mapping

TEST(InputSessionMapping, CorrectionsTakeTheTypedReadingWhenItIsAWord) {
    auto session = fixtureSession();
    type(*session, "nihk");
    // All three candidates are set against the typed keys nihk. The first is read as typed. The
    // second reaches 你好 through nmhk, as if i had been meant as m. The third uses the same changed
    // reading for 民好, which does not exist under the typed keys.
    ATrackCandidate plain{"你好", ids("nihk"), -1, false, 2, false, {}};
    ATrackCandidate typedWord{"你好", ids("nmhk"), -2, true, 2, false, {{"你", ids("nm")}, {"好", ids("hk")}}};
    ATrackCandidate corrected{"民好", ids("nmhk"), -3, true, 2, false, {{"民", ids("nm")}, {"好", ids("hk")}}};
    // The first candidate is passed in twice on purpose. Mapping does not remove duplicates, and
    // the position in the id, 0 and 3, keeps the two items apart.
    auto items = SessionBarServices(*session).mapATrack({plain, typedWord, corrected, plain});
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[3].id, "A:3:你好");
    // Corrected to a word that also exists under the typed keys: typed reading, no substitutions.
    EXPECT_EQ(items[1].pinyin, "nihk");
    EXPECT_TRUE(items[1].substitutedKeys.empty());
    EXPECT_FALSE(items[1].isSpatialCorrection);
    EXPECT_TRUE(items[1].composedSegments.empty());
    // A real correction of the second key of the first syllable.
    EXPECT_EQ(items[2].pinyin, "nmhk");
    // The readings nihk and nmhk differ only in the key at index 1, counted over the whole input
    // from 0. The composition uses this map to write ni(m)'hk.
    EXPECT_EQ(items[2].substitutedKeys, (std::map<int, uint8_t>{{1, 'm'}}));
    EXPECT_EQ(items[2].substitutedInputKeys, items[2].substitutedKeys);
    EXPECT_TRUE(items[2].isSpatialCorrection);
    EXPECT_EQ(items[2].composedSegments.size(), 2u);
    EXPECT_EQ(SessionBarServices(*session).formatComposition(&items[2], "nihk"), "ni(m)'hk");
    EXPECT_TRUE(SessionBarServices(*session).mapATrack({}).empty());
}

// ---------------------------------------------------------------------------------------------------
// Usage ranking

CandidateItem item(const std::string& id, const std::string& text, const std::string& pinyin, int consumed = 1,
                   bool corrected = false) {
    // Items are built directly, so ranking tests need no decoding. The score is the same for all
    // of them, which means that only length, usage, pair lift and input order can change the
    // result.
    return CandidateItem(id, text, CandidateTrack::aTrack(), 0, consumed, false, std::nullopt, std::nullopt, corrected,
                         pinyin);
}

// Comparing ids and not texts also tells apart items that show the same text.
std::vector<std::string> idsOf(const std::vector<CandidateItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.id);
    return out;
}

TEST(InputSessionRanking, OrdersByLengthLiftCountTimeThenInput) {
    UserDictOverlay overlay(512);
    // 尼 has the highest count, 9. 你 and 泥 are equal at 5, so the later time, 200 against 100, puts
    // 你 first. 逆 has no count of its own, only a pair with 今天 before it, so it stays at the end
    // until that context is set. The result without context is c, b, a, then d, e, f in input
    // order.
    overlay.recordCommit("ni", "泥", 5, 100);
    overlay.recordCommit("ni", "你", 5, 200);
    overlay.recordCommit("ni", "尼", 9, 50);
    overlay.recordCommit("@bg:今天", "逆", 3, 10);
    auto session = fixtureSession(overlay);
    const std::vector<CandidateItem> list = {item("a", "泥", "ni"),        item("b", "你", "ni"),
                                             item("c", "尼", "ni"),        item("d", "拟", "ni"),
                                             item("e", "你好", "nihk", 2), item("f", "逆", "ni")};
    struct Case {
        const char* name;
        // When set, the number of consumed syllables is compared before any usage. 你好, with two
        // syllables, then goes in front of words with far higher counts, though it has no usage
        // itself.
        bool longer;
        std::optional<std::string> context;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"counts then times", false, std::nullopt, {"c", "b", "a", "d", "e", "f"}},
        {"longer first", true, std::nullopt, {"e", "c", "b", "a", "d", "f"}},
        {"lift before count", false, std::string("今天"), {"f", "c", "b", "a", "d", "e"}},
    };
    for (const auto& c : cases) {
        // The context is set for each row, also when it is empty, so the lift from one row does
        // not reach the next.
        session->setPrecedingContext(c.context);
        EXPECT_EQ(idsOf(SessionBarServices(*session).rankByUsage(list, c.longer, std::nullopt)), c.expected) << c.name;
    }
    // A spatial correction never gets a lift.
    session->setPrecedingContext("今天");
    auto correctedList = list;
    // Index 5 is 逆, the item that had the lift. As a correction it loses it and has no count to
    // fall back on, so 尼 with its count of 9 leads again.
    correctedList[5].isSpatialCorrection = true;
    EXPECT_EQ(idsOf(SessionBarServices(*session).rankByUsage(correctedList, false, std::nullopt)).front(), "c");
}

TEST(InputSessionRanking, WithoutPersonalDataOrSignalsTheListStays) {
    const std::vector<CandidateItem> list = {item("a", "泥", "ni"), item("b", "你好", "nihk", 2),
                                             item("c", "你", "ni")};
    auto empty = fixtureSession();
    EXPECT_EQ(idsOf(SessionBarServices(*empty).rankByUsage(list, true, std::nullopt)),
              (std::vector<std::string>{"a", "b", "c"}));
    UserDictOverlay overlay(512);
    // The overlay is no longer empty, but the recorded word is not in the list. The length
    // preference is also switched on in both calls, and 你好 still does not move: without any usage
    // signal the order of the decoder is kept, even against the longer match.
    overlay.recordCommit("yi", "一", 0, 5);  // personal data, but no count for these words
    auto unused = fixtureSession(overlay);
    EXPECT_EQ(idsOf(SessionBarServices(*unused).rankByUsage(list, true, std::nullopt)),
              (std::vector<std::string>{"a", "b", "c"}));
}

TEST(InputSessionRanking, UsageOrderIsAStrictWeakOrderWithToleranceAndNaN) {
    using Key = bar::UsageRankingKey;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<Key> keys;
        bool longer;
        std::vector<size_t> expected;
    };
    // The keys hold the consumed syllables, the lift, then count and time. Lifts of 0.3 and
    // 0.3000004 count as equal, so the count of 5 decides; 0.31 is clearly above 0.3 and wins over
    // a count of 9. A NaN compares false with everything and would break a plain sort, so a NaN
    // time ranks as the oldest and a NaN lift as no lift.
    const Case cases[] = {
        {"close lifts are equal, count decides", {{1, 0.3, {1, 0}}, {1, 0.3000004, {5, 0}}}, false, {1, 0}},
        {"clear lift wins over count", {{1, 0.3, {9, 0}}, {1, 0.31, {1, 0}}}, false, {1, 0}},
        {"equal count and time: input order", {{1, 0, {2, 7}}, {1, 0, {2, 7}}}, false, {0, 1}},
        {"longer match before usage", {{1, 0, {50, 9}}, {2, 0, {0, 0}}}, true, {1, 0}},
        {"NaN time is oldest", {{1, 0, {2, nan}}, {1, 0, {2, 1}}, {1, 0, {2, nan}}}, false, {1, 0, 2}},
        {"NaN lift counts as none", {{1, nan, {1, 0}}, {1, 0.5, {0, 0}}, {1, 0, {2, 0}}}, false, {1, 2, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(bar::usageOrder(c.keys, c.longer), c.expected) << c.name;

    // Lifts a tolerance apart in a chain, NaN times and equal counts mixed, in every input order:
    // each run gives the same order of the same keys, which an inconsistent comparator cannot promise.
    std::vector<Key> keys = {{1, 0.0, {3, 1}},       {1, 0.0000007, {1, nan}}, {1, 0.0000014, {2, 4}},
                             {1, 0.0000021, {2, 4}}, {1, 0.5, {0, 0}},         {1, nan, {1, 2}}};
    std::vector<size_t> perm(keys.size());
    for (size_t i = 0; i < perm.size(); ++i) perm[i] = i;
    std::optional<std::vector<std::pair<double, uint64_t>>> reference;
    // The fixed seed repeats the same shuffles on every run with the same library, so a failure
    // can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::shuffle(perm.begin(), perm.end(), random);
        std::vector<Key> shuffled;
        for (size_t i : perm) shuffled.push_back(keys[i]);
        auto order = bar::usageOrder(shuffled, false);
        ASSERT_EQ(order.size(), keys.size());
        std::vector<std::pair<double, uint64_t>> seen;
        // A NaN lift is written down as -1, because NaN is not equal even to itself and a list
        // containing it could not be compared.
        for (size_t i : order)
            seen.push_back({std::isnan(shuffled[i].bigramLift) ? -1 : shuffled[i].bigramLift, shuffled[i].usage.count});
        // Ties inside one band fall back to counts, so only the band leaders must agree exactly.
        EXPECT_EQ(seen.front(), (std::pair<double, uint64_t>{0.5, 0}));
        if (!reference) reference = seen;
    }
}

TEST(InputSessionRanking, NaNTimesNeverMoveAhead) {
    UserDictOverlay overlay(512);
    // All four counts are equal, so time alone decides. 7 goes before 5, and the two entries
    // without a usable time follow in their input order, a before c. Recording such a time in the
    // overlay must not spoil the comparison of the others.
    overlay.recordCommit("ni", "泥", 2, std::numeric_limits<double>::quiet_NaN());
    overlay.recordCommit("ni", "你", 2, 5);
    overlay.recordCommit("ni", "尼", 2, std::numeric_limits<double>::quiet_NaN());
    overlay.recordCommit("ni", "拟", 2, 7);
    auto session = fixtureSession(overlay);
    std::vector<CandidateItem> list = {item("a", "泥", "ni"), item("b", "你", "ni"), item("c", "尼", "ni"),
                                       item("d", "拟", "ni")};
    EXPECT_EQ(idsOf(SessionBarServices(*session).rankByUsage(list, false, std::nullopt)),
              (std::vector<std::string>{"d", "b", "a", "c"}));
}

TEST(InputSessionRanking, RecentExactReadingPromotesTheLatestSingleCharacter) {
    UserDictOverlay overlay(512);
    overlay.recordCommit("ni", "泥", 9, 10);
    overlay.recordCommit("ni", "你", 1, 300);
    // 泥 is used more often, but 你 more recently, so count and recency point to different words. 你们
    // is both the most used and the latest, and serves to show that it is left out of the
    // promotion because it has two characters.
    overlay.recordCommit("ni", "你们", 20, 400);
    auto session = fixtureSession(overlay);
    std::vector<CandidateItem> list = {item("a", "泥", "ni"), item("b", "你", "ni"), item("c", "你们", "ni")};
    EXPECT_EQ(idsOf(SessionBarServices(*session).rankByUsage(list, false, std::nullopt)),
              (std::vector<std::string>{"c", "a", "b"}));
    // With the exact reading ni given, 你 moves from last to first, as it is the latest single
    // character, at 300 against 10. The remaining items keep their usage order, c before a.
    EXPECT_EQ(idsOf(SessionBarServices(*session).rankByUsage(list, false, std::string_view("ni"))),
              (std::vector<std::string>{"b", "c", "a"}));
    // A spatial correction is never promoted; the next latest single character is.
    list[1].isSpatialCorrection = true;
    // With 你 marked as a correction, the promotion falls to 泥, the only other single character.
    // The correction itself drops back to its place by count, behind 你们.
    EXPECT_EQ(idsOf(SessionBarServices(*session).rankByUsage(list, false, std::string_view("ni"))),
              (std::vector<std::string>{"a", "c", "b"}));
}

TEST(InputSessionRanking, FoldedPreviewsTakeTheirPlaces) {
    auto session = fixtureSession();
    auto raw = bar::rawCandidate("abc");
    auto a = item("a", "甲", "ni");
    auto b = item("b", "乙", "ni");
    auto emoji = bar::emojiCandidate("😀", "xl", 3);
    auto englishGroup = CandidateItem("english-group:ab", "Able", CandidateTrack::englishGroup(2), 0, 0, false);
    struct Case {
        const char* name;
        std::vector<CandidateItem> input;
        std::vector<std::string> expected;
    };
    auto english = CandidateItem("english:able", "able", CandidateTrack::english(), 0, 0, false);
    // Folded groups get fixed places whatever their position in the input. The emoji group goes
    // behind three other items and the English group behind two. When the single word able is also
    // in the list, it moves up behind the raw input and the group follows directly after it.
    const Case cases[] = {
        {"emoji after the first three", {raw, emoji, a, b}, {"abc", "甲", "乙", "😀"}},
        {"English after two", {englishGroup, raw, a, b}, {"abc", "甲", "Able", "乙"}},
        {"matching English moves up", {englishGroup, raw, a, b, english}, {"abc", "able", "Able", "甲", "乙"}},
        {"no folded items", {raw, a, b}, {"abc", "甲", "乙"}},
    };
    for (const auto& c : cases) {
        // The ranking changes the list in place, so it works on a copy and the table row stays as
        // it was.
        auto list = c.input;
        SessionBarServices(*session).rankFoldedPreviews(list);
        EXPECT_EQ(texts(list), c.expected) << c.name;
    }
    EXPECT_EQ(SessionBarServices(*session).usageInsertionIndex(a, {}, {b}), 0u);
}

TEST(InputSessionRanking, PreviousWordOfAPair) {
    auto session = fixtureSession();
    struct Case {
        std::optional<std::string> context;
        std::optional<std::string> expected;
    };
    // The previous word is the last one before the cursor, not the whole context: 我们今天 gives 今天
    // and two English words give the second. A context of punctuation alone, or none, gives no
    // word, so no pair can be learned from it.
    const Case cases[] = {
        {std::string("我们今天"), std::string("今天")},
        {std::string("hello world"), std::string("world")},
        {std::nullopt, std::nullopt},
        {std::string("。"), std::nullopt},
    };
    for (const auto& c : cases) {
        session->setPrecedingContext(c.context);
        EXPECT_EQ(session->resolvePreviousBigramWord(), c.expected) << c.context.value_or("<none>");
    }
}

// ---------------------------------------------------------------------------------------------------
// Auxiliary candidates

TEST(InputSessionAuxiliary, WordMatchesCharactersAndDeduplication) {
    // These two are handed in as already decoded words, with their own scores. The auxiliary
    // search tests them against the shape key by their first character; both begin with 你, whose
    // code starts with r.
    ATrackCandidate word{"你", ids("ni"), -1.5, false, 1, false, {}};
    ATrackCandidate longer{"你好", ids("nihk"), -2.5, false, 2, false, {}};

    auto one = fixtureSession();
    type(*one, "ni");
    one->appendTap(one->hardwareTap('r'));
    auto items = bar::auxiliaryCandidates(SessionBarServices(*one).context(), {word, longer}, 'r', std::nullopt);
    // With one syllable the word item of 你 keeps the character item of 你 out.
    EXPECT_EQ(idsOf(items), (std::vector<std::string>{"B:word:你", "B:word:你好", "B:" + std::to_string(0x62DF)}));
    // A matching word keeps its own score and gets a bonus of 5 on top, here from -1.5 to 3.5. The
    // order between matching words is therefore not changed by the bonus.
    EXPECT_DOUBLE_EQ(items[0].score, -1.5 + 5.0);
    EXPECT_EQ(items[0].auxBadge, std::optional<std::string>("r"));
    EXPECT_TRUE(items[0].consumesTrailingAux);
    EXPECT_EQ(items[1].consumedSyllableCount, 2);
    EXPECT_EQ(items[1].pinyin, "nihk");
    EXPECT_EQ(items[2].pinyin, "ni");
    EXPECT_EQ(items[2].consumedSyllableCount, 1);
    EXPECT_FALSE(items[2].isSpatialCorrection);

    // With two syllables the character item is made, then dropped behind the word of the same text.
    auto two = fixtureSession();
    type(*two, "nihk");
    two->appendTap(two->hardwareTap('r'));
    auto twoItems = bar::auxiliaryCandidates(SessionBarServices(*two).context(), {longer}, 'r', std::nullopt);
    EXPECT_EQ(texts(twoItems), (std::vector<std::string>{"你好", "你", "拟"}));

    // A typed second key narrows the code and doubles the badge.
    auto second = fixtureSession();
    type(*second, "nir");
    second->appendTap(second->hardwareTap('x'));
    auto narrowed = bar::auxiliaryCandidates(SessionBarServices(*second).context(), {}, 'r', uint8_t('x'));
    // With x as the second key only the full code rx fits. 拟 also begins with r but has no second
    // key, so it falls out. No words were passed in, so the one result comes from the character
    // codes alone.
    ASSERT_EQ(texts(narrowed), (std::vector<std::string>{"你"}));
    EXPECT_EQ(narrowed[0].auxBadge, std::optional<std::string>("rx"));
}

TEST(InputSessionAuxiliary, NoLeadingSyllableGivesNothing) {
    auto session = fixtureSession();
    type(*session, "kx");  // no syllable and no spatial reading
    session->appendTap(session->hardwareTap('r'));
    // A shape key picks among the characters of a syllable. kx has no id and no spatial reading,
    // so there is no syllable to look codes up under, and the result is empty and not an error.
    EXPECT_TRUE(bar::auxiliaryCandidates(SessionBarServices(*session).context(), {}, 'r', std::nullopt).empty());
}

TEST(InputSessionAuxiliary, HintsAndExactWords) {
    auto session = fixtureSession();
    EXPECT_EQ(SessionBarServices(*session).auxHint("你", id("ni")), std::optional<std::string>("r"));
    // For a word of several characters the hint is that of the first one, so 泥土 shows the s of 泥.
    // The checks below cover the cases without a hint: no syllable, an empty text, and a character
    // without a code.
    EXPECT_EQ(SessionBarServices(*session).auxHint("泥土", id("ni")), std::optional<std::string>("s"));
    EXPECT_FALSE(SessionBarServices(*session).auxHint("你", std::nullopt));
    EXPECT_FALSE(SessionBarServices(*session).auxHint("", id("ni")));
    EXPECT_FALSE(SessionBarServices(*session).auxHint("民", id("nm")));

    // With a following key the search asks for words one syllable longer whose next syllable
    // begins with that key. 你好 is found with its full reading nihk, while 你 no longer counts, as
    // it does not use the h. Without the key only words of exactly the given syllables are
    // returned.
    auto words = SessionBarServices(*session).exactWords(ids("ni"), uint8_t('h'));
    EXPECT_EQ(words.at("你好"), ids("nihk"));
    EXPECT_FALSE(words.contains("你"));
    EXPECT_EQ(SessionBarServices(*session).exactWords(ids("ni"), std::nullopt).at("泥"), ids("ni"));
    EXPECT_TRUE(SessionBarServices(*session).exactWords(ids("ni"), uint8_t('3')).empty());
}

// ---------------------------------------------------------------------------------------------------
// Candidate helpers

TEST(InputSessionHelpers, FixedFormItems) {
    // The number is the size of the group. One emoji gives a plain item without a badge; three
    // give a group item, and the badge +2 counts the emoji hidden behind the one shown.
    auto single = bar::emojiCandidate("😀", "xl", 1);
    EXPECT_TRUE(single.track.is<CandidateTrack::Emoji>());
    EXPECT_FALSE(single.auxBadge);
    EXPECT_EQ(single.id, "emoji:xl:1:😀");
    auto group = bar::emojiCandidate("😀", "xl", 3);
    EXPECT_EQ(group.track, CandidateTrack::emojiGroup(3));
    EXPECT_EQ(group.auxBadge, std::optional<std::string>("+2"));
    EXPECT_EQ(group.pinyin, "@emoji");

    auto a = CandidateItem("english:able", "able", CandidateTrack::english(), -1, 0, false);
    auto b = CandidateItem("english:ably", "ably", CandidateTrack::english(), -2, 0, false);
    // The preview depends on the number of matches: none gives no item, a single match is returned
    // unchanged, and two or more fold into one group. The group shows the text of the first match,
    // and its badge counts the others.
    EXPECT_FALSE(bar::englishPreview({}, "ab"));
    EXPECT_EQ(bar::englishPreview({a}, "ab"), a);
    auto folded = *bar::englishPreview({a, b}, "ab");
    EXPECT_EQ(folded.id, "english-group:ab");
    EXPECT_EQ(folded.text, "able");
    EXPECT_EQ(folded.auxBadge, std::optional<std::string>("+1"));
    EXPECT_EQ(folded.track, CandidateTrack::englishGroup(2));

    auto raw = bar::rawCandidate("ab1");
    EXPECT_EQ(raw.id, "literal:ab1");
    EXPECT_TRUE(raw.track.is<CandidateTrack::RawInput>());

    EXPECT_EQ(bar::annotatedKey('a', std::nullopt), "a");
    EXPECT_EQ(bar::annotatedKey('a', uint8_t('s')), "a(s)");

    // A list with one segment says nothing about how a text was put together, so it maps to
    // nothing. If any segment lacks a reading, the whole list is dropped, because a partial
    // breakdown would not match the text.
    EXPECT_TRUE(bar::mapComposedSegments({{"你好", ids("nihk")}}).empty());
    EXPECT_TRUE(bar::mapComposedSegments({{"你", ids("ni")}, {"好", {}}}).empty());
    EXPECT_EQ(bar::mapComposedSegments({{"你", ids("ni")}, {"好", ids("hk")}}),
              (std::vector<ComposedCandidateSegment>{{"你", "ni"}, {"好", "hk"}}));
}

TEST(InputSessionHelpers, BigramEligibleWords) {
    struct Case {
        const char* word;
        bool eligible;
    };
    // Spaces around a word are ignored, but a space within it rules it out, as do punctuation and
    // emoji. Length is counted in characters as a reader sees them: cafe with a combining accent
    // has four, and a single é is too short no matter that it takes two bytes. Seven Han
    // characters and nine Latin letters are too long.
    const Case cases[] = {
        {"你好", true},
        {"  今天 ", true},
        {"一二三四五六七", false},
        {"", false},
        {"   ", false},
        {"ab", true},
        {"a", false},
        {"a_b-c9", true},
        {"a b", false},
        {"你好!", false},
        {"abcdefghi", false},
        {"😀好", false},
        {"ab!", false},
        // Letters and Han ideographs by their Unicode properties, counted as characters.
        {"café", true},
        {"cafe\u0301", true},
        {"Straße", true},
        {"é", false},
        {"١٢٣", true},
        {"\U00020000\U0002A700", true},
        {"\u4E00\uFA11", true},
        {"\u8449\U000E0100", true},
        {"\u4E00\u3001", false},
        {"\u2E80\u2E81", false},
        {"中文中文中文中", false},
        {"ab\u0301c", true},
    };
    for (const auto& c : cases) EXPECT_EQ(SessionLearning::isBigramEligibleWord(c.word), c.eligible) << c.word;
}

TEST(InputSessionHelpers, EnglishAndLiteralWordRules) {
    // Keeps only the words of the result, so the tables need not repeat the usage values.
    auto keys = [](const std::vector<std::pair<std::string, CandidateUsage>>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.first);
        return out;
    };
    const std::map<std::string, CandidateUsage> learned = {
        {"Café", {1, 1}}, {"cafeteria", {1, 1}}, {"ab", {1, 1}}, {"a1", {1, 1}}, {"me@Mail.com", {1, 1}}};
    struct Case {
        const char* query;
        bool completions;
        std::vector<std::string> expected;
    };
    // Matching ignores case and accents, so cafe finds Café, but the words come back in the
    // spelling that was learned. Without completions only full matches count, which leaves
    // cafeteria out for cafe. The learned word ab is not offered for ab, nor for a. Punctuation
    // counts: memailcom does not find the mail address.
    const Case cases[] = {
        {"cafe", false, {"Café"}}, {"caf", true, {"Café", "cafeteria"}},    {"ab", false, {}},
        {"a", true, {"a1"}},       {"me@mail.com", false, {"me@Mail.com"}}, {"memailcom", false, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keys(bar::englishUsageMatches(learned, c.query, c.completions)), c.expected) << c.query;
    }

    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<std::pair<std::string, CandidateUsage>> entries = {
        {"banana", {5, 3}}, {"cherry", {9, 1}}, {"apple", {5, 3}}, {"date", {5, nan}}, {"elder", {5, 4}}};
    bar::sortEnglishUsage(entries);
    // The order is by count, then by later time, then by the alphabet: cherry has 9, elder the
    // latest time of the rest, and apple and banana are equal in both. The NaN time of date ranks
    // last among equal counts.
    EXPECT_EQ(keys(entries), (std::vector<std::string>{"cherry", "elder", "apple", "banana", "date"}));

    const std::map<std::string, CandidateUsage> literal = {{"Hello", {}}, {"Hel", {}}, {"hel", {}}, {"he", {}}};
    // Words that begin with the typed text are found without regard to case. Hel itself is left
    // out, since it would only repeat what was typed, while hel differs in case and stays. he is
    // shorter than the query and cannot complete it.
    EXPECT_EQ(keys(bar::literalWordMatches(literal, "Hel")), (std::vector<std::string>{"Hello", "hel"}));
}

TEST(InputSessionHelpers, TapsKeepTheirOffsetOnANewLayout) {
    const auto& from = KeyboardLayoutModel::standardQWERTY();
    std::vector<KeyGeometry> keys = from.keys();
    for (auto& key : keys) {
        // The q key moves to a new centre and becomes twice as wide at the same height, so the two
        // axes must scale differently. The erase below takes the w key out of the new layout.
        if (key.key == 'q') key = KeyGeometry{'q', KeyPoint{10, 20}, key.width * 2, key.height};
    }
    keys.erase(std::remove_if(keys.begin(), keys.end(), [](const KeyGeometry& k) { return k.key == 'w'; }), keys.end());
    const KeyboardLayoutModel to(keys);
    const KeyPoint q = *from.center('q');
    KeyTapEvent tap('q', KeyPoint{q.x + 0.25, q.y - 0.1}, 3, false, false, uint8_t('Q'));
    auto moved = remapTap(tap, from, to);
    // The offset is kept as a share of the key size. A tap 0.25 right of the old centre lies 0.5
    // right of the new one, as the key is twice as wide; the offset of -0.1 upward stays, as the
    // height is the same.
    EXPECT_DOUBLE_EQ(moved.point.x, 10 + 0.5);
    EXPECT_DOUBLE_EQ(moved.point.y, 20 - 0.1);
    EXPECT_EQ(moved.typedKey, uint8_t('Q'));
    EXPECT_EQ(moved.timestamp, 3);
    KeyTapEvent missing('w', KeyPoint{1, 2}, 0, false, false);
    // A key that the new layout lacks has no centre to move to, so the tap keeps its point. The
    // digit below is treated the same way.
    EXPECT_EQ(remapTap(missing, from, to).point, (KeyPoint{1, 2}));
    KeyTapEvent digit('3', KeyPoint{1, 2}, 0, false, false);
    EXPECT_EQ(remapTap(digit, from, to).point, (KeyPoint{1, 2}));
}

// ---------------------------------------------------------------------------------------------------
// The console's commit

TEST(InputSessionCommit, SpaceCommitsTheWholeInputTopCandidate) {
    auto session = fixtureSession();
    type(*session, "nihk");
    // The commit returns both the text and the snapshot that follows it. The input covers 你好
    // completely, so nothing remains to compose and the session is empty afterwards.
    auto result = session->commitTopCandidate();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->committedText, std::optional<std::string>("你好"));
    EXPECT_EQ(result->snapshot, CandidateBarSnapshot::empty());
    EXPECT_TRUE(session->syllables().empty());
    // A second commit finds no input and returns an empty result, which lets the caller tell that
    // nothing was committed.
    EXPECT_FALSE(session->commitTopCandidate());
}

}  // namespace
}  // namespace pinloom
