/*
 * Keeps learned terms and correction rules consistent while reviews, cloud records and stored JSON
 * feed into them. Single local changes go through put, which normalises the text, lets stamp
 * update the version and notes the key in sync.pending; apply works out what a review added or
 * withdrew and calls put for each difference. receive writes merged cloud records straight into
 * the maps, so they are not stamped as local edits. Both apply and receive turn away learning
 * dated before sync.epoch, the time of the last clear. updatedAt must be set before prepareSync
 * runs, because put reads it.
 */
#include "PinloomVoice/learning/VoiceLearningLedger.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "PinloomVoice/tokenizer/VoiceUtteranceTokenizer.h"
#include "platform/Unicode.h"

namespace pinloom {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// NFC on both halves makes "é" compare equal whether it was written as one code point or as e plus
// a combining accent.
VoiceFix canonical(const VoiceFix& fix) { return {unicode::nfc(fix.original), unicode::nfc(fix.replacement)}; }

// Fixes that differ merely in composition collapse into one, so the result can be smaller than the
// input.
VoiceFixSet canonical(const VoiceFixSet& fixes) {
    VoiceFixSet result;
    for (const auto& fix : fixes) result.insert(canonical(fix));
    return result;
}

// Two fixes with the same replacement yield one text, so apply counts one observation of that term
// per review, not two.
std::set<std::string> replacements(const VoiceFixSet& fixes) {
    std::set<std::string> result;
    for (const auto& fix : fixes) result.insert(fix.replacement);
    return result;
}

// Both sets must be sorted by the same ordering; passing key_comp keeps set_difference in step
// with the set's own comparator.
template <typename Set>
Set minus(const Set& a, const Set& b) {
    Set result;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(result, result.end()), a.key_comp());
    return result;
}

// Brings an item's version stamp up to date: a new item is stamped with the current clear, a change
// that is not only a grown count raises the revision, a pin change moves the pin time.
template <typename Item>
void stamp(Item& item, const Item* stored, bool onlyCountGrew, bool pinChanged, double epoch, double now) {
    // The stored stamp wins over the one in the caller's copy, so a stale copy cannot roll the
    // version back. It also keeps the stamp itself from counting as a difference in the comparison
    // below.
    if (stored && stored->sync) item.sync = stored->sync;
    if (!item.sync) {
        item.sync = VoiceItemSync{epoch, 0, 0, item.isPinned ? now : 0};
        return;
    }
    // An item from before the last clear starts a new lifetime: {epoch 5, lifetime 2, revision 7}
    // under epoch 9 becomes {9, 3, 0}, with its pin time kept.
    if (item.sync->epoch < epoch) *item.sync = VoiceItemSync{epoch, item.sync->lifetime + 1, 0, item.sync->pinTime};
    // Count growth is left out because it travels through sync.pending instead of the revision.
    if (stored && !onlyCountGrew && !(item == *stored)) item.sync->revision += 1;
    // The maximum keeps the pin time from moving backwards when `now` is older than the recorded
    // change.
    if (pinChanged) item.sync->pinTime = std::max(item.sync->pinTime, now);
}

void addPending(std::map<std::string, int64_t>& pending, const std::string& key, int64_t growth) {
    // The lookup creates the entry at 0 even without growth. The key's presence is what marks an
    // item for upload; the number is the growth to send with it.
    int64_t& value = pending[key];
    // Saturates instead of wrapping: INT64_MAX - 1 plus 5 becomes INT64_MAX. Shrinkage is not
    // subtracted here; it shows up as a raised revision.
    if (growth > 0 && __builtin_add_overflow(value, growth, &value)) value = INT64_MAX;
}

}  // namespace

VoiceLearningLedger VoiceLearningLedger::make(std::map<std::string, VoiceLearnedTerm> terms,
                                              std::map<std::string, VoiceCorrectionRule> corrections,
                                              int64_t totalUtterancesProcessed, double updatedAt) {
    VoiceLearningLedger ledger;
    ledger.terms = std::move(terms);
    ledger.corrections = std::move(corrections);
    ledger.totalUtterancesProcessed = totalUtterancesProcessed;
    ledger.updatedAt = updatedAt;
    // Must come last: put takes the pin time of a pinned item from the later of its own last time
    // and updatedAt.
    ledger.prepareSync();
    return ledger;
}

