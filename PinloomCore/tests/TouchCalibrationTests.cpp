// Touch calibration: learning offsets from taps, the offsets in effect and what they do to the key
// under a touch, summaries, the shared setting, and the profile file with its damaged forms.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sys/stat.h>

#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomCore/storage/TouchCalibrationStore.h"
#include "PinloomCore/tests/StorageTestSupport.h"
#include "PinloomCore/touch/SpatialErrorCorrector.h"
#include "PinloomCore/touch/TouchCalibration.h"
#include "platform/AtomicFile.h"
#include "platform/MappedFile.h"
#include "platform/PlatformError.h"
#include "platform/UserDefaults.h"

namespace pinloom {
namespace {

using O = TouchCalibrationOrientation;
const KeyboardLayoutModel& qwerty() { return KeyboardLayoutModel::standardQWERTY(); }

// Offsets are scaled by the key's own size, so dx = 0.4 on a key 2 wide moves the point 0.8 layout
// units. The geometry is dereferenced unchecked, so the key must exist in the layout passed.
KeyPoint offCentre(uint8_t key, double dx, double dy, const KeyboardLayoutModel& layout = qwerty()) {
    const auto g = *layout.geometry(key);
    return {g.center.x + dx * g.width, g.center.y + dy * g.height};
}

// `count` taps on `key` at (dx, dy) key units from its centre.
TouchCalibrationProfile trained(uint8_t key, int count, double dx, double dy, O orientation = O::portrait) {
    // The taps carry times from 100 upwards, so the profile's updatedAt ends at 99 + count. Each
    // tap must be accepted, which means dx and dy have to stay within the range that recordTap
    // takes.
    TouchCalibrationProfile profile;
    for (int i = 0; i < count; ++i)
        EXPECT_TRUE(profile.recordTap(key, offCentre(key, dx, dy), qwerty(), orientation, 100 + i));
    return profile;
}

TEST(TouchCalibration, firstTapsAreHalvedClampedOrRefused) {
    // Keys 2 units wide and 0 high beside the unit layout, to see key units and unusable keys.
    std::vector<KeyGeometry> keys = qwerty().keys();
    for (auto& k : keys) {
        if (k.key == 'g') k.width = 2;
        if (k.key == 'h') k.height = 0;
    }
    const KeyboardLayoutModel layout(keys);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        uint8_t key;
        KeyPoint point;
        std::optional<TouchKeyStats> stored;
    };
    // The 'g' row lands 0.8 layout units off centre on a key 2 wide and must still store 0.2,
    // which proves that offsets are kept in key units. The refused rows cover taps too far away,
    // an upper-case letter, a digit, a key without height and a coordinate that is not a number.
    const std::vector<Case> cases = {
        {'a', offCentre('a', 0.4, 0), TouchKeyStats{0.2, 0, 1}},
        {'a', offCentre('a', 0.7, -0.3), TouchKeyStats{0.28, -0.15, 1}},
        {'a', offCentre('a', -0.84, 0.84), TouchKeyStats{-0.28, 0.28, 1}},
        {'g', offCentre('g', 0.4, 0, layout), TouchKeyStats{0.2, 0, 1}},
        {'a', offCentre('a', 0.9, 0), std::nullopt},
        {'a', offCentre('a', 0, -0.86), std::nullopt},
        {'A', offCentre('a', 0, 0), std::nullopt},
        {'1', {0, 0}, std::nullopt},
        {'h', offCentre('h', 0, 0, layout), std::nullopt},
        {'a', {nan, 1.5}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, char(c.key)) + " at " + std::to_string(c.point.x) + "," +
                     std::to_string(c.point.y));
        TouchCalibrationProfile profile;
        EXPECT_EQ(profile.recordTap(c.key, c.point, layout, O::portrait, 42), c.stored.has_value());
        if (c.stored) {
            const auto& stats = profile.portrait.at(std::string(1, char(c.key)));
            EXPECT_NEAR(stats.dx, c.stored->dx, 1e-12);
            EXPECT_NEAR(stats.dy, c.stored->dy, 1e-12);
            EXPECT_EQ(stats.samples, 1);
            EXPECT_EQ(profile.updatedAt, 42);
            EXPECT_TRUE(profile.landscape.empty());
        } else {
            // Comparing the whole profile also proves that a refused tap leaves updatedAt alone
            // and creates no entry for the key.
            EXPECT_EQ(profile, TouchCalibrationProfile::empty());
        }
    }
}

