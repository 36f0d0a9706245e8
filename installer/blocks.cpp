// The four blocks the installer puts into the host's page. Each is a list of
// lines with their indentation in blanks, so the layout the host's page
// needs is visible here and cannot lose a trailing blank to an editor.
#include <span>

#include "installer/grafter.hpp"

namespace og {
namespace {

// Turns fixed tables of page lines into strings, one for each kind of insertion: a menu option,
// the input controls, a script function and the call that starts it. The functions at the end each
// hand their table to one shared renderer, so line breaks and indentation follow the same rule
// everywhere. No state is kept between calls and the page itself is not touched here. The tables
// depend on one another through element ids, option values and a function name, so a change to one
// of these strings has to be repeated wherever another table uses it.
struct Line {
    // Number of blanks put before the text, counted from the left edge of the page and not
    // relative to the row above. It must not be negative: the cast to an unsigned size in render
    // would make it enormous, and the append would throw.
    int indent;
    // Must be a null-terminated string and never a null pointer, since render appends it up to its
    // terminator. The rows use literals, which live as long as the program, so the pointer needs
    // no owner. A line break inside it would start a page line without indentation.
    const char* text;
};

// A line break, then each line indented and ended by a line break. Every
// block thus begins and ends with a line break.
std::string render(std::span<const Line> lines) {
    // Starting with the break keeps the first row's indentation intact even when the block is
    // inserted directly behind existing text. A table with no rows would give this single break.
    std::string out = "\n";
    for (const Line& l : lines) {
        // The count comes first in this overload, then the character. The menu entry has 44 blanks
        // and 44 characters of text, so with its two breaks the block is 90 characters long. An
        // indent of 0 adds nothing.
        out.append(static_cast<std::size_t>(l.indent), ' ');
        // Empty text is allowed: {0, ""} gives an empty line, while {40, ""} at the end of the
        // settings controls gives a line of 40 blanks, which is part of the block.
        out += l.text;
        out += '\n';
    }
    return out;
}

// clang-format off: tables laid out by hand, one page line to a row however long
constexpr Line kMenuEntry[] = {
    {44, R"(<option value="Twin Tier">Twin Tier</option>)"},
};

// Stops inside the reset limit's container: the host's repeated closing
// line after the block closes it.
constexpr Line kSettingsControls[] = {
    {36, R"(<div id="TT_dozen_container" class="hidden">)"},
    {40, R"(<select id="option_menu_TT_dozen_bet" name="option_menu_TT_dozen_bet">)"},
    {44, R"(<option value="" disabled selected>Select a Twin Tier dozen option:</option>)"},
    {44, R"(<option value="TT Static Dozen">Static Dozens</option>)"},
    {44, R"(<option value="TT FTW Dozen">FTW Dozens</option>)"},
    {40, R"(</select>)"},
    {36, R"(</div>)"},
    {0, ""},
    {36, R"(<div id="TT_dozens_options" class="input-row hidden">)"},
    {40, R"(<div id="TT_first_dozen_bet_container">)"},
    {44, R"(<input type="number" id="TT_first_dozen_bet" name="TT_first_dozen_bet" placeholder="Select a dozen" min="1" max="3">)"},
    {40, R"(</div>)"},
    {40, R"(<div id="TT_second_dozen_bet_container">)"},
    {44, R"(<input type="number" id="TT_second_dozen_bet" name="TT_second_dozen_bet" placeholder="Select another dozen" min="1" max="3">)"},
    {40, R"(</div>)"},
    {36, R"(</div>)"},
    {0, ""},
    {36, R"(<div id="TT_column_container" class="hidden">)"},
    {40, R"(<select id="option_menu_TT_column_bet" name="option_menu_TT_column_bet">)"},
    {44, R"(<option value="" disabled selected>Select a Twin Tier column option:</option>)"},
    {44, R"(<option value="TT Static Column">Static Columns</option>)"},
    {44, R"(<option value="TT FTW Column">FTW Columns</option>)"},
    {40, R"(</select>)"},
    {36, R"(</div>)"},
    {0, ""},
    {36, R"(<div id="TT_columns_options" class="input-row hidden">)"},
    {40, R"(<div id="TT_first_column_bet_container">)"},
    {44, R"(<input type="number" id="TT_first_column_bet" name="TT_first_column_bet" placeholder="Select a column" min="1" max="3">)"},
    {40, R"(</div>)"},
    {40, R"(<div id="TT_second_column_bet_container">)"},
    {44, R"(<input type="number" id="TT_second_column_bet" name="TT_second_column_bet" placeholder="Select another column" min="1" max="3">)"},
    {40, R"(</div>)"},
    {36, R"(</div>)"},
    {0, ""},
    {36, R"(<div id="TT_reset_on_wins_container" class="hidden">)"},
    {40, R"(<input type="number" id="TT_reset_on_wins" name="TT_reset_on_wins" placeholder="Limit of unit adds on wins" min="1">)"},
    {40, ""},
};

// Defining the function attaches no listeners; this call does. It has to run once the controls
// exist, because the function looks them up by id and a missing one would make its
// addEventListener call fail on null. Running it twice would attach every listener twice.
constexpr Line kActivationCall[] = {
    {0, "toggleTwinTiersOptions();"},
};

// Stops inside the column mode rule's `if` block: the host's three repeated
// lines after the block close that block, the listener call and the
// function.
constexpr Line kToggleScript[] = {
    {0, "function toggleTwinTiersOptions() {"},
    {4, R"(const strategyDropdown = document.getElementById("option_menu_strategy");)"},
    {4, R"(const TTDozenOptions = document.getElementById("TT_dozen_container");)"},
    {4, R"(const TTColumnOptions = document.getElementById("TT_column_container");)"},
    {4, R"(const TTDozens = document.getElementById("option_menu_TT_dozen_bet");)"},
    {4, R"(const TTColumns = document.getElementById("option_menu_TT_column_bet");)"},
    {4, R"(const TTDozensContainer = document.getElementById("TT_dozens_options");)"},
    {4, R"(const TTColumnsContainer = document.getElementById("TT_columns_options");)"},
    {4, R"(const TTFirstDozenInput = document.getElementById("TT_first_dozen_bet");)"},
    {4, R"(const TTSecondDozenInput = document.getElementById("TT_second_dozen_bet");)"},
    {4, R"(const TTFirstColumnInput = document.getElementById("TT_first_column_bet");)"},
    {4, R"(const TTSecondColumnInput = document.getElementById("TT_second_column_bet");)"},
    {4, R"(const resetContainer = document.getElementById("TT_reset_on_wins_container");)"},
    {4, R"(const resetInput = document.getElementById("TT_reset_on_wins");)"},
    {0, ""},
    {4, "// VALIDATION"},
    {4, "function validateDozens() {"},
    {8, "if (TTFirstDozenInput.value === TTSecondDozenInput.value) {"},
    {12, R"(TTSecondDozenInput.setCustomValidity("The second choice must be different from the first one!");)"},
    {8, "} else {"},
    {12, R"(TTSecondDozenInput.setCustomValidity("");)"},
    {8, "}"},
    {4, "}"},
    {0, ""},
    {4, "function validateColumns() {"},
    {8, "if (TTFirstColumnInput.value === TTSecondColumnInput.value) {"},
    {12, R"(TTSecondColumnInput.setCustomValidity("The second choice must be different from the first one!");)"},
    {8, "} else {"},
    {12, R"(TTSecondColumnInput.setCustomValidity("");)"},
    {8, "}"},
    {4, "}"},
    {0, ""},
    {4, R"(TTFirstDozenInput.addEventListener("change", validateDozens);)"},
    {4, R"(TTSecondDozenInput.addEventListener("change", validateDozens);)"},
    {4, R"(TTFirstColumnInput.addEventListener("change", validateColumns);)"},
    {4, R"(TTSecondColumnInput.addEventListener("change", validateColumns);)"},
    {0, ""},
    {4, "// MAIN STRATEGY CHANGE"},
    {4, R"(strategyDropdown.addEventListener("change", function () {)"},
    {8, R"(const isTT = strategyDropdown.value === "Twin Tier";)"},
    {0, ""},
    {8, R"(TTDozenOptions.classList.toggle("hidden", !isTT);)"},
    {8, R"(TTColumnOptions.classList.toggle("hidden", !isTT);)"},
    {8, R"(resetContainer.classList.toggle("hidden", !isTT);)"},
    {8, "resetInput.required = isTT;"},
    {0, ""},
    {8, "if (!isTT) {"},
    {12, "// Reset state"},
    {12, "TTDozens.selectedIndex = 0;"},
    {12, "TTColumns.selectedIndex = 0;"},
    {12, R"(resetInput.value = "";)"},
    {0, ""},
    {12, R"(TTDozensContainer.classList.add("hidden");)"},
    {12, R"(TTColumnsContainer.classList.add("hidden");)"},
    {0, ""},
    {12, R"(TTFirstDozenInput.value = "";)"},
    {12, R"(TTSecondDozenInput.value = "";)"},
    {12, R"(TTFirstColumnInput.value = "";)"},
    {12, R"(TTSecondColumnInput.value = "";)"},
    {0, ""},
    {12, R"(TTFirstDozenInput.removeAttribute("required");)"},
    {12, R"(TTSecondDozenInput.removeAttribute("required");)"},
    {12, R"(TTFirstColumnInput.removeAttribute("required");)"},
    {12, R"(TTSecondColumnInput.removeAttribute("required");)"},
    {0, ""},
    {12, R"(TTSecondDozenInput.setCustomValidity("");)"},
    {12, R"(TTSecondColumnInput.setCustomValidity("");)"},
    {8, "}"},
    {4, "});"},
    {0, ""},
    {4, "// DOZENS SELECTION CHANGE"},
    {4, R"(TTDozens.addEventListener("change", function () {)"},
    {8, R"(const isStaticDozen = TTDozens.value === "TT Static Dozen";)"},
    {0, ""},
    {8, R"(TTDozensContainer.classList.toggle("hidden", !isStaticDozen);)"},
    {8, "TTFirstDozenInput.required = isStaticDozen;"},
    {8, "TTSecondDozenInput.required = isStaticDozen;"},
    {0, ""},
    {8, "if (!isStaticDozen) {"},
    {12, R"(TTFirstDozenInput.value = "";)"},
    {12, R"(TTSecondDozenInput.value = "";)"},
    {12, R"(TTSecondDozenInput.setCustomValidity("");)"},
    {8, "}"},
    {4, "});"},
    {0, ""},
    {4, "// COLUMNS SELECTION CHANGE"},
    {4, R"(TTColumns.addEventListener("change", function () {)"},
    {8, R"(const isStaticColumn = TTColumns.value === "TT Static Column";)"},
    {0, ""},
    {8, R"(TTColumnsContainer.classList.toggle("hidden", !isStaticColumn);)"},
    {8, "TTFirstColumnInput.required = isStaticColumn;"},
    {8, "TTSecondColumnInput.required = isStaticColumn;"},
    {0, ""},
    {8, "if (!isStaticColumn) {"},
    {12, R"(TTFirstColumnInput.value = "";)"},
    {12, R"(TTSecondColumnInput.value = "";)"},
    {12, R"(TTSecondColumnInput.setCustomValidity("");)"},
};
// clang-format on

}  // namespace

// The array converts to a span that carries its own length, so rows can be added without updating
// a count. The option's value, "Twin Tier", is what the script compares the strategy dropdown
// with; the two must stay identical.
std::string menu_entry_block() { return render(kMenuEntry); }
// The containers start out with the "hidden" class, and the script removes it according to the
// selection. The disabled placeholder must remain the first option of each select, since the
// script resets them by setting selectedIndex to 0.
std::string settings_controls_block() { return render(kSettingsControls); }
std::string activation_call_block() { return render(kActivationCall); }
// Assigning a value or selectedIndex from script fires no change event, so the strategy listener
// itself hides the inner inputs, drops their required flags and clears the custom error. Otherwise
// a hidden field could still block the form. Two empty inputs also compare equal in the
// validators, which is another reason the error is cleared explicitly after emptying them.
std::string toggle_script_block() { return render(kToggleScript); }

}  // namespace og