std::vector<VoiceCorrectionRule> VoiceLearningLedger::activeCorrectionRules() const {
    // Lengths are computed once per rule rather than in each comparison, and the pointers stay
    // valid because `corrections` is not changed here.
    std::vector<std::pair<size_t, const VoiceCorrectionRule*>> active;
    for (const auto& [key, rule] : corrections)
        if (rule.isActive()) active.emplace_back(unicode::graphemeCount(rule.wrongText), &rule);
    // Longer wrong texts come first, counted in graphemes rather than bytes, so one of three
    // characters precedes one of two. Equal lengths go by latest confirmation, and the stable sort
    // leaves full ties in map order.
    std::stable_sort(active.begin(), active.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        return a.second->lastConfirmedAt > b.second->lastConfirmedAt;
    });
    std::vector<VoiceCorrectionRule> result;
    for (const auto& [length, rule] : active) result.push_back(*rule);
    return result;
}

std::vector<VoiceCorrectionRule> VoiceLearningLedger::visibleCorrections() const {
    std::vector<VoiceCorrectionRule> result;
    // A rule whose confirmations were withdrawn down to 0 stays stored but drops out of this list
    // unless it is pinned.
    for (const auto& [key, rule] : corrections)
        if (!rule.isDeleted && (rule.isPinned || rule.confirmations >= 1)) result.push_back(rule);
    std::sort(result.begin(), result.end(), [](const VoiceCorrectionRule& a, const VoiceCorrectionRule& b) {
        // false sorts before true, so the negated flags put active and pinned rules first; the
        // negated numbers put high counts and recent times first. The text settles remaining ties,
        // so the order does not vary between calls.
        return std::make_tuple(!a.isActive(), !a.isPinned, -a.confirmations, -a.lastConfirmedAt,
                               unicode::nfc(a.wrongText)) < std::make_tuple(!b.isActive(), !b.isPinned,
                                                                            -b.confirmations, -b.lastConfirmedAt,
                                                                            unicode::nfc(b.wrongText));
    });
    return result;
}

std::vector<VoiceLearnedTerm> VoiceLearningLedger::visibleTerms() const {
    std::vector<VoiceLearnedTerm> result;
    for (const auto& [key, term] : terms)
        if (!term.isDeleted && (term.isPinned || term.observations >= 1)) result.push_back(term);
    // Priority runs from pinned to promoted, then correction-sourced, then count, recency and
    // text. A pinned term seen once therefore precedes an unpinned one seen fifty times.
    const auto order = [](const VoiceLearnedTerm& t) {
        return std::make_tuple(!t.isPinned, !t.isPromoted(), t.source != VoiceLearnedTerm::Source::voiceCorrection,
                               -t.observations, -t.lastSeenAt, unicode::nfc(t.text));
    };
    std::sort(result.begin(), result.end(), [&](const auto& a, const auto& b) { return order(a) < order(b); });
    return result;
}

VoiceLearningLedger::Hotwords VoiceLearningLedger::prioritizedHotwords() const {
    Hotwords hotwords;
    for (const auto& term : visibleTerms()) {
        if (!term.isPromoted()) continue;
        // A pinned term joins the correction list whatever its source. The list keeps the order of
        // visibleTerms.
        if (term.isPinned || term.source == VoiceLearnedTerm::Source::voiceCorrection)
            hotwords.correctionTerms.push_back(term.text);
        else hotwords.utteranceTerms.push_back(term.text);
    }
    return hotwords;
}

