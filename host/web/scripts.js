// Wager Hub settings page: each strategy shows its own controls only while it
// is the chosen one, and asks for them only then.

function toggleQuadsOptions() {
    const strategyDropdown = document.getElementById("option_menu_strategy");
    const quadsContainer = document.getElementById("quads_container");
    const quadsMenu = document.getElementById("option_menu_quads");

    strategyDropdown.addEventListener("change", function () {
        const isQuads = strategyDropdown.value === "Quads";
        quadsContainer.classList.toggle("hidden", !isQuads);
        quadsMenu.required = isQuads;
        if (!isQuads) {
            quadsMenu.selectedIndex = 0;
        }
    });
}

function toggleFollowYourPickOptions() {
    const strategyDropdown = document.getElementById("option_menu_strategy");
    const followPickContainer = document.getElementById("followYourPick_center_container");
    const followPickInput = document.getElementById("followYourPick_center_input");

    strategyDropdown.addEventListener("change", function () {
        const isFollowPick = strategyDropdown.value === "Follow Your Pick";
        followPickContainer.classList.toggle("hidden", !isFollowPick);
        followPickInput.required = isFollowPick;
        if (!isFollowPick) {
            followPickInput.value = "";
        }
    });
}

// The casino, table and currency menus offer what the table server says the
// table has, and the base unit steps by the chosen chips' smallest.
function fillTableChoices() {
    const casinoMenu = document.getElementById("casino");
    const tableMenu = document.getElementById("table");
    const currencyMenu = document.getElementById("currency");
    const baseUnitInput = document.getElementById("base_unit");

    function offer(menu, names) {
        menu.replaceChildren(...names.map((name) => new Option(name, name)));
    }

    fetch("tables.json")
        .then((response) => {
            if (!response.ok) {
                throw new Error("tables.json: " + response.status);
            }
            return response.json();
        })
        .then((tables) => {
            function chipsChanged() {
                const chips = tables[casinoMenu.value][tableMenu.value][currencyMenu.value];
                baseUnitInput.min = String(chips[0]);
                baseUnitInput.step = String(chips[0]);
            }
            function tableChanged() {
                offer(currencyMenu, Object.keys(tables[casinoMenu.value][tableMenu.value]));
                chipsChanged();
            }
            function casinoChanged() {
                offer(tableMenu, Object.keys(tables[casinoMenu.value]));
                tableChanged();
            }
            offer(casinoMenu, Object.keys(tables));
            casinoChanged();
            casinoMenu.addEventListener("change", casinoChanged);
            tableMenu.addEventListener("change", tableChanged);
            currencyMenu.addEventListener("change", chipsChanged);
        })
        .catch((error) => console.error("The table's choices could not be loaded:", error));
}

document.addEventListener("DOMContentLoaded", function () {
    toggleQuadsOptions();
    toggleFollowYourPickOptions();
    fillTableChoices();
});
