// The one candidate panel of the process, shared by every controller: it shows one controller's
// candidates at its caret and says whose they are, so a controller hides only its own. The desktop
// host draws it in a window (`panels::qt::QtCandidatePanel`, or `ibus::DesktopCandidatePanel` over
// the host's panels); the terminal simulator keeps what it shows and draws it as text
// (`LoggedCandidatePanel`); `RecordingCandidatePanel` keeps what it shows for tests.
// `DeferredCandidatePanel` puts another panel's drawing off to the main loop's next turn, so the
// desktop host answers a key before it lays out and draws its window.
// Main thread only.
#pragma once

#include "PinloomIME/candidates/MacCandidateList.h"
#include "PinloomIME/imk/TextClient.h"
#include "platform/MainLoop.h"
#include "platform/Uuid.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pinloom {

// How the candidate panel shows a composition: part of it selected, all of it selected, or the
// candidates themselves.
enum class CandidatePresentationMode : int { partSelected = 0, allSelected = 1, candidates = 2 };

// Everything the panel needs for one presentation.
struct CandidatePresentation {
    platform::Uuid sessionID;
    // The session's snapshot, kept only while all of the composition is selected (the panel then
    // draws it); otherwise empty.
    CandidateBarSnapshot sessionSnapshot;
    // With candidates, the session's snapshot; with part of the composition selected, what would
    // remain after deleting it; with all of it, empty.
    CandidateBarSnapshot displaySnapshot;
    // The list the panel shows, and its visible items.
    MacCandidateList list;
    std::vector<CandidateItem> visibleItems;
    std::set<std::string> deletableIDs;
    CandidatePresentationMode mode = CandidatePresentationMode::candidates;
    imk::Rect caretRect;
    imk::Rect screenFrame;
    // Where the panel sends what the user does with it; empty while a selection is shown (actions are
    // then dropped). It keeps the presenting field alive until the next presentation replaces it.
    std::function<void(const MacCandidateAction&)> onAction;

    // The snapshot the panel draws: with all of the composition selected, the session's (its reading
    // line shows what the deletion would remove), otherwise the display snapshot.
    const CandidateBarSnapshot& shownSnapshot() const {
        return mode == CandidatePresentationMode::allSelected ? sessionSnapshot : displaySnapshot;
    }
};

class CandidatePanel {
public:
    virtual ~CandidatePanel() = default;
    // Shows a controller's candidates; that controller's session becomes the presenting one.
    virtual void present(CandidatePresentation presentation) = 0;
    // Clears the presenting session and orders the panel out.
    virtual void hide() = 0;
    // The candidate session the panel shows; none while it is hidden.
    virtual std::optional<platform::Uuid> presentingSessionID() const = 0;
};

// The simulator's panel: keeps the presentation on show, for the simulator to draw, and writes each
// hide into a log as the line "hideCandidatePanel".
class LoggedCandidatePanel final : public CandidatePanel {
public:
    explicit LoggedCandidatePanel(std::vector<std::string>& log) : log_(log) {}
    void present(CandidatePresentation presentation) override { shown_ = std::move(presentation); }
    void hide() override;
    std::optional<platform::Uuid> presentingSessionID() const override;
    // The presentation on show; none while hidden.
    const std::optional<CandidatePresentation>& shown() const { return shown_; }

private:
    std::vector<std::string>& log_;
    std::optional<CandidatePresentation> shown_;
};

// Draws nothing; keeps the presentation on show.
class RecordingCandidatePanel final : public CandidatePanel {
public:
    void present(CandidatePresentation presentation) override { shown_ = std::move(presentation); }
    void hide() override { shown_.reset(); }
    std::optional<platform::Uuid> presentingSessionID() const override;
    const std::optional<CandidatePresentation>& shown() const { return shown_; }

private:
    std::optional<CandidatePresentation> shown_;
};

// Hands presentations and hides to the panel it draws on at the main loop's next turn instead of at
// once. A key's answer to the application (its preedit and whether it was taken) then leaves before
// the panel's layout and window work, which the editor does not wait for. Only the last request
// before that turn is handed on: several presentations of one key draw once, and a hide after a
// presentation drops it. The presenting session is the one last asked for, drawn or not, so the
// controllers see the same panel as with one that draws at once.
class DeferredCandidatePanel final : public CandidatePanel {
public:
    DeferredCandidatePanel(std::unique_ptr<CandidatePanel> drawn, platform::MainLoop& loop);
    ~DeferredCandidatePanel() override;
    DeferredCandidatePanel(const DeferredCandidatePanel&) = delete;
    DeferredCandidatePanel& operator=(const DeferredCandidatePanel&) = delete;

    void present(CandidatePresentation presentation) override;
    void hide() override;
    std::optional<platform::Uuid> presentingSessionID() const override;

    // Hands the waiting request on now.
    void draw();
    // The panel that draws.
    CandidatePanel& drawn() { return *drawn_; }
    // The panel that draws for `panel`: its drawn one for a deferred panel, `panel` itself otherwise.
    static CandidatePanel& drawnPanelOf(CandidatePanel& panel);

private:
    void schedule();

    std::unique_ptr<CandidatePanel> drawn_;
    platform::MainLoop& loop_;
    // What waits for the next turn: a presentation, or (empty) a hide; nothing while none waits.
    std::optional<std::optional<CandidatePresentation>> waiting_;
    platform::MainLoop::Handle turn_;
};

}  // namespace pinloom
