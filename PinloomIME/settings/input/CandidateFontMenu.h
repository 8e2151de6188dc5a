// The candidate font menu of the input settings tab: "系统默认" and the system's font families,
// listed afresh each time the menu opens so fonts installed meanwhile appear. It edits one stored
// text, the family name ("" for the system font); a stored family that is not installed is still
// listed and shown selected. Main thread only.
#pragma once

#include <QComboBox>
#include <QStringList>

#include <functional>
#include <string>

namespace pinloom::settings {

class CandidateFontMenu final : public QComboBox {
public:
    static constexpr const char* systemDefaultTitle = "系统默认";

    // A two-way binding to the stored family.
    struct Binding {
        std::function<std::string()> get;
        std::function<void(const std::string&)> set;
    };
    using FamilySource = std::function<QStringList()>;

    // `families` lists the installed families (the font database's by default).
    explicit CandidateFontMenu(Binding family, FamilySource families = {}, QWidget* parent = nullptr);

    // After the stored family changed elsewhere: lists it when it is missing, then selects it.
    void update();
    // Rebuilds the list: "系统默认", then the families in the order the file browser uses.
    void populate();
    void showPopup() override;

    // Families sorted as people read them (case-insensitive, digits by value).
    static QStringList sortedFamilies(QStringList families);

private:
    void selectCurrentFamily();
    void choose(int index);

    Binding selection_;
    FamilySource families_;
};

}  // namespace pinloom::settings