// Follows one key through sixteen identical taps, checking the raw average and the share of it in
// effect. Seven taps have no effect, the eighth brings in an eighth of the offset, and the
// fifteenth reaches full weight, so the last round shows that the weight stops at 1.
TEST(TouchCalibration, offsetsLearnThenBlendInFromTheEighthTap) {
    TouchCalibrationProfile profile;
    double expected = 0;
    for (int n = 1; n <= 16; ++n) {
        ASSERT_TRUE(profile.recordTap('s', offCentre('s', 0.3, 0), qwerty(), O::landscape, n));
        // After the first tap the offset is a moving average with 8 % weight on the new tap: the
        // second gives 0.15 * 0.92 + 0.3 * 0.08 = 0.162.
        expected = n == 1 ? 0.15 : expected * 0.92 + 0.3 * 0.08;
        // Asking with a capital letter must find the entry stored under the small one, and the
        // preview reports the small letter.
        const auto preview = profile.previewInfo("S", O::landscape);
        const double weight = n < 8 ? 0 : std::min(1.0, (n - 7) * 0.125);
        SCOPED_TRACE(n);
        EXPECT_EQ(preview.letter, "s");
        EXPECT_EQ(preview.samples, n);
        EXPECT_NEAR(preview.rawDX, expected, 1e-12);
        EXPECT_DOUBLE_EQ(preview.blendWeight, weight);
        EXPECT_NEAR(preview.effectiveDX, expected * weight, 1e-12);
        EXPECT_EQ(preview.isLearning(), n <= 7);
        EXPECT_EQ(preview.isActive(), n >= 8);
        // The displayed offset changes source at the eighth tap, from the raw average to the
        // blended one, so it falls from about 0.209 to about 0.027 before climbing again.
        EXPECT_NEAR(preview.displayDX(), n <= 7 ? expected : expected * weight, 1e-12);
        const auto active = profile.activeOffsets(O::landscape);
        // A key still learning is absent from the map rather than present with a zero offset.
        if (n <= 7) {
            EXPECT_TRUE(active.empty());
        } else {
            ASSERT_EQ(active.size(), 1u);
            EXPECT_NEAR(active.at('s').dx, expected * weight, 1e-12);
            EXPECT_EQ(active.at('s').dy, 0);
        }
        EXPECT_TRUE(profile.activeOffsets(O::portrait).empty());
    }
    // A key without taps gives zeros under its own letter and takes nothing from its trained
    // neighbours.
    EXPECT_EQ(profile.previewInfo("q", O::landscape), (TouchKeyPreviewInfo{"q", 0, 0, 0, 0, 0, 0}));
}

