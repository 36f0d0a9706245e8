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
        .then(fillDefaults)
        .catch((error) => console.error("The table's choices could not be loaded:", error))
        // What must come after the defaults (a refused form's values put back) waits for this.
        .finally(() => {
            document.body.dataset.choicesFilled = "true";
        });
}

// The values a field starts with are the server's (the main job's own
// defaults); a server without any leaves the fields empty.
function fillDefaults() {
    return fetch("defaults.json")
        .then((response) => (response.ok ? response.json() : {}))
        .then((defaults) => {
            // The menus first, in order, each offering what the one before it chose.
            for (const name of ["casino", "table", "currency"]) {
                const menu = document.getElementById(name);
                if (name in defaults && [...menu.options].some((o) => o.value === defaults[name])) {
                    menu.value = defaults[name];
                    menu.dispatchEvent(new Event("change"));
                }
            }
            for (const [name, value] of Object.entries(defaults)) {
                const field = document.getElementById(name);
                if (field && field.tagName === "INPUT" && field.type !== "checkbox") {
                    field.value = value;
                }
            }
        });
}

// A strategy's number boxes say what they hold by their placeholder alone,
// which goes once they are filled in: each gets a label with that text.
function labelStrategyInputs() {
    for (const input of document.querySelectorAll("#strategy_fields input[placeholder]")) {
        if (input.labels.length === 0) {
            const label = document.createElement("label");
            label.htmlFor = input.id;
            label.textContent = input.placeholder;
            input.before(label);
        }
    }
}

// Under each menu that offers a trend-following ("FTW") choice, a line on
// what each choice bets, naming the chosen one.
function explainTrendChoices() {
    for (const menu of document.querySelectorAll("#strategy_fields select")) {
        const ftw = [...menu.options].find((o) => o.text.startsWith("FTW "));
        if (!ftw) {
            continue;
        }
        const kind = ftw.text.slice(4).toLowerCase();  // "dozens", "columns"
        const one = kind.replace(/s$/, "");
        const hint = document.createElement("p");
        hint.className = "hint";
        hint.id = menu.id + "_hint";
        const texts = {
            static: "Static " + kind + ": every spin bets the two " + kind + " you enter below.",
            ftw: "FTW " + kind + " (trend-following): before every spin the table's last numbers are read, "
                + "and the spin bets the " + one + " of the latest number and the last different " + one
                + " before it.",
        };
        function explain() {
            const chosen = menu.value === ftw.value ? "ftw" : menu.value ? "static" : null;
            hint.textContent = chosen ? texts[chosen] : texts.static + " " + texts.ftw;
        }
        menu.after(hint);
        menu.addEventListener("change", explain);
        explain();
    }
}

document.addEventListener("DOMContentLoaded", function () {
    toggleQuadsOptions();
    toggleFollowYourPickOptions();
    fillTableChoices();
    labelStrategyInputs();
    explainTrendChoices();
});