// Works on the difference between the stored and the new version of a review, so fixes present in
// both are not counted again. With old fixes {A→B, C→D} and new {A→B, E→F}, rule C loses one
// confirmation, rule E gains one and rule A keeps its count.
void VoiceLearningLedger::apply(const VoiceFeedback& incoming) {
    const double t = incoming.timestamp;
    const VoiceFeedback* old = nullptr;
    if (feedback) {
        const auto found = feedback->find(incoming.id);
        if (found != feedback->end()) old = &found->second;
    }
    // A known review must be strictly newer than its stored version, so delivering the same
    // feedback twice changes nothing. A new one needs a time above 0, and neither may predate the
    // last clear. NaN and infinity are refused first.
    if (!std::isfinite(t) || t < sync.epoch || (!old && !(t > 0)) || (old && !(t > old->timestamp))) return;

    VoiceFixSet fresh;
    for (const auto& fix : canonical(incoming.fixes))
        if (fix.isValid()) fresh.insert(fix);
    const VoiceFixSet rejected = canonical(incoming.rejected);
    const VoiceFixSet approved = canonical(incoming.approved);
    // A review without a stored version is treated as having had no fixes and no rejections, so
    // everything in it counts as new.
    const VoiceFixSet oldFixes = old ? old->fixes : VoiceFixSet{};
    const VoiceFixSet oldRejected = old ? old->rejected : VoiceFixSet{};

    // Acts on rejections that are new in this version, so a rule pinned again later is not
    // unpinned by a repeated one. A rule that meanwhile corrects to another text is left alone,
    // and confirmations stay as they are.
    for (const auto& fix : minus(rejected, oldRejected)) {
        const auto rule = corrections.find(fix.original);
        if (rule != corrections.end() && rule->second.correctedText == fix.replacement && !rule->second.isDeleted &&
            rule->second.isPinned) {
            auto changed = rule->second;
            changed.isPinned = false;
            put(changed);
        }
    }
    // Takes back the one confirmation the earlier version gave, provided the rule still has that
    // replacement. The floor at 0 covers counts that were reduced in the meantime.
    for (const auto& fix : minus(oldFixes, fresh)) {
        const auto rule = corrections.find(fix.original);
        if (rule != corrections.end() && rule->second.correctedText == fix.replacement && !rule->second.isDeleted) {
            auto changed = rule->second;
            changed.confirmations = std::max<int64_t>(0, changed.confirmations - 1);
            put(changed);
        }
    }
    // Terms are compared by replacement text alone: changing A→B into C→B moves a confirmation
    // between rules but leaves term B untouched.
    const auto oldTexts = replacements(oldFixes);
    const auto newTexts = replacements(fresh);
    for (const auto& text : minus(oldTexts, newTexts)) {
        const auto term = terms.find(text);
        if (term != terms.end() && !term->second.isDeleted) {
            auto changed = term->second;
            changed.observations = std::max<int64_t>(0, changed.observations - 1);
            put(changed);
        }
    }
    for (const auto& text : minus(newTexts, oldTexts)) {
        const auto found = terms.find(text);
        // An unknown text starts at 0 observations and gets its first from the increment below;
        // both its first and last seen times are the feedback's.
        VoiceLearnedTerm term = found != terms.end() ? found->second
                                                     : VoiceLearnedTerm{text,
                                                                        VoiceUtteranceTokenizer::resolvePinyin(text),
                                                                        VoiceLearnedTerm::Source::voiceCorrection,
                                                                        0,
                                                                        false,
                                                                        false,
                                                                        false,
                                                                        t,
                                                                        t,
                                                                        std::nullopt};
        // A deleted term stays deleted; a later review does not bring it back.
        if (term.isDeleted) continue;
        // A term first picked up from an utterance becomes correction-sourced here, which lets
        // isPromoted accept it without a pin.
        term.source = VoiceLearnedTerm::Source::voiceCorrection;
        term.observations = term.observations == INT64_MAX ? INT64_MAX : term.observations + 1;
        term.lastSeenAt = std::max(term.lastSeenAt, t);
        put(term);
    }
    for (const auto& fix : minus(fresh, oldFixes)) {
        const auto found = corrections.find(fix.original);
        VoiceCorrectionRule rule =
            found != corrections.end()
                ? found->second
                : VoiceCorrectionRule{fix.original, fix.replacement, 0, false, false, t, std::nullopt};
        if (rule.isDeleted) continue;
        // A new replacement for the same wrong text starts over: a pinned A→B with 5 confirmations
        // becomes an unpinned A→C with 0, then 1 after the increment below.
        if (rule.correctedText != fix.replacement) {
            rule.correctedText = fix.replacement;
            rule.isPinned = false;
            rule.confirmations = 0;
        }
        rule.confirmations = rule.confirmations == INT64_MAX ? INT64_MAX : rule.confirmations + 1;
        rule.lastConfirmedAt = std::max(rule.lastConfirmedAt, t);
        put(rule);
    }
    VoiceFixSet approvedFresh;
    std::set_intersection(fresh.begin(), fresh.end(), approved.begin(), approved.end(),
                          std::inserter(approvedFresh, approvedFresh.end()));
    // Runs after the confirmations above so that this review's own counts. A rule confirmed once
    // before reaches 2 and is pinned; one first taught here stands at 1 and is not.
    for (const auto& fix : approvedFresh) {
        const auto rule = corrections.find(fix.original);
        if (rule != corrections.end() && rule->second.correctedText == fix.replacement && !rule->second.isDeleted &&
            rule->second.confirmations >= 2) {
            auto changed = rule->second;
            changed.isPinned = true;
            put(changed);
        }
    }

    if (!feedback) feedback.emplace();
    // The filtered, normalised sets are stored, not the raw ones, because the next version of this
    // review is compared against them.
    VoiceFeedback kept = incoming;
    kept.fixes = fresh;
    kept.rejected = rejected;
    kept.approved = approved;
    (*feedback)[incoming.id] = std::move(kept);
    // Removing one entry is enough to stop growth, since a call adds at most one. The oldest
    // timestamp goes, not the earliest insertion.
    if (feedback->size() > feedbackHistoryLimit) {
        const auto oldest = std::min_element(feedback->begin(), feedback->end(), [](const auto& a, const auto& b) {
            return a.second.timestamp < b.second.timestamp;
        });
        feedback->erase(oldest);
    }
}