TEST(TouchCalibration, activeOffsetsMoveTheKeyUnderATouch) {
    // Touches land 0.4 key widths right of g; after 20 of them g sits as far right as an offset may go.
    const auto profile = trained('g', 20, 0.4, 0);
    const auto offsets = profile.activeOffsets(O::portrait);
    ASSERT_EQ(offsets.size(), 1u);
    double dx = 0.2;
    // The limit applies at each step, not just at the end. The average passes 0.28 on the eighth
    // tap (about 0.288) and is cut back on each one after it, so the exact comparison below holds.
    // Twenty taps also put the blend weight at 1.
    for (int n = 2; n <= 20; ++n) dx = std::min(0.28, dx * 0.92 + 0.4 * 0.08);
    EXPECT_EQ(dx, 0.28);
    EXPECT_NEAR(offsets.at('g').dx, dx, 1e-12);

    // Halfway past the edge between g and h: h by the layout, g once calibrated.
    const KeyPoint touch = offCentre('g', 0.55, 0);
    // With keys one unit apart, the touch is 0.55 from the centre of g and 0.45 from that of h.
    // Moving g's centre right by 0.28 leaves 0.27, so g wins. The first field is the answer
    // without offsets, the second the answer with them.
    EXPECT_EQ(profile.compareNearestKey(touch, qwerty(), O::portrait), (TouchNearestKeyComparison{"h", "g"}));
    EXPECT_EQ(TouchCalibrationProfile::empty().compareNearestKey(touch, qwerty(), O::portrait),
              (TouchNearestKeyComparison{"h", "h"}));
    // A layout without keys gives an empty comparison, not an error.
    EXPECT_EQ(profile.compareNearestKey(touch, KeyboardLayoutModel({}), O::portrait), TouchNearestKeyComparison{});
    // The other orientation is untouched.
    EXPECT_EQ(profile.compareNearestKey(touch, qwerty(), O::landscape), (TouchNearestKeyComparison{"h", "h"}));

    // The spatial corrector fed with the offsets reads the same touch as g.
    const SpatialErrorCorrector plain(qwerty(), SpatialScoringParameters::defaultParameters(),
                                      SpatialErrorCorrector::SyllableWordFrequency{}, {});
    const SpatialErrorCorrector calibrated(qwerty(), SpatialScoringParameters::defaultParameters(),
                                           SpatialErrorCorrector::SyllableWordFrequency{}, offsets);
    EXPECT_EQ(plain.topKeys(touch, 'x', std::nullopt).front().key, 'h');
    EXPECT_EQ(calibrated.topKeys(touch, 'x', std::nullopt).front().key, 'g');
    // The distance is measured from the shifted centre, 0.55 - 0.28 = 0.27, so the corrector and
    // the profile must apply offsets in the same direction.
    EXPECT_NEAR(calibrated.topKeys(touch, 'x', std::nullopt).front().normalizedDistance, 0.55 - dx, 1e-9);
}

