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

document.addEventListener("DOMContentLoaded", function () {
    toggleQuadsOptions();
    toggleFollowYourPickOptions();
});
