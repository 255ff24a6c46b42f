// Adds and removes components without a person. Given to the maintenance
// tool with the components to add and to remove, each list with "," between
// the names:
//
//   ProductMaintenanceTool --script manage.qs Add=product.docs Remove=...
//
// The tool keeps every value in its settings, those given on its command
// line too, and its later runs see them: once this script has acted on Add
// and Remove it clears them, so that a later run without them changes
// nothing by itself.
function Controller()
{
    // A message box nobody expects is answered with its rejecting button:
    // the run ends instead of waiting for a click.
    installer.autoRejectMessageBoxes();
    // The installation page goes on by itself, unless it shows its details
    // (--verbose): then it waits for its button.
    installer.installationFinished.connect(function() {
        if (gui.currentPageWidget().objectName == "PerformInstallationPage"
                && gui.isButtonEnabled(buttons.CommitButton)) {
            gui.clickButton(buttons.CommitButton);
        }
    });
}

// The names in the value key, "a,b" or "a, b"; none when it is not set.
function names(key)
{
    return installer.value(key).split(",").map(function(name) {
        return name.trim();
    }).filter(function(name) {
        return name != "";
    });
}

Controller.prototype.IntroductionPageCallback = function()
{
    gui.currentPageWidget().findChild("PackageManagerRadioButton").setChecked(true);
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.ComponentSelectionPageCallback = function()
{
    var page = gui.currentPageWidget();
    names("Add").forEach(function(name) {
        page.selectComponent(name);
    });
    names("Remove").forEach(function(name) {
        page.deselectComponent(name);
    });
    // Acted on: the settings keep them empty.
    installer.setValue("Add", "");
    installer.setValue("Remove", "");
    // When the selection changes nothing, the run ends here, with 0.
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.LicenseAgreementPageCallback = function()
{
    gui.currentPageWidget().AcceptLicenseRadioButton.setChecked(true);
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.ReadyForInstallationPageCallback = function()
{
    gui.clickButton(buttons.CommitButton);
}

Controller.prototype.FinishedPageCallback = function()
{
    gui.currentPageWidget().RunItCheckBox.setChecked(false);
    gui.clickButton(buttons.FinishButton);
}