// `stored` points into the map, so all comparisons with the old record must finish before the
// assignment at the end overwrites it.
void VoiceLearningLedger::put(VoiceLearnedTerm term) {
    term.text = unicode::nfc(term.text);
    const auto found = terms.find(term.text);
    const VoiceLearnedTerm* stored = found != terms.end() ? &found->second : nullptr;
    const int64_t growth = stored ? term.observations - stored->observations : 0;
    // The stored term with the new count, time and source put in. If that equals the incoming
    // term, nothing else changed and the revision can stay.
    VoiceLearnedTerm grownOnly = stored ? *stored : term;
    if (stored) {
        grownOnly.observations = term.observations;
        grownOnly.lastSeenAt = term.lastSeenAt;
        grownOnly.source = term.source;
    }
    stamp(term, stored, stored && growth > 0 && grownOnly == term, stored && stored->isPinned != term.isPinned,
          sync.epoch, std::max(term.lastSeenAt, updatedAt));
    addPending(sync.pending, "t:" + term.text, stored ? growth : 0);
    terms[term.text] = std::move(term);
}

void VoiceLearningLedger::put(VoiceCorrectionRule rule) {
    rule.wrongText = unicode::nfc(rule.wrongText);
    rule.correctedText = unicode::nfc(rule.correctedText);
    const auto found = corrections.find(rule.wrongText);
    const VoiceCorrectionRule* stored = found != corrections.end() ? &found->second : nullptr;
    // Counts for different replacements are not comparable, so a retargeted rule reports no growth
    // and raises its revision instead. With the same replacement, going from 2 to 3 adds 1 to
    // pending and leaves the revision alone.
    const bool sameCorrection = stored && stored->correctedText == rule.correctedText;
    const int64_t growth = sameCorrection ? rule.confirmations - stored->confirmations : 0;
    VoiceCorrectionRule grownOnly = stored ? *stored : rule;
    if (stored) {
        grownOnly.confirmations = rule.confirmations;
        grownOnly.lastConfirmedAt = rule.lastConfirmedAt;
    }
    stamp(rule, stored, sameCorrection && growth > 0 && grownOnly == rule, stored && stored->isPinned != rule.isPinned,
          sync.epoch, std::max(rule.lastConfirmedAt, updatedAt));
    addPending(sync.pending, "r:" + rule.wrongText, growth);
    corrections[rule.wrongText] = std::move(rule);
}