TEST(TouchCalibration, summariesAndTotals) {
    // Learning keys only: their clamped offsets count.
    TouchCalibrationProfile profile;
    // Key b is cut from -0.5 to -0.28, which gives the maximum of 28 % and a mean of (0.2 - 0.28)
    // / 2 = -0.04. Key c has no samples and must not count as learning or pull the means down.
    profile.portrait = {{"a", {0.2, 0.1, 3}}, {"b", {-0.5, 0, 2}}, {"c", {0.1, 0.1, 0}}};
    EXPECT_EQ(profile.summary(O::portrait),
              (TouchOrientationSummary{O::portrait, 5, 0, 2, 28, (0.2 - 0.28) / 2, 0.05}));
    EXPECT_EQ(profile.summary(O::landscape), (TouchOrientationSummary{O::landscape, 0, 0, 0, 0, 0, 0}));

    // With an active key only the active offsets count. Keys that are no single letter stay in the
    // profile and the totals but never take effect.
    profile.landscape = {{"d", {0.2, 0.1, 20}}, {"ab", {0.1, 0, 30}}, {"E", {0.1, 0, 9}}, {"f", {0.1, 0, 1}}};
    const auto landscape = profile.summary(O::landscape);
    EXPECT_EQ(landscape.totalSamples, 60);
    EXPECT_EQ(landscape.activeKeyCount, 1);
    EXPECT_EQ(landscape.learningKeyCount, 1);
    EXPECT_EQ(landscape.maxOffsetPercent, 22);  // hypot(0.2, 0.1) = 0.2236
    // The learning key f is left out now that d is active; averaging both would give 0.15.
    EXPECT_DOUBLE_EQ(landscape.meanDX, 0.2);
    EXPECT_DOUBLE_EQ(landscape.meanDY, 0.1);
    EXPECT_EQ(profile.activeOffsets(O::landscape).size(), 1u);

    EXPECT_EQ(profile.totalSamples(), 65);
    // Counts the entries with at least eight samples over both orientations: d, "ab" and "E". The
    // maximum below leaves out b for the same reason, since its stored -0.5 would otherwise give
    // 50.
    EXPECT_EQ(profile.calibratedKeyCount(), 3);
    EXPECT_EQ(profile.maxOffsetPercent(), 22);
    // Stored offsets count unclamped in the totals; a file may hold absurd values without overflow.
    profile.portrait["z"] = {1e300, 0, std::numeric_limits<int64_t>::max()};
    EXPECT_EQ(profile.totalSamples(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(profile.maxOffsetPercent(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(profile.summary(O::portrait).maxOffsetPercent, 28);

    // Resetting clears one orientation but stamps the time shared by both.
    profile.reset(O::landscape, 77);
    EXPECT_TRUE(profile.landscape.empty());
    EXPECT_FALSE(profile.portrait.empty());
    EXPECT_EQ(profile.updatedAt, 77);
}

struct TouchCalibrationFile : testing::PrivateUserFolders {
    // The initializer reads dir from the base class, which is constructed first. This names the
    // folder without creating it, so tests can begin with neither folder nor file.
    SharedStorageLocations locations{(dir.path / "shared").string()};

    // Puts raw text in place without the store, so a test can plant content that save would not
    // produce. Opening the stream this way drops the earlier content.
    void write(const std::string& text) {
        std::filesystem::create_directories(dir.path / "shared");
        std::ofstream(locations.touchCalibrationURL(), std::ios::binary) << text;
    }
    std::string contents() const { return platform::readFileText(locations.touchCalibrationURL()); }
};

TEST_F(TouchCalibrationFile, savedProfilesLoadBackAndAnnounceTheChange) {
    EXPECT_EQ(TouchCalibrationStore::load(locations), TouchCalibrationProfile::empty());
    auto profile = trained('k', 9, 0.1, -0.2);
    // Neither the two-letter key nor the offset of 0.5 could take effect as stored, yet both must
    // survive the round trip unchanged: limits belong to the use of a profile, not to its storage.
    profile.landscape["ab"] = {0.5, -0.5, 3};

    testing::NoticeCounter notices{std::string(TouchCalibrationPreference::didChangeNotification)};
    // Saves without announcing, into a folder that does not exist yet, so the store has to create
    // it. If this save posted a notice after all, the final count of 3 would be exceeded.
    TouchCalibrationStore::save(profile, locations, false);
    EXPECT_EQ(TouchCalibrationStore::load(locations), profile);
    struct stat info {};
    ASSERT_EQ(::stat(locations.touchCalibrationURL().c_str(), &info), 0);
    // The file must be readable and writable by its owner alone, whatever the process's file mode
    // mask.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    profile.recordTap('k', offCentre('k', 0, 0), qwerty(), O::portrait, 500);
    TouchCalibrationStore::save(profile, locations, true);
    ASSERT_TRUE(notices.waitFor(1));
    EXPECT_EQ(TouchCalibrationStore::load(locations), profile);
    // Nothing but the file is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path / "shared"), {}), 1);

    TouchCalibrationStore::reset(locations);
    ASSERT_TRUE(notices.waitFor(2));
    EXPECT_FALSE(std::filesystem::exists(locations.touchCalibrationURL()));
    EXPECT_EQ(TouchCalibrationStore::load(locations), TouchCalibrationProfile::empty());
    // Resetting without a file still announces it.
    TouchCalibrationStore::reset(locations);
    ASSERT_TRUE(notices.waitFor(3));
    EXPECT_EQ(notices.count(), 3);

    // A removal that fails is reported (a folder in the file's place fails even for root).
    std::filesystem::create_directories(std::filesystem::path(locations.touchCalibrationURL()) / "inside");
    try {
        TouchCalibrationStore::reset(locations);
        ADD_FAILURE() << "a failed removal was reported as done";
    } catch (const platform::PlatformError& e) {
        // The system's own error number has to reach the caller, not just the fact of a failure.
        EXPECT_EQ(e.errorNumber(), EISDIR);
    }
    EXPECT_TRUE(std::filesystem::exists(locations.touchCalibrationURL()));
}

TEST_F(TouchCalibrationFile, damagedFilesLoadAsTheEmptyProfile) {
    const std::string good =
        R"({"portrait":{"a":{"dx":0.1,"dy":-0.2,"samples":9,"note":"kept out"}},"landscape":{},"updatedAt":12.5})";
    // The unknown member "note" must be skipped without rejecting the file, so a sound file is
    // shown to load before the damaged ones are tried.
    write(good);
    TouchCalibrationProfile expected;
    expected.portrait["a"] = {0.1, -0.2, 9};
    expected.updatedAt = 12.5;
    EXPECT_EQ(TouchCalibrationStore::load(locations), expected);

    // Each text breaks one requirement: complete JSON, the three top-level members, their types,
    // or the fields of a key. A sample count has to be whole and fit int64_t, so 1.5 and
    // 18446744073709551615 (2^64 - 1) are both refused, and true does not pass for a number. One
    // bad entry rejects the whole profile.
    for (
        const std::string& damaged : {
            std::string(""),
            std::string("{"),
            good.substr(0, good.size() - 1),
            std::string(R"({"portrait":{},"landscape":{}})"),
            std::string(R"({"portrait":{},"updatedAt":1})"),
            std::string(R"({"portrait":[],"landscape":{},"updatedAt":1})"),
            std::string(R"({"portrait":{},"landscape":{},"updatedAt":"1"})"),
            std::string(R"({"portrait":{"a":{"dx":0.1,"dy":0.1}},"landscape":{},"updatedAt":1})"),
            std::string(R"({"portrait":{"a":{"dx":true,"dy":0.1,"samples":1}},"landscape":{},"updatedAt":1})"),
            std::string(R"({"portrait":{"a":{"dx":0.1,"dy":0.1,"samples":1.5}},"landscape":{},"updatedAt":1})"),
            std::string(
                R"({"portrait":{"a":{"dx":0.1,"dy":0.1,"samples":18446744073709551615}},"landscape":{},"updatedAt":1})"),
            std::string(R"({"portrait":{"a":7},"landscape":{},"updatedAt":1})"),
            std::string(R"([1,2])"),
            // Deeper than any stored file may nest, though the profile would ignore the member.
            R"({"portrait":{},"landscape":{},"updatedAt":1,"note":)" + std::string(64, '[') + std::string(64, ']') +
                "}",
        }) {
        SCOPED_TRACE(damaged);
        write(damaged);
        EXPECT_EQ(TouchCalibrationStore::load(locations), TouchCalibrationProfile::empty());
        EXPECT_EQ(contents(), damaged);  // loading never rewrites the file
    }
    // A folder in place of the file.
    std::filesystem::remove(locations.touchCalibrationURL());
    // The regular file had to be removed first, since a folder cannot be created over it. Reading
    // a folder must end in the empty profile too, not in an exception.
    std::filesystem::create_directory(locations.touchCalibrationURL());
    EXPECT_EQ(TouchCalibrationStore::load(locations), TouchCalibrationProfile::empty());
}

// Goes through the ways a save can fail: values that cannot be written, a failing write and a
// folder that cannot be created. The file saved first has to stay byte for byte as it was.
TEST_F(TouchCalibrationFile, failedSavesKeepThePreviousFileAndPostNothing) {
    const auto previous = trained('a', 3, 0.2, 0);
    TouchCalibrationStore::save(previous, locations, false);
    const std::string before = contents();

    testing::NoticeCounter notices{std::string(TouchCalibrationPreference::didChangeNotification)};
    auto broken = previous;
    // JSON has no form for infinity or NaN, so such a profile must be refused before the existing
    // file is replaced; otherwise the next load would find a damaged file and lose the
    // calibration.
    broken.portrait["a"].dx = std::numeric_limits<double>::infinity();
    EXPECT_THROW(TouchCalibrationStore::save(broken, locations, true), platform::PlatformError);
    auto lateTime = previous;
    lateTime.updatedAt = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(TouchCalibrationStore::save(lateTime, locations, true), platform::PlatformError);

    // This switch stays on until it is set back to 0, which has to happen before the successful
    // save at the end. The profile saved under it is valid, so the failure can only come from the
    // write.
    platform::setAtomicWriteFailureForTesting(ENOSPC);
    try {
        TouchCalibrationStore::save(trained('b', 1, 0, 0), locations, true);
        ADD_FAILURE() << "the save did not fail";
    } catch (const platform::PlatformError& e) {
        EXPECT_EQ(e.errorNumber(), ENOSPC);
    }
    platform::setAtomicWriteFailureForTesting(0);
    EXPECT_EQ(contents(), before);
    // A single entry shows that the failed write left no temporary file beside the profile.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path / "shared"), {}), 1);

    // A folder that cannot be made.
    std::ofstream(dir.path / "plain") << "not a folder";
    // The parent of this folder is a regular file, so creating the folder fails whatever the
    // user's permissions.
    const SharedStorageLocations blocked((dir.path / "plain" / "shared").string());
    EXPECT_THROW(TouchCalibrationStore::save(previous, blocked, true), platform::PlatformError);

    // A notice of a later, successful save arrives first and alone.
    TouchCalibrationStore::save(previous, locations, true);
    ASSERT_TRUE(notices.waitFor(1));
    // The absence of a notice cannot be waited for, so this save acts as a marker: a count of
    // exactly one shows that the four failed saves, all asked to announce, posted nothing.
    EXPECT_EQ(notices.count(), 1);
}

// Damages a valid encoding at random and demands that decode either refuses the text or returns a
// profile that the other methods can work with.
TEST_F(TouchCalibrationFile, mutatedFilesNeverBreakTheReader) {
    TouchCalibrationProfile seed;
    seed.portrait = {{"a", {0.1, -0.2, 9}}, {"q", {0.28, 0.01, 1}}};
    seed.landscape = {{"m", {-0.05, 0.2, 40}}};
    seed.updatedAt = 1767139200.25;
    const std::string original = seed.encode();
    // These are mostly characters that JSON itself uses, so an edit often leaves text that is
    // still valid or nearly so and gets past the first syntax check.
    const std::string alphabet = "{}[]\":,.-+eE0123456789 truefalsnl\\ax";
    std::mt19937 random(17);
    int decoded = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string text = original;
        // One to four edits pile up on the same text. The emptiness test guards the modulo below
        // after a cut at position 0.
        for (int k = 0, n = 1 + int(random() % 4); k < n && !text.empty(); ++k) {
            const size_t at = random() % text.size();
            switch (random() % 4) {
                case 0: text[at] = alphabet[random() % alphabet.size()]; break;
                case 1: text.erase(at, 1 + random() % 8); break;
                case 2: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
                case 3: text.resize(at); break;
            }
        }
        const auto profile = TouchCalibrationProfile::decode(text);
        // A refusal is a correct answer here, so the round ends without a failure.
        if (!profile) continue;
        ++decoded;
        // Whatever decodes is usable and writes back to the same profile.
        (void)profile->summary(O::portrait);
        (void)profile->summary(O::landscape);
        (void)profile->maxOffsetPercent();
        (void)profile->compareNearestKey({3, 1}, qwerty(), O::portrait);
        // A changed digit can decode to a large stored offset, but what is handed out must stay
        // within 0.28 on both axes.
        for (const auto& [key, offset] : profile->activeOffsets(O::portrait)) {
            EXPECT_LE(std::abs(offset.dx), 0.28);
            EXPECT_LE(std::abs(offset.dy), 0.28);
        }
        // Holds if encode writes doubles with enough digits to read back the same value. An
        // encoding that decode refused would compare unequal and fail as well.
        EXPECT_EQ(TouchCalibrationProfile::decode(profile->encode()), profile);
    }
    // Keeps the test from passing idly: if nearly all mutations were refused, the checks inside
    // the loop would hardly run.
    EXPECT_GT(decoded, 40);
    // The store reads the same way.
    write(original.substr(0, original.size() / 2));
    EXPECT_EQ(TouchCalibrationStore::load(locations), TouchCalibrationProfile::empty());
}

using TouchCalibrationSetting = testing::PrivateUserFolders;

// Calibration counts as on while nothing is stored. Writing the value already in effect still
// posts a notice, as the first and third writes show, so observers cannot take a notice as proof
// of a change.
TEST_F(TouchCalibrationSetting, onUntilSwitchedOffAndEveryWriteIsAnnounced) {
    EXPECT_TRUE(TouchCalibrationPreference::isEnabled());
    testing::NoticeCounter notices{std::string(TouchCalibrationPreference::didChangeNotification)};
    TouchCalibrationPreference::setEnabled(true);
    ASSERT_TRUE(notices.waitFor(1));
    TouchCalibrationPreference::setEnabled(false);
    EXPECT_FALSE(TouchCalibrationPreference::isEnabled());
    ASSERT_TRUE(notices.waitFor(2));
    TouchCalibrationPreference::setEnabled(false);
    ASSERT_TRUE(notices.waitFor(3));
    // The application group's settings hold it, not the standard ones.
    EXPECT_EQ(platform::UserDefaults::suite("group.mereloft.pinloom")->object(TouchCalibrationPreference::key),
              platform::DefaultsValue(false));
    // The entry must be absent here, not merely false.
    EXPECT_FALSE(platform::UserDefaults::standard().object(TouchCalibrationPreference::key));
}

}  // namespace
}  // namespace pinloom
