/*
 * Turns queued changes into ledger records, and ledger records into input for the trie builder.
 * applyDeltas finds or creates the record an event belongs to and lets that record update its own
 * counts; compileData filters the records, scales their counts against the most used ordinary word
 * and hands the rest to DATBuilder; compileAndAtomicReplace writes the result to disk. No ledger
 * state is kept between calls, so the caller carries the table from one step to the next.
 */
#include "PinloomCore/personal/UserDictCompiler.h"

#include "PinloomCore/dict/BinaryFormat.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

namespace pinloom::UserDictCompiler {

LedgerTable applyDeltas(const std::vector<UserDictDeltaEvent>& events, LedgerTable table) {
    for (const auto& event : events) {
        const std::string reading = SyncableUserWord::normalizedReading(event.pinyin);
        const std::string key = reading + ":" + event.text;
        auto it = table.find(key);
        if (event.kind == UserDictDeltaEvent::Kind::retract) {
            // A retraction only adjusts a record that is already there; it never creates one, and
            // without the time of its commit it is skipped.
            if (!event.retractsCommitAt || it == table.end()) continue;
            it->second.retractLearning(*event.retractsCommitAt);
            continue;
        }
        // Deletions come through here too: deleting an unknown word first creates its record, so
        // that the deletion mark has a place in the ledger.
        if (it == table.end()) {
            it = table
                     .emplace(key, SyncableUserWord::withKey(key, reading, event.text, 0, 0, 0, std::nullopt,
                                                             event.isLearned))
                     .first;
        }
        SyncableUserWord& record = it->second;
        if (event.kind == UserDictDeltaEvent::Kind::commit) {
            // Only an explicit false acts. An absent value leaves the flag alone, and a later true
            // does not undo an earlier false here.
            if (event.isLearned == false) record.isLearned = false;
            record.increment(event.countDelta, event.timestamp);
        } else {
            record.markDeleted(event.timestamp);
        }
    }
    return table;
}

DATBuildResult compileData(const std::vector<SyncableUserWord>& words) {
    std::vector<const SyncableUserWord*> kept;
    for (const auto& w : words)
        if (w.isActive() && w.totalCount() > 0 && !w.isShortEnglishWord()) kept.push_back(&w);

    // Starting at 1 keeps the division below defined. Readings with "@" do not raise the
    // reference, so a heavily used special record cannot push ordinary words down the scale.
    uint64_t reference = 1;
    for (const auto* w : kept)
        if (!w->pinyin.starts_with("@")) reference = std::max(reference, w->totalCount());

    std::vector<DATInputWord> input;
    size_t unstorable = 0;
    for (const auto* w : kept) {
        auto path = indexPath(w->pinyin);
        // A reading without a trie path is dropped silently and is not part of the logged count.
        if (!path || path->empty()) continue;
        // One record the trie cannot hold (from another device, or an older build) must not keep
        // every other personal word out of the dictionary.
        if (w->text.size() > DATBuilder::maxWordBytes || !unicode::isWellFormedUTF8(w->text)) {
            ++unstorable;
            continue;
        }
        const uint64_t total = w->totalCount();
        const double x = double(total < 2 ? 1 : total) / double(reference);
        const double m = std::log(x);
        int freq = 0;
        // Maps ln(total / reference) from -12..0 onto 0..255. With a reference of 1000, a total of
        // 10 gives ln 0.01 = -4.605, then 7.395 / 12 * 255, rounded to 157. The min is needed for
        // "@" records, whose total may exceed the reference.
        if (!(m < -12)) {
            freq = int(std::round((std::min(m, 0.0) + 12) / 12 * 255));
            freq = std::clamp(freq, 0, 255);
        }
        input.push_back(DATInputWord{*path, w->text, uint8_t(freq), DATWordEntry::flagUserWord,
                                     CandidateUsage{total, w->lastUsedAt}});
    }
    if (unstorable > 0) {
        static const platform::Logger log("personal-dictionary");
        log.warning("left " + std::to_string(unstorable) + " personal word(s) out of the dictionary: text over " +
                    std::to_string(DATBuilder::maxWordBytes) + " bytes or not UTF-8");
    }
    return DATBuilder::build(input, personalSyllableCount());
}

DATBuildStats compileAndAtomicReplace(const std::vector<SyncableUserWord>& words, const std::string& destinationPath) {
    // The build runs before the disk is touched, so a build that throws leaves the old file as it
    // was.
    auto result = compileData(words);
    auto folder = std::filesystem::path(destinationPath).parent_path();
    if (!folder.empty()) platform::ensurePrivateDirectory(folder.string());
    platform::writeFileAtomically(destinationPath, std::span<const uint8_t>(result.data));
    return result.stats;
}

}  // namespace pinloom::UserDictCompiler