void VoiceLearningLedger::clearLearning(double time) {
    terms.clear();
    corrections.clear();
    totalUtterancesProcessed = 0;
    updatedAt = time;
    feedback.reset();
    // Pending uploads of terms and rules go with the items they refer to. Keys starting with "m:"
    // stay, because manual hotwords are not part of learning and survive a clear.
    std::erase_if(sync.pending, [](const auto& entry) { return entry.first.rfind("m:", 0) != 0; });
    sync.epoch = time;
    // Marks the clear itself for upload; record builds it from sync.epoch.
    sync.pending["clear"] = 0;
}

void VoiceLearningLedger::prepareSync() {
    // The items are copied out first because put writes to the maps being walked. Items that
    // already carry a stamp are skipped, so a second call does nothing to them.
    std::vector<VoiceLearnedTerm> allTerms;
    for (const auto& [key, term] : terms)
        if (!term.sync) allTerms.push_back(term);
    std::vector<VoiceCorrectionRule> allRules;
    for (const auto& [key, rule] : corrections)
        if (!rule.sync) allRules.push_back(rule);
    for (auto& term : allTerms) put(std::move(term));
    for (auto& rule : allRules) put(std::move(rule));
}

// The part after the two-character prefix is looked up as it stands, so the caller must pass text
// in composed form.
std::optional<VoiceSyncRecord> VoiceLearningLedger::record(const std::string& key) const {
    if (key == "clear") return VoiceSyncRecord{VoiceSyncRecord::Clear{sync.epoch}};
    if (key.rfind("t:", 0) == 0) {
        const auto found = terms.find(key.substr(2));
        if (found == terms.end()) return std::nullopt;
        return VoiceSyncRecord{VoiceSyncRecord::Term{found->second}};
    }
    if (key.rfind("r:", 0) == 0) {
        const auto found = corrections.find(key.substr(2));
        if (found == corrections.end()) return std::nullopt;
        return VoiceSyncRecord{VoiceSyncRecord::Rule{found->second}};
    }
    // Manual records are filed under their full key, prefix included, so nothing is cut off here.
    const auto found = sync.manual.find(key);
    if (found == sync.manual.end()) return std::nullopt;
    return found->second;
}

std::vector<std::string> VoiceLearningLedger::manualHotwords() const {
    std::vector<std::pair<int64_t, const std::string*>> placed;
    // A record without a position stands for a removed hotword; it is kept so that the removal can
    // be synchronised.
    for (const auto& [key, record] : sync.manual)
        if (const auto* manual = std::get_if<VoiceSyncRecord::Manual>(&record.value); manual && manual->position)
            placed.emplace_back(*manual->position, &manual->text);
    // Records merged from several devices can claim the same place; the text then decides, so the
    // order does not depend on who wrote first.
    std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return unicode::nfc(*a.second) < unicode::nfc(*b.second);
    });
    std::vector<std::string> result;
    for (const auto& [position, text] : placed) {
        if (result.size() == manualHotwordLimit) break;
        result.push_back(*text);
    }
    return result;
}

