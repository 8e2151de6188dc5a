// What the input session's select, swipe and backspace operations hand back: a snapshot together with what the
// client must do. Not encoded; the engine protocol sends their contents in its own reply fields.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "PinloomCore/model/CandidateBarSnapshot.h"
#include "PinloomCore/personal/UserDictDeltaEvent.h"

namespace pinloom {

struct CommitResult {
    std::optional<std::string> committedText;  // absent when nothing is committed
    bool didExpandAuxCapsule = false;  // the selection opened a capsule instead of committing
    CandidateBarSnapshot snapshot;  // the state after the operation
    std::vector<UserDictDeltaEvent> learnedWords;  // personal-dictionary changes of the commit, in order
    bool operator==(const CommitResult&) const = default;
};

struct SwipeCommitResult {
    std::optional<std::string> autoCommittedText;  // committed automatically by a new swipe
    bool didDecodeNewSwipe = false;
    CandidateBarSnapshot snapshot;
    bool operator==(const SwipeCommitResult&) const = default;
};

struct BackspaceAction {
    // The composition changed; show the snapshot.
    struct UpdatedComposing {
        CandidateBarSnapshot snapshot;
        bool operator==(const UpdatedComposing&) const = default;
    };
    // A spatial correction is taken back: replace `deleteCharCount` characters before the caret by
    // `promotedText`, then show the snapshot.
    struct UndoSpatialCorrection {
        int deleteCharCount = 0;
        std::string promotedText;
        CandidateBarSnapshot snapshot;
        bool operator==(const UndoSpatialCorrection&) const = default;
    };
    // Nothing is composed; the key goes to the client as an ordinary backspace.
    struct DeleteBackwardInHost {
        bool operator==(const DeleteBackwardInHost&) const = default;
    };

    std::variant<UpdatedComposing, UndoSpatialCorrection, DeleteBackwardInHost> value;

    static BackspaceAction updatedComposing(CandidateBarSnapshot snapshot) {
        return {UpdatedComposing{std::move(snapshot)}};
    }
    static BackspaceAction undoSpatialCorrection(int deleteCharCount, std::string promotedText,
                                                 CandidateBarSnapshot snapshot) {
        return {UndoSpatialCorrection{deleteCharCount, std::move(promotedText), std::move(snapshot)}};
    }
    static BackspaceAction deleteBackwardInHost() { return {DeleteBackwardInHost{}}; }

    template <class Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }

    bool operator==(const BackspaceAction&) const = default;
};

}  // namespace pinloom