void VoiceLearningLedger::replaceManualHotwords(const std::vector<std::string>& incoming, double now) {
    const double stampTime = sync.account ? now : 0;
    // This local list hides the member map `terms` for the rest of the method.
    std::vector<std::string> terms;
    for (const auto& text : incoming) {
        // One text in two spellings is one record, as it is one record in the cloud.
        std::string canonical = unicode::nfc(text);
        if (std::find(terms.begin(), terms.end(), canonical) == terms.end()) terms.push_back(std::move(canonical));
    }
    // The deferred base, when kept, is the list the change is measured against, even if cloud
    // records have altered the manual list since.
    const std::vector<std::string> base = sync.deferredManualBase ? *sync.deferredManualBase : manualHotwords();
    sync.deferredManualBase.reset();
    if (base == terms) return;

    const auto positions = [](const std::vector<std::string>& list) {
        std::map<std::string, int64_t> result;
        // Positions are list indexes from 0. From [A, B, C] to [A, C], A stays at 0, B loses its
        // place and C moves from 2 to 1, so B and C get records.
        for (size_t i = 0; i < list.size(); ++i) result.emplace(unicode::nfc(list[i]), static_cast<int64_t>(i));
        return result;
    };
    const auto oldPositions = positions(base);
    const auto newPositions = positions(terms);
    std::set<std::string> texts;
    for (const auto& [text, position] : oldPositions) texts.insert(text);
    for (const auto& [text, position] : newPositions) texts.insert(text);
    for (const auto& text : texts) {
        const auto lookup = [&](const std::map<std::string, int64_t>& map) -> std::optional<int64_t> {
            const auto found = map.find(text);
            if (found == map.end()) return std::nullopt;
            return found->second;
        };
        const auto oldPosition = lookup(oldPositions);
        const auto newPosition = lookup(newPositions);
        if (oldPosition == newPosition) continue;
        const std::string key = "m:" + text;
        // The record may already say this, for instance when the cloud delivered the same move
        // while a deferred base was kept. Skipping it avoids a new stamp and a needless upload.
        if (const auto stored = sync.manual.find(key); stored != sync.manual.end()) {
            const auto* manual = std::get_if<VoiceSyncRecord::Manual>(&stored->second.value);
            if (manual && manual->position == newPosition) continue;
        }
        sync.manual[key] = VoiceSyncRecord{VoiceSyncRecord::Manual{text, newPosition, stampTime}};
        // Manual records have no count to add, so the entry just marks the key.
        sync.pending[key] = 0;
    }
}

bool VoiceLearningLedger::receive(const VoiceSyncRecord& incoming) {
    // Texts enter the ledger in canonical form, whoever wrote the record.
    VoiceSyncRecord remote = incoming;
    std::visit(
        [](auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, VoiceSyncRecord::Term>) {
                v.value.text = unicode::nfc(v.value.text);
            } else if constexpr (std::is_same_v<T, VoiceSyncRecord::Rule>) {
                v.value.wrongText = unicode::nfc(v.value.wrongText);
                v.value.correctedText = unicode::nfc(v.value.correctedText);
            } else if constexpr (std::is_same_v<T, VoiceSyncRecord::Manual>) {
                v.text = unicode::nfc(v.text);
            }
        },
        remote.value);

    bool changed = false;
    // Manual records skip the epoch test, as a clear does not touch them.
    if (!std::holds_alternative<VoiceSyncRecord::Manual>(remote.value)) {
        double epoch = 0;
        if (const auto* term = std::get_if<VoiceSyncRecord::Term>(&remote.value))
            epoch = term->value.sync ? term->value.sync->epoch : 0;
        else if (const auto* rule = std::get_if<VoiceSyncRecord::Rule>(&remote.value))
            epoch = rule->value.sync ? rule->value.sync->epoch : 0;
        else epoch = std::get<VoiceSyncRecord::Clear>(remote.value).time;
        // An item without a stamp counts as epoch 0 and is dropped once this ledger has a clear
        // above 0.
        if (!std::isfinite(epoch) || epoch < sync.epoch) return false;
        // A newer item proves that a clear took place elsewhere, even if the clear's own record
        // has not arrived. Learning is emptied first, so the item lands in a ledger of its own
        // epoch.
        if (epoch > sync.epoch) {
            clearLearning(epoch);
            changed = true;
        }
    }

    // Taken after normalisation, so a decomposed spelling finds the local record of the composed
    // one.
    const std::string key = remote.key();
    const auto local = record(key);
    VoiceSyncRecord merged = remote;
    if (local) {
        const auto pending = sync.pending.find(key);
        // The growth not yet uploaded is passed along so that the merge can take it into account.
        merged = local->merged(remote, pending != sync.pending.end() ? pending->second : 0);
        if (merged == remote) sync.pending.erase(key);
        // The cloud holds less than this device now knows: send the merge back, or the devices that
        // wrote the remote copy would keep it for good.
        else sync.pending.try_emplace(key, 0);
        // `changed` can already be true here: after a newer clear has emptied the ledger, the
        // local clear equals the remote one, yet the content did change.
        if (*local == merged) return changed;
    }
    // Written directly, not through put, which would restamp the record and mark it for upload. A
    // clear needs no storing, as sync.epoch already holds it.
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, VoiceSyncRecord::Term>) terms[v.value.text] = v.value;
            else if constexpr (std::is_same_v<T, VoiceSyncRecord::Rule>) corrections[v.value.wrongText] = v.value;
            else if constexpr (std::is_same_v<T, VoiceSyncRecord::Manual>) sync.manual[key] = merged;
        },
        merged.value);
    return true;
}

void to_json(ordered_json& j, const VoiceLearningLedger& ledger) {
    // Built aside: a throw part-way must not leave a half-made object in the caller's value.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["terms"] = voicejson::objectOfDistinctKeys(ledger.terms);
    out["corrections"] = voicejson::objectOfDistinctKeys(ledger.corrections);
    out["totalUtterancesProcessed"] = ledger.totalUtterancesProcessed;
    out["updatedAt"] = voicejson::checkedFinite(ledger.updatedAt);
    if (ledger.feedback) {
        ordered_json pairs = ordered_json::array();
        // Ids and feedback alternate in one flat array, so two reviews give four elements: id,
        // feedback, id, feedback.
        for (const auto& [id, feedback] : *ledger.feedback) {
            pairs.push_back(id.string());
            pairs.push_back(feedback);
        }
        out["feedback"] = std::move(pairs);
    }
    out["sync"] = ledger.sync;
    j = std::move(out);
}

void from_json(const json& j, VoiceLearningLedger& ledger) {
    if (!j.is_object()) throw json::type_error::create(302, "the ledger is not an object", &j);
    // Everything is decoded into a separate ledger and moved over at the end, so a throw leaves
    // the caller's ledger as it was.
    VoiceLearningLedger decoded;
    if (j.contains("feedback") && !j["feedback"].is_null()) {
        const json& pairs = j["feedback"];
        // An odd length would leave an id without its feedback, and the loop below reads pairs[i +
        // 1] unchecked.
        if (!pairs.is_array() || pairs.size() % 2 != 0)
            throw json::type_error::create(302, "\"feedback\" is not an array of pairs", &pairs);
        decoded.feedback.emplace();
        for (size_t i = 0; i < pairs.size(); i += 2)
            (*decoded.feedback)[voicejson::uuid(pairs[i])] = pairs[i + 1].get<VoiceFeedback>();
    }
    if (!j.at("terms").is_object() || !j.at("corrections").is_object())
        throw json::type_error::create(302, "\"terms\" and \"corrections\" must be objects", &j);
    // Keys are taken from the records themselves in canonical form, so a file written by hand or by
    // an older build cannot keep two spellings of one text apart.
    for (const auto& [key, value] : j["terms"].items()) {
        auto term = value.get<VoiceLearnedTerm>();
        // The object key decides the text, overriding the record's own "text", which must still be
        // present. If two spellings fold into one, the later in key order wins: the decomposed "é"
        // sorts before the composed one, so the composed entry is kept.
        term.text = unicode::nfc(key);
        decoded.terms[term.text] = std::move(term);
    }
    for (const auto& [key, value] : j["corrections"].items()) {
        auto rule = value.get<VoiceCorrectionRule>();
        rule.wrongText = unicode::nfc(key);
        decoded.corrections[rule.wrongText] = std::move(rule);
    }
    decoded.totalUtterancesProcessed = voicejson::integer(j, "totalUtterancesProcessed");
    decoded.updatedAt = voicejson::finiteNumber(j, "updatedAt");
    if (j.contains("sync") && !j["sync"].is_null()) {
        decoded.sync = j["sync"].get<VoiceSyncState>();
    } else {
        // Runs after terms, corrections and updatedAt are read, since it stamps those items and
        // may use updatedAt as their pin time.
        decoded.prepareSync();
    }
    ledger = std::move(decoded);
}

}  // namespace pinloom
